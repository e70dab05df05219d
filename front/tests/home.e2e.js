// The Home tab and its savings tally in Chromium against the real program on the headless host,
// with real files in a temporary folder.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { crc32, deflateSync } from 'node:zlib';
import { useProgram, openPage, feedEvents, call, still, commandsSettled } from './program.js';

const program = useProgram();
let work;

// A small RGB PNG drawn here: a red-to-blue gradient.
function png(width, height) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set([Math.round((255 * x) / width), 90, Math.round((255 * y) / height)], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}
const kPng = png(24, 16);

before(() => {
  work = join(program.home, 'work');
  mkdirSync(work, { recursive: true });
  for (const name of ['a.png', 'b.png', 'c.png']) writeFileSync(join(work, name), kPng);
  writeFileSync(join(work, 'scan.pdf'), '%PDF-1.4\n%%EOF\n');
  writeFileSync(join(work, 'notes.md'), '# Shopping\n\n- apples\n- <b>pears</b>\n');
});

const drop = (paths) => [['shell:drag-enter', { paths }], ['shell:drag-drop', { paths }]];
const file = (name) => join(work, name);

// The page's state of the drop zone, chips and groups.
function dropState(page) {
  return page.evaluate(() => ({
    empty: !document.getElementById('drop-empty').hidden,
    full: !document.getElementById('drop-full').hidden,
    filled: document.getElementById('drop').classList.contains('filled'),
    title: document.getElementById('chosen-title').textContent,
    chips: [...document.querySelectorAll('#chips .chip')].map((c) => c.textContent),
    groups: [...document.querySelectorAll('#groups .group')].map((g) => ({
      label: g.querySelector('.group-head b').textContent,
      rows: [...g.querySelectorAll('.opt-row')].map((r) => [r.querySelector('.row-label')?.textContent ?? '',
        ...[...r.querySelectorAll('.opt')].map((o) => o.textContent)]),
    })),
  }));
}

const groupsShown = (page, n) => page.waitForFunction((k) => document.querySelectorAll('#groups .group').length === k, n);
const resultText = (page) => page.$eval('#result', (e) => ({ text: e.querySelector('.result-text')?.textContent, bad: e.classList.contains('bad'),
  shown: !e.hidden, buttons: [...e.querySelectorAll('button')].map((b) => b.textContent) }));

// Clicks an option of a group card by their labels.
async function choose(page, group, option) {
  await page.locator('#groups .group').filter({ has: page.locator('.group-head b', { hasText: group }) })
    .locator('.opt', { hasText: option }).first().click();
}

test('three pictures and a PDF show their chips and the groups of the plan', async () => {
  const paths = [file('a.png'), file('b.png'), file('c.png'), file('scan.pdf')];
  const { page, context, trouble } = await openPage('index.html', {
    beforeLoad: (p) => feedEvents(p, [...drop(paths.slice(0, 2)), ...drop(paths)]),
  });
  await groupsShown(page, 5);
  const seen = await dropState(page);
  assert.equal(seen.empty, false);
  assert.equal(seen.filled, true);
  assert.equal(seen.title, '4 files');
  assert.deepEqual(seen.chips, ['a.png×', 'b.png×', 'c.png×', 'scan.pdf×']);
  assert.deepEqual(seen.groups.map((g) => g.label), ['Convert', 'Tools', 'PDF', 'Actions', 'Organize']);
  const convert = seen.groups[0].rows;
  assert.deepEqual(convert.map((r) => r[0]), ['Image', 'PDF', 'More', 'Also', 'Your way']);
  assert.deepEqual(convert.at(-2), ['Also', 'Text']);
  assert.deepEqual(convert.at(-1), ['Your way', 'Custom…']);
  // One PDF: the PDF group without Merge; no zip: Organize without Unzip.
  assert.deepEqual(seen.groups[2].rows.flat().includes('Merge'), false);
  assert.deepEqual(seen.groups[4].rows.flat().includes('Unzip'), false);
  assert.equal(seen.groups[3].rows.length, 1);
  assert.equal(seen.groups[3].rows[0][0], '');
  // Chips carry the full path as tooltip and their kind's colour.
  const chip = await page.$eval('#chips .chip', (c) => ({ title: c.title, colour: getComputedStyle(c.querySelector('.dot')).backgroundColor }));
  assert.deepEqual(chip, { title: paths[0], colour: 'rgb(47, 207, 127)' });
  const plan = (await call('wheel_plan', { paths })).body;
  assert.equal(plan.title, '4 files');
  assert.equal(await page.getAttribute('#groups .opt-row .opt', 'title'), plan.top[0].children[0].children[0].hint);
  assert.deepEqual(trouble, []);

  // Removing chips one by one; the last one gives the empty look back.
  for (let left = 3; left >= 0; left--) {
    await page.click('#chips .chip .x');
    await page.waitForFunction((k) => document.querySelectorAll('#chips .chip').length === k || (k === 0 && !document.getElementById('drop-empty').hidden), left);
  }
  const emptied = await dropState(page);
  assert.deepEqual([emptied.empty, emptied.full, emptied.filled], [true, false, false]);
  await context.close();
});

test('Browse… adds what the dialog answers; ten files show eight chips and + 2 more', async () => {
  const { page, context } = await openPage('index.html');
  const asked = [];
  const answers = [null, file('notes.md'), Array.from({ length: 10 }, (_, i) => `/x/f${i}.mp4`)];
  await page.route('**/ipc/shell%3Adialog_open', (route) => {
    asked.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[asked.length - 1]) });
  });
  await page.click('#browse');
  await commandsSettled(page);
  assert.equal(await page.isHidden('#drop-full'), true);
  await page.click('#browse');
  await page.waitForFunction(() => document.getElementById('chosen-title').textContent === '1 file');
  assert.deepEqual((await dropState(page)).groups.map((g) => g.label), ['Document', 'Actions', 'Organize']);
  await page.click('#clear-files');
  assert.equal(await page.isVisible('#drop-empty'), true);
  await page.evaluate(() => document.getElementById('browse').click());
  await page.waitForFunction(() => document.getElementById('chosen-title').textContent === '10 videos');
  const seen = await dropState(page);
  assert.equal(seen.chips.length, 9);
  assert.equal(seen.chips.at(-1), '+ 2 more');
  assert.deepEqual(asked, [{ options: { multiple: true } }, { options: { multiple: true } }, { options: { multiple: true } }]);
  // Videos: the leaves Trim, Still and Mute gather in the last row, after the sub-groups.
  const video = seen.groups.find((g) => g.label === 'Video').rows;
  assert.deepEqual(video.map((r) => r[0]), ['Convert', 'Crop', 'Shrink', 'Compress', 'Speed', 'Rotate', 'Also']);
  assert.deepEqual(video.at(-1), ['Also', 'Trim', 'Still', 'Mute']);
  await context.close();
});

test('an option runs next to the source, shows ✓, lists the run and moves the tally by its weight', async () => {
  const before = (await call('savings_get')).body;
  // Files come through Browse… here: the page's own event stream must be live when the run's
  // events are sent.
  const { page, context, trouble } = await openPage('index.html');
  await page.route('**/ipc/shell%3Adialog_open', (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify(file('notes.md')) }));
  await page.click('#browse');
  await groupsShown(page, 3);
  await page.waitForFunction((c) => document.getElementById('sv-clicks').textContent === String(c), before.clicks);
  const revealed = [];
  await page.route('**/ipc/shell%3Areveal', (route) => {
    revealed.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  // While the run is under way every option is disabled and the clicked one is busy.
  let during = null;
  await page.route('**/ipc/run_choice', async (route) => {
    during = await page.evaluate(() => ({
      disabled: [...document.querySelectorAll('#tab-home .opt')].every((b) => b.disabled),
      busy: [...document.querySelectorAll('#tab-home .opt.busy')].map((b) => b.textContent),
    }));
    await route.continue();
  }, { times: 1 });
  await choose(page, 'Document', 'Web page');
  await page.waitForFunction(() => !document.getElementById('result').hidden);
  assert.deepEqual(during, { disabled: true, busy: ['Web page'] });
  assert.deepEqual(await resultText(page), { text: '✓ Made 1 web page.', bad: false, shown: true, buttons: ['Show in folder'] });
  assert.ok(existsSync(file('notes.html')));
  assert.equal(await page.$$eval('#tab-home .opt', (l) => l.filter((b) => b.disabled || b.classList.contains('busy')).length), 0);
  // The chosen files stay for another run.
  assert.equal(await page.textContent('#chosen-title'), '1 file');
  await page.click('#result button');
  await commandsSettled(page);
  assert.deepEqual(revealed, [{ paths: [file('notes.html')] }]);

  // The activity list follows "activity-changed".
  await page.waitForFunction(() => document.querySelectorAll('#activity .act-row').length === 1);
  const row = await page.$eval('#activity .act-row', (r) => ({
    title: r.querySelector('.act-title').textContent, msg: r.querySelector('.act-msg').textContent,
    time: r.querySelector('.act-time').textContent, show: [...r.querySelectorAll('button')].map((b) => b.textContent),
    tile: getComputedStyle(r.querySelector('.tile')).backgroundColor,
  }));
  assert.deepEqual(row, { title: 'Document → Web page', msg: 'Made 1 web page.', time: 'just now', show: ['Show'], tile: 'rgb(34, 179, 196)' });
  assert.equal(await page.isVisible('#clear-activity'), true);
  assert.equal(await page.isHidden('#activity-empty'), true);

  // "wheel" weighs 10 clicks.
  const want = before.clicks + 10;
  await page.waitForFunction((c) => document.getElementById('sv-clicks').textContent === c, want.toLocaleString('en-US'));
  const tally = await page.evaluate(() => ({
    today: document.getElementById('sv-today').textContent, sub: document.getElementById('sv-sub').textContent,
    kinds: [...document.querySelectorAll('#sv-kinds .kind')].map((k) => k.textContent),
    empty: document.getElementById('tally').classList.contains('empty'),
    bump: document.getElementById('sv-clicks').classList.contains('bump'),
  }));
  const after = (await call('savings_get')).body;
  assert.equal(after.clicks, want);
  assert.deepEqual(tally, { today: `+${after.today}`, sub: `Over ${after.uses} shortcut${after.uses === 1 ? '' : 's'}.`,
    kinds: [`${after.byKind.wheel} file${after.byKind.wheel === 1 ? '' : 's'} changed`], empty: false, bump: true });
  assert.deepEqual(trouble, []);

  // Only a failing call shows the failure mark.
  await page.route('**/ipc/run_choice', (route) => route.fulfill({ status: 422, contentType: 'text/plain; charset=utf-8', body: 'Unknown option' }), { times: 1 });
  await choose(page, 'Actions', 'Copy name');
  await page.waitForFunction(() => document.getElementById('result').classList.contains('bad'));
  assert.deepEqual(await resultText(page), { text: '⚠️ Unknown option', bad: true, shown: true, buttons: [] });
  await context.close();
});

test('a picture action writes its output next to the source', async (t) => {
  // Needs the picture engine's commands in the program.
  if ((await call('convert_images', { paths: [], options: { format: 'png', maxWidth: null, quality: 85 } })).status !== 200) {
    t.skip('the picture engine is not wired into this build');
    return;
  }
  writeFileSync(join(work, 'photo.png'), kPng);
  const { page, context } = await openPage('index.html');
  await page.route('**/ipc/shell%3Adialog_open', (route) => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify([file('photo.png')]) }));
  await page.click('#browse');
  await groupsShown(page, 4);
  await choose(page, 'Convert', 'JPG');
  await page.waitForFunction(() => !document.getElementById('result').hidden);
  const seen = await resultText(page);
  assert.equal(seen.bad, false);
  assert.match(seen.text, /^✓ /);
  assert.deepEqual(seen.buttons, ['Show in folder']);
  const made = readFileSync(file('photo.jpg'));
  assert.deepEqual([...made.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  await context.close();
});

test('the converter sends the pictures and its options, shows Converting… and the summary', async () => {
  const paths = [file('a.png'), file('b.png'), '/w/skip.tga', file('scan.pdf'), file('c.png')];
  const { page, context } = await openPage('index.html', { beforeLoad: (p) => feedEvents(p, drop(paths)) });
  await groupsShown(page, 5);
  await choose(page, 'Convert', 'Custom…');
  assert.equal(await page.isVisible('#custom'), true);
  assert.equal(await page.isVisible('#qualityLabel'), true);
  await page.selectOption('#format', 'png');
  assert.equal(await page.isHidden('#qualityLabel'), true);

  // The real back end first (the picture engine's command may not be wired yet).
  await page.click('#go');
  await page.waitForFunction(() => !document.getElementById('result').hidden);
  const real = await call('convert_images', { paths: [], options: { format: 'png', maxWidth: null, quality: 85 } });
  const first = await resultText(page);
  if (real.status === 200) {
    assert.deepEqual(first, { text: '✓ Converted 3 pictures.', bad: false, shown: true, buttons: ['Show in folder'] });
    for (const name of ['a', 'b', 'c']) assert.ok(existsSync(file(`${name} (copy).png`)), name);
  } else {
    assert.deepEqual(first, { text: `⚠️ ${real.body}`, bad: true, shown: true, buttons: [] });
  }

  // Then a stand-in answer, held back until the page has shown its busy button.
  const sent = [];
  let busy = null;
  await page.route('**/ipc/convert_images', async (route) => {
    sent.push(JSON.parse(route.request().postData()));
    busy = await page.$eval('#go', (b) => ({ text: b.textContent, disabled: b.disabled }));
    const results = [
      { input: paths[0], output: join(work, 'a (2).png'), error: null, bytesBefore: 70, bytesAfter: 60 },
      { input: paths[1], output: null, error: "Couldn't read b.png", bytesBefore: 0, bytesAfter: 0 },
      { input: paths[4], output: join(work, 'c (2).png'), error: null, bytesBefore: 70, bytesAfter: 60 },
    ];
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(results) });
  });
  await page.fill('#maxWidth', '');
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('go').textContent === 'Convert' && !document.getElementById('go').disabled);
  assert.deepEqual(busy, { text: 'Converting…', disabled: true });
  assert.deepEqual(sent[0], { paths: [paths[0], paths[1], paths[4]], options: { format: 'png', maxWidth: null, quality: 85 } });
  assert.deepEqual(await resultText(page), { text: "✓ Converted 2 pictures, 1 failed (Couldn't read b.png).", bad: false,
    shown: true, buttons: ['Show in folder'] });

  // Every picture failing marks the box; the width typed and the slider's value go along.
  await page.unroute('**/ipc/convert_images');
  await page.route('**/ipc/convert_images', async (route) => {
    sent.push(JSON.parse(route.request().postData()));
    const list = sent.at(-1).paths.map((p) => ({ input: p, output: null, error: 'Not a picture', bytesBefore: 0, bytesAfter: 0 }));
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(list) });
  });
  await page.selectOption('#format', 'jpg');
  await page.fill('#maxWidth', '640');
  await page.$eval('#quality', (q) => { q.value = '40'; q.dispatchEvent(new Event('input')); });
  assert.equal(await page.textContent('#qualityValue'), '40');
  await page.click('#go');
  await page.waitForFunction(() => document.getElementById('result').classList.contains('bad'));
  assert.deepEqual(sent[1].options, { format: 'jpg', maxWidth: 640, quality: 40 });
  assert.deepEqual(await resultText(page), { text: '⚠️ Converted 0 pictures, 3 failed (Not a picture).', bad: true, shown: true, buttons: [] });

  // Clear closes the panel.
  await page.click('#clear-files');
  assert.equal(await page.isHidden('#custom'), true);
  await context.close();
});

test('the converter panel survives a redraw without Convert and then sends no pictures', async () => {
  const { page, context } = await openPage('index.html', {
    beforeLoad: (p) => feedEvents(p, [...drop(['/w/skip.tga'])]),
  });
  await groupsShown(page, 4);
  await choose(page, 'Convert', 'Custom…');
  const sent = [];
  await page.route('**/ipc/convert_images', async (route) => {
    sent.push(JSON.parse(route.request().postData()));
    await route.fulfill({ status: 200, contentType: 'application/json', body: '[]' });
  });
  await page.click('#go');
  await page.waitForFunction(() => !document.getElementById('result').hidden);
  assert.deepEqual(await resultText(page), { text: '✓ Converted 0 pictures.', bad: false, shown: true, buttons: [] });
  // A TGA is a picture to the planner but not to the converter.
  assert.deepEqual(sent[0].paths, []);
  await page.route('**/ipc/shell%3Adialog_open', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(['/w/readme.txt']) }));
  await page.click('#chips .chip .x');
  await page.click('#browse');
  await page.waitForFunction(() => document.getElementById('chosen-title').textContent === '1 file');
  await groupsShown(page, 3);
  assert.equal(await page.isVisible('#custom'), true);
  await context.close();
});

test('the activity list shows twelve rows at most, Show only with files, and Clear empties it', async () => {
  const { page, context } = await openPage('index.html', {
    beforeLoad: (p) => p.route('**/ipc/activity_list', (route) => {
      const now = Math.floor(Date.now() / 1000);
      const entries = Array.from({ length: 14 }, (_, i) => ({ title: i === 0 ? 'Video → Trim' : 'Actions → Copy path',
        message: `run ${i}`, files: i === 0 ? ['/v/clip (trimmed).mp4'] : [], time: now - i * 7200 }));
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(entries) });
    }, { times: 1 }),
  });
  await page.waitForFunction(() => document.querySelectorAll('#activity .act-row').length === 12);
  const rows = await page.$$eval('#activity .act-row', (l) => l.map((r) => [r.querySelector('.act-time').textContent,
    r.querySelectorAll('button').length, getComputedStyle(r.querySelector('.tile')).backgroundColor]));
  assert.deepEqual(rows[0], ['just now', 1, 'rgb(139, 124, 246)']);
  assert.deepEqual(rows[1], ['2 h ago', 0, 'rgb(180, 194, 188)']);
  assert.equal(rows[11][0], '22 h ago');

  // Clear: the real back end empties the list; the refresh then hides Clear.
  await page.click('#clear-activity');
  await page.waitForFunction(() => !document.getElementById('activity-empty').hidden);
  assert.equal(await page.isHidden('#clear-activity'), true);
  assert.equal(await page.$$eval('#activity .act-row', (l) => l.length), 0);
  assert.deepEqual((await call('activity_list')).body, []);
  await context.close();
});

// Records every text the big count shows.
const recordCount = (p) => p.addInitScript(() => {
  window.__frames = [];
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('sv-clicks');
    new MutationObserver(() => window.__frames.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
});
const totals = (clicks, uses, byKind = {}, today = 0) => ({ clicks, today, uses, byKind, since: 1 });
const answer = (body) => (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });

test('the tally: quick events end on the last, and a late answer never runs it back', async () => {
  // savings_get answers only after both events have been shown, and with older totals.
  let release;
  const held = new Promise((r) => { release = r; });
  const { page, context } = await openPage('index.html', {
    beforeLoad: async (p) => {
      await recordCount(p);
      await p.route('**/ipc/savings_get', async (route) => {
        await held;
        await answer(totals(3, 1))(route);
      });
      await feedEvents(p, [['savings-changed', totals(1203, 120, { share: 3 }, 8)],
        ['savings-changed', totals(1213, 121, { share: 3, wheel: 1 }, 18)]]);
    },
  });
  await page.waitForFunction(() => document.getElementById('sv-clicks').textContent === '1,213');
  release();
  // The late answer has been handled, and frames drawn after it.
  await still(page);
  const seen = await page.evaluate(() => ({
    clicks: document.getElementById('sv-clicks').textContent, today: document.getElementById('sv-today').textContent,
    sub: document.getElementById('sv-sub').textContent,
    kinds: [...document.querySelectorAll('#sv-kinds .kind')].map((k) => k.textContent),
    frames: window.__frames.map((t) => Number(t.replace(/,/g, ''))),
  }));
  assert.deepEqual({ ...seen, frames: undefined }, { clicks: '1,213', today: '+18', sub: 'Over 121 shortcuts.',
    kinds: ['1 file changed', '3 sent'], frames: undefined });
  // The count climbed frame by frame and never went back.
  assert.ok(seen.frames.length > 2, String(seen.frames));
  assert.ok(seen.frames.every((v, i) => i === 0 || v >= seen.frames[i - 1]), String(seen.frames));
  await context.close();
});

test('the tally: empty totals dim the count; with reduced motion it jumps', async () => {
  let { page, context } = await openPage('index.html', { beforeLoad: (p) => p.route('**/ipc/savings_get', answer(totals(0, 0))) });
  await page.waitForFunction(() => document.getElementById('sv-sub').textContent !== '');
  assert.deepEqual(await page.evaluate(() => ({
    clicks: document.getElementById('sv-clicks').textContent, today: document.getElementById('sv-today').textContent,
    sub: document.getElementById('sv-sub').textContent, empty: document.getElementById('tally').classList.contains('empty'),
    colour: getComputedStyle(document.getElementById('sv-clicks')).color, kinds: document.getElementById('sv-kinds').children.length,
  })), { clicks: '0', today: '0', sub: 'Your first shortcut starts the count.', empty: true, colour: 'rgba(232, 238, 235, 0.35)', kinds: 0 });
  await context.close();

  ({ page, context } = await openPage('index.html', {
    reducedMotion: 'reduce',
    beforeLoad: async (p) => {
      await recordCount(p);
      await p.route('**/ipc/savings_get', answer(totals(0, 0)));
      await feedEvents(p, [['savings-changed', totals(500, 5, { paste: 5 }, 20)]]);
    },
  }));
  await page.waitForFunction(() => document.getElementById('sv-clicks').textContent === '500');
  await still(page);
  const frames = await page.evaluate(() => window.__frames);
  assert.deepEqual(frames.filter((t) => t !== '0'), ['500']);
  assert.equal(await page.textContent('#sv-kinds'), '5 pastes');
  await context.close();
});

test('screens of Home after a run and of Settings', async () => {
  const work = join(program.home, 'screens');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, 'Trip notes.md'), '# Trip\n');
  for (const scheme of ['light', 'dark']) {
    const { page, context } = await openPage('index.html', { colorScheme: scheme, viewport: { width: 1180, height: 1400 } });
    await page.evaluate(() => document.fonts.ready);
    if (scheme === 'light') {
      await page.route('**/ipc/shell%3Adialog_open', (route) => route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify([join(work, 'Trip notes.md'), join(work, 'Ticket.pdf')]) }));
      await page.click('#browse');
      await page.waitForFunction(() => document.querySelectorAll('#groups .group').length > 0);
      await page.locator('#groups .group').filter({ has: page.locator('.group-head b', { hasText: 'Document' }) })
        .locator('.opt', { hasText: 'Web page' }).click();
      await page.waitForFunction(() => !document.getElementById('result').hidden);
      await page.waitForFunction(() => document.querySelectorAll('#activity .act-row').length > 0);
      await still(page);
      await page.$eval('#tab-home', (p) => p.scrollTo(0, 0));
      await page.mouse.move(0, 0);
      await page.screenshot({ path: join(program.screens, 'home-light.png') });
    } else {
      await page.waitForFunction(() => document.querySelectorAll('#activity .act-row').length > 0);
      await still(page);
      await page.screenshot({ path: join(program.screens, 'home-dark.png') });
    }
    await page.setViewportSize({ width: 1180, height: 1000 });
    await page.click('.tab[data-tab=settings]');
    await page.waitForFunction(() => document.getElementById('set-wheel').options.length > 0);
    await page.mouse.move(0, 0);
    await still(page);
    await page.screenshot({ path: join(program.screens, `settings-${scheme}.png`) });
    await context.close();
  }
});
