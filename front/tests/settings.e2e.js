// The Settings tab in Chromium against the real program on the headless host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { useProgram, openPage, call, commandsSettled } from './program.js';

const program = useProgram();

// The main page with the Settings tab shown and loaded; every settings_set the page sends is kept.
async function openSettings(options = {}) {
  const opened = await openPage('index.html', options);
  opened.saves = [];
  opened.page.on('request', (r) => {
    if (r.url().endsWith('/ipc/settings_set')) opened.saves.push(JSON.parse(r.postData()).settings);
  });
  await opened.page.click('.tab[data-tab=settings]');
  await opened.page.waitForFunction(() => document.getElementById('set-wheel').options.length > 0);
  return opened;
}

const toast = (page) => page.$eval('#settings-toast', (t) => ({ text: t.textContent, bad: t.classList.contains('bad'), shown: !t.hidden }));
async function toastSays(page, text) {
  await page.waitForFunction((t) => document.getElementById('settings-toast').textContent === t
    && !document.getElementById('settings-toast').hidden, text);
  return toast(page);
}
const stored = async () => (await call('settings_get')).body;

test('the page shows what settings_get answers', async () => {
  const { page, context, trouble } = await openSettings();
  const answer = await stored();
  const seen = await page.evaluate(() => {
    const sel = (id) => ({ value: document.getElementById(id).value,
      options: [...document.getElementById(id).options].map((o) => [o.value, o.textContent]) });
    const on = (id) => document.getElementById(id).checked;
    return { wheel: sel('set-wheel'), gallery: sel('set-gallery'), search: sel('set-search'), limit: sel('set-limit'),
      switches: [on('set-autostart'), on('set-showwindow'), on('set-record'), on('set-savecopies')],
      excluded: document.getElementById('set-excluded').value, tools: document.getElementById('tools-status').textContent,
      toolsOk: document.getElementById('tools-status').classList.contains('ok'),
      download: !document.getElementById('tools-download').hidden,
      sideWheel: document.getElementById('side-wheel-key').textContent };
  });
  const s = answer.settings;
  assert.deepEqual(seen.wheel, { value: s.wheelKey, options: answer.wheelKeys });
  assert.deepEqual(seen.gallery, { value: s.galleryKey, options: answer.galleryKeys });
  assert.deepEqual(seen.search, { value: s.searchKey, options: answer.searchKeys });
  assert.deepEqual(seen.limit.options.map((o) => o[0]), ['100', '300', '1000', '3000']);
  assert.equal(seen.limit.value, String(s.historyLimit));
  assert.deepEqual(seen.switches, [answer.startWithWindows, s.showWindowOnStart, s.recordClipboard, s.saveCopies]);
  assert.equal(seen.excluded, s.excludedApps.join('\n'));
  const missing = "Video and audio need FFmpeg on this PC. Install it from your distribution's packages.";
  assert.deepEqual([seen.tools, seen.toolsOk, seen.download],
    answer.videoToolsReady ? ['✓ Ready', true, false]
      : answer.videoToolsDownload ? ['Not downloaded yet', false, true] : [missing, false, false]);
  assert.equal(seen.sideWheel, 'Alt+Q');
  assert.deepEqual(trouble, []);
  await context.close();
});

test('a change round-trips through settings_set; a refusal shows word for word and the page reloads', async () => {
  const { page, context, saves } = await openSettings();
  await page.selectOption('#set-limit', '1000');
  assert.deepEqual(await toastSays(page, 'Saved'), { text: 'Saved', bad: false, shown: true });
  assert.equal((await stored()).settings.historyLimit, 1000);
  assert.equal(saves.at(-1).historyLimit, 1000);
  assert.deepEqual(Object.keys(saves.at(-1)), ['wheelKey', 'galleryKey', 'recordClipboard', 'historyLimit', 'excludedApps',
    'showWindowOnStart', 'saveCopies', 'searchKey', 'searchFolders']);

  // The key left of 1 for the wheel: saved, and shown without its remark everywhere.
  await page.selectOption('#set-wheel', 'alt+Backquote');
  await toastSays(page, 'Saved');
  await page.waitForFunction(() => document.getElementById('side-wheel-key').textContent === 'Alt+`');
  assert.deepEqual(await page.$$eval('.wheel-key', (l) => [...new Set(l.map((e) => e.textContent))]), ['Alt+`']);
  // The same key for the gallery is refused; the reload puts the stored key back.
  const galleryBefore = (await stored()).settings.galleryKey;
  await page.selectOption('#set-gallery', 'alt+Backquote');
  assert.deepEqual(await toastSays(page, 'The wheel and the gallery need different shortcuts'),
    { text: 'The wheel and the gallery need different shortcuts', bad: true, shown: true });
  await page.waitForFunction((k) => document.getElementById('set-gallery').value === k, galleryBefore);
  assert.equal((await stored()).settings.galleryKey, galleryBefore);
  assert.equal(await page.$eval('#settings-toast', (t) => getComputedStyle(t).color), 'rgb(194, 51, 43)');
  await page.waitForFunction(() => document.getElementById('settings-toast').hidden, null, { timeout: 4000 });

  // Switches and the excluded programs, split at every line break as typed.
  await page.click('label.toggle:has(#set-record)');
  await toastSays(page, 'Saved');
  assert.equal((await stored()).settings.recordClipboard, false);
  const sent = saves.length;
  await page.focus('#set-excluded');
  await page.focus('#set-limit');
  await commandsSettled(page);
  assert.equal(saves.length, sent, 'leaving the box unchanged sends nothing');
  await page.fill('#set-excluded', 'KeePass.exe\n\n  Chrome ');
  await page.focus('#set-limit');
  await page.waitForFunction(() => document.getElementById('set-excluded').value === 'keepass\nchrome');
  assert.deepEqual(saves.at(-1).excludedApps, ['KeePass.exe', '', '  Chrome ']);
  assert.deepEqual((await stored()).settings.excludedApps, ['keepass', 'chrome']);
  await context.close();
});

test('a stored limit or key outside the lists is offered, kept, and sent back as stored', async () => {
  const answer = await stored();
  const record = { ...answer.settings, historyLimit: 500, wheelKey: 'ctrl+alt+KeyW' };
  const set = await call('settings_set', { settings: record });
  assert.ok(set.status === 200 || typeof set.body === 'string', JSON.stringify(set));
  assert.equal((await stored()).settings.wheelKey, 'ctrl+alt+KeyW');

  const { page, context, saves } = await openSettings();
  const limit = () => page.$eval('#set-limit', (s) => ({ value: s.value, options: [...s.options].map((o) => o.value) }));
  assert.deepEqual(await limit(), { value: '500', options: ['100', '300', '1000', '3000', '500'] });
  assert.deepEqual(await page.$eval('#set-wheel', (s) => [s.value, s.options[s.selectedIndex].textContent]), ['ctrl+alt+KeyW', 'ctrl+alt+KeyW']);
  await page.selectOption('#set-limit', '300');
  await toastSays(page, 'Saved');
  // The page then shows what was stored.
  await commandsSettled(page);
  assert.deepEqual(await limit(), { value: '300', options: ['100', '300', '1000', '3000', '500'] });
  assert.equal(saves.at(-1).wheelKey, 'ctrl+alt+KeyW');
  assert.equal(saves.at(-1).historyLimit, 300);
  // Put the usual key back for the tests after this one.
  await call('settings_set', { settings: { ...(await stored()).settings, wheelKey: 'alt+q' } });
  await context.close();
});

test('clearing the history takes two clicks within 3 seconds', async () => {
  // The page's clock is held still and moved by hand across the three seconds.
  const { page, context } = await openSettings({ beforeLoad: (p) => p.clock.install() });
  let cleared = 0;
  await page.route('**/ipc/clip_clear', (route) => {
    cleared += 1;
    route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  const button = () => page.$eval('#set-clear-history', (b) => [b.textContent, b.dataset.confirm ?? '']);
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  await page.click('#set-clear-history');
  assert.deepEqual(await button(), ['Click again to clear', '1']);
  await page.clock.runFor(2900);
  assert.deepEqual(await button(), ['Click again to clear', '1']);
  await page.clock.runFor(200);
  assert.deepEqual(await button(), ['Clear all recent copies', '']);
  assert.equal(cleared, 0);
  await page.clock.resume();
  await page.click('#set-clear-history');
  await page.click('#set-clear-history');
  assert.deepEqual(await button(), ['Clear all recent copies', '']);
  await toastSays(page, 'Recent copies cleared');
  assert.equal(cleared, 1);
  await context.close();
});

test('search folders: add, an already listed one changes nothing, remove sends an empty list', async () => {
  const { page, context, saves } = await openSettings();
  const folder = join(program.home, 'home', 'Second drive');
  const answers = [folder, null, folder];
  let asked = 0;
  await page.route('**/ipc/shell%3Adialog_open', (route) => {
    assert.deepEqual(JSON.parse(route.request().postData()), { options: { directory: true } });
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[asked++]) });
  });
  await page.click('#search-add');
  await page.waitForFunction(() => document.querySelectorAll('#search-folders .chip').length === 1);
  assert.deepEqual((await stored()).settings.searchFolders, [folder]);
  const chip = await page.$eval('#search-folders .chip', (c) => [c.querySelector('.name').textContent, c.querySelector('button').title]);
  assert.deepEqual(chip, [folder, 'Stop searching here']);
  const sent = saves.length;
  await page.click('#search-add');
  await page.click('#search-add');
  await commandsSettled(page);
  assert.equal(asked, 3);
  assert.equal(saves.length, sent);
  await page.click('#search-folders .chip button');
  await page.waitForFunction(() => document.querySelectorAll('#search-folders .chip').length === 0);
  assert.deepEqual(saves.at(-1).searchFolders, []);
  assert.deepEqual((await stored()).settings.searchFolders, []);
  await page.click('#search-now');
  assert.equal((await toast(page)).text, 'Updating the list of your files…');
  await context.close();
});

// This build has no download address: missing tools are to be installed, and nothing offers a
// download that can't happen.
test('without a download address the video tools row says to install FFmpeg', async () => {
  const { page, context } = await openSettings({
    beforeLoad: (p) => p.route('**/ipc/settings_get', async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      await route.fulfill({ response: res, json: { ...body, videoToolsReady: false } });
    }),
  });
  assert.equal((await stored()).videoToolsDownload, false);
  assert.deepEqual(await page.evaluate(() => ({
    status: document.getElementById('tools-status').textContent,
    download: !document.getElementById('tools-download').hidden,
    about: document.getElementById('tools-about').textContent,
  })), {
    status: "Video and audio need FFmpeg on this PC. Install it from your distribution's packages.",
    download: false,
    about: 'Video and audio options use ffmpeg, a free video engine.',
  });
  await context.close();
});

test('start with the system, video tools and the crash log report in their places', async () => {
  const { page, context } = await openSettings({
    // The download button shows only while the tools are missing and a download is configured.
    beforeLoad: (p) => p.route('**/ipc/settings_get', async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      await route.fulfill({ response: res, json: { ...body, videoToolsReady: false, videoToolsDownload: true } });
    }),
  });
  await page.click('label.toggle:has(#set-autostart)');
  const auto = await page.waitForFunction(() => !document.getElementById('settings-toast').hidden).then(() => toast(page));
  const real = await call('autostart_set', { on: true });
  assert.deepEqual(auto, real.status === 200 ? { text: 'Saved', bad: false, shown: true } : { text: real.body, bad: true, shown: true });

  assert.deepEqual(await page.$eval('#tools-status', (s) => [s.textContent, s.classList.contains('ok')]), ['Not downloaded yet', false]);
  let during = null;
  await page.route('**/ipc/tools_download', async (route) => {
    during = await page.$eval('#tools-download', (b) => [b.textContent, b.disabled]);
    await route.fulfill({ status: 422, contentType: 'text/plain; charset=utf-8', body: "Couldn't download the video tools: no network" });
  });
  await page.click('#tools-download');
  assert.deepEqual(await toastSays(page, "Couldn't download the video tools: no network"),
    { text: "Couldn't download the video tools: no network", bad: true, shown: true });
  assert.deepEqual(during, ['Downloading… (about 80 MB)', true]);
  assert.deepEqual(await page.$eval('#tools-download', (b) => [b.textContent, b.disabled]), ['Download now', false]);

  await page.click('#open-crash');
  await page.waitForFunction(() => document.getElementById('crash-status').textContent !== '');
  const crash = await call('open_crash_log');
  assert.equal(await page.textContent('#crash-status'), String(crash.body));
  await context.close();
});

test('the switches are drawn once settings_get has answered; the window line says what its switch does', async () => {
  let answer;
  const held = new Promise((r) => { answer = r; });
  const { page, context, trouble } = await openPage('index.html', {
    viewport: { width: 1120, height: 760 },
    // Every settings_get waits until the test lets it through.
    beforeLoad: (p) => p.route('**/ipc/settings_get', async (route) => {
      await held;
      await route.continue();
    }),
  });
  await page.click('.tab[data-tab=settings]');
  const drawn = () => page.$$eval('#tab-settings label.toggle i',
    (l) => l.filter((i) => !i.closest('[hidden]')).map((i) => getComputedStyle(i).visibility));
  assert.deepEqual(await drawn(), ['hidden', 'hidden', 'hidden', 'hidden'], 'no switch is drawn before the settings are in');
  await call('settings_set', { settings: { ...(await stored()).settings, showWindowOnStart: true } });
  answer();
  await page.waitForFunction(() => !document.querySelector('#tab-settings .settings').hasAttribute('data-loading'));
  assert.deepEqual(await drawn(), ['visible', 'visible', 'visible', 'visible']);
  const line = () => page.$eval('#set-showwindow-line', (l) => [document.getElementById('set-showwindow').checked, l.textContent]);
  assert.deepEqual(await line(), [true, 'On: this window opens when it starts.']);
  await page.click('label.toggle:has(#set-showwindow)');
  await toastSays(page, 'Saved');
  assert.deepEqual(await line(), [false, 'Off: it starts quietly in the tray.']);
  assert.equal((await stored()).settings.showWindowOnStart, false);
  await page.click('label.toggle:has(#set-showwindow)');
  await page.waitForFunction(() => document.getElementById('set-showwindow-line').textContent.startsWith('On:'));
  await commandsSettled(page);
  assert.equal((await stored()).settings.showWindowOnStart, true);
  await call('settings_set', { settings: { ...(await stored()).settings, showWindowOnStart: false } });
  assert.deepEqual(trouble, []);
  await context.close();
});

test('without a display every picker and the crash log say what to do instead', async () => {
  const { page, context, trouble } = await openSettings();
  await page.click('#search-add');
  assert.deepEqual(await toastSays(page, 'Choosing a folder needs the desktop: type its path'),
    { text: 'Choosing a folder needs the desktop: type its path', bad: true, shown: true });
  await page.click('#open-crash');
  await page.waitForFunction(() => document.getElementById('crash-status').textContent !== '');
  assert.match(await page.textContent('#crash-status'), /^Opening needs the desktop: open \/.*\/com\.ostrolune\.app\/(crash|ostrolune)\.log by hand\.$/);

  // The file pickers of Home and of a new shortcut's steps say so where each shows its answers
  // (the Share tab's: its own tests).
  const files = 'Choosing files needs the desktop: start Ostrolune in your desktop session';
  const said = (selector) => page.waitForFunction((s) => document.querySelector(s)?.textContent !== '', selector)
    .then(() => page.textContent(selector));
  await page.click('.tab[data-tab=home]');
  await page.click('#browse');
  assert.equal(await said('#result .result-text'), `\u26a0\ufe0f ${files}`);
  assert.equal(await page.$eval('#result', (e) => e.classList.contains('bad')), true);
  await page.click('.tab[data-tab=shortcuts]');
  await page.click('#sc-new');
  await page.click('.sc-own >> text=Open a file or app…');
  assert.equal(await said('#sc-error'), files);
  await page.click('.sc-own >> text=Open a folder…');
  await page.waitForFunction(() => document.getElementById('sc-error').textContent.startsWith('Choosing a folder'));
  assert.equal(await page.textContent('#sc-error'), 'Choosing a folder needs the desktop: type its path');
  // Only the refusals went wrong: the crash log and the five pickers.
  assert.deepEqual(trouble.filter((t) => !/^422 .*\/ipc\/(open_crash_log|shell%3Adialog_open)$/.test(t) && !t.includes('status of 422')), []);
  assert.equal(trouble.filter((t) => t.startsWith('422')).length, 5);
  await context.close();
});
