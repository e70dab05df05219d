// Page behaviour in Chromium against the real program on the headless host.
// Run by tests/run with OSTL_BUILD set to the build folder that holds `ostrolune`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { useProgram, openPage, shared, feedEvents, still, commandsSettled } from './program.js';

const program = useProgram();

test('every page loads with its policy and nothing blocked', async () => {
  for (const file of ['index.html', 'wheel.html', 'gallery.html', 'search.html', 'flash.html']) {
    const { page, context, trouble, response } = await openPage(file);
    const csp = response.headers()['content-security-policy'] ?? '';
    assert.match(csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+/, `${file}: ${csp}`);
    // Whatever the page fills in late (first answers, glass maps, fonts) has come by then.
    if (file === 'index.html') await page.waitForSelector('html[data-settled]');
    await still(page);
    assert.deepEqual(await page.evaluate(() => window.__violations), [], file);
    assert.deepEqual(trouble, [], file);
    if (file === 'flash.html') {
      const nonce = await page.evaluate(() => document.querySelector('style').nonce);
      assert.match(nonce, /^\d+$/);
      assert.ok(csp.includes(`'nonce-${nonce}'`), csp);
    }
    await context.close();
  }
});

test('the key from the address fragment works and leaves the address bar', async () => {
  const { page, context, trouble } = await openPage('index.html', { inject: false, fragment: `#key=${encodeURIComponent(program.key)}` });
  assert.equal(await page.evaluate(() => location.hash), '');
  const src = await shared(page);
  const answer = await page.evaluate(async (s) => {
    const m = await import(s);
    return m.invokeCommand('open_main_tab', { tab: 'share' });
  }, src);
  assert.equal(answer, null);
  await page.waitForFunction(() => !document.getElementById('tab-share').hidden);
  assert.deepEqual(trouble, []);
  await context.close();
});

test('a failed command rejects with the back end text word for word', async () => {
  const { page, context } = await openPage('gallery.html');
  const src = await shared(page);
  const calls = [['no_such_command', {}], ['open_main_tab', {}], ['open_main_tab', { tab: 5 }]];
  const got = await page.evaluate(async ([s, list]) => {
    const m = await import(s);
    const out = [];
    for (const [name, args] of list) {
      try {
        out.push({ answered: await m.invokeCommand(name, args) });
      } catch (e) {
        out.push({ rejected: e });
      }
    }
    return out;
  }, [src, calls]);
  for (let i = 0; i < calls.length; i++) {
    const [name, args] = calls[i];
    const res = await fetch(`${program.origin}/ipc/${name}`, { method: 'POST', body: JSON.stringify(args),
      headers: { 'X-Ostrolune-Key': program.key, 'X-Ostrolune-Window': 'gallery' } });
    assert.equal(res.status, 422, name);
    const text = await res.text();
    assert.ok(text.length > 0);
    assert.deepEqual(got[i], { rejected: text }, name);
  }
  assert.ok(got[0].rejected.includes('no_such_command'), got[0].rejected);
  await context.close();
});

test('an event reaches only its window, and unsubscribing stops it at once', async () => {
  const main = await openPage('index.html');
  const gallery = await openPage('gallery.html');
  const src = await shared(gallery.page);
  // Both pages listen for "open-tab"; the main page also counts and stops after the first.
  for (const { page } of [main, gallery]) {
    await page.evaluate(async (s) => {
      const m = await import(s);
      window.__heard = [];
      const off = await m.listenEvent('open-tab', (e) => {
        window.__heard.push(e.payload);
        off();
      });
    }, src);
  }
  await gallery.page.evaluate(async (s) => {
    const m = await import(s);
    await m.invokeCommand('open_main_tab', { tab: 'snippets' });
    await m.invokeCommand('open_main_tab', { tab: 'settings' });
  }, src);
  // The main page's own handler follows both; the unsubscribed listener heard only the first.
  await main.page.waitForFunction(() => !document.getElementById('tab-settings').hidden);
  assert.deepEqual(await main.page.evaluate(() => window.__heard), ['snippets']);
  assert.equal(await main.page.evaluate(() => document.querySelector('.tab.active').dataset.tab), 'settings');
  // An event sent to the gallery after them comes behind anything its stream would have carried.
  await gallery.page.evaluate(async (s) => {
    const m = await import(s);
    const heard = new Promise((done) => m.listenEvent('probe', done));
    await m.invokeCommand('shell:emit_to', { target: 'gallery', event: 'probe', payload: 1 });
    await heard;
  }, src);
  assert.deepEqual(await gallery.page.evaluate(() => window.__heard), []);
  await main.context.close();
  await gallery.context.close();
});

test('the flash ring takes the colour of the file kind', async () => {
  const cases = [['report.PDF', 'rgb(255, 106, 77)'], ['Holiday.jpg', 'rgb(47, 207, 127)'], ['README', 'rgb(34, 179, 196)'],
    ['take.mkv', 'rgb(139, 124, 246)']];
  for (const [name, colour] of cases) {
    const { page, context, trouble } = await openPage('flash.html', {
      viewport: { width: 220, height: 90 },
      beforeLoad: (p) => feedEvents(p, [['flash', name]]),
    });
    await page.waitForFunction(() => document.body.classList.contains('go'));
    const seen = await page.evaluate(() => ({
      ring: getComputedStyle(document.querySelector('.ring')).borderTopColor,
      tag: getComputedStyle(document.querySelector('.tag')).backgroundColor,
    }));
    assert.deepEqual(seen, { ring: colour, tag: colour }, name);
    if (name === 'report.PDF') {
      // The ring one second into its run, held there.
      await page.evaluate(() => {
        for (const a of document.getAnimations()) {
          a.pause();
          a.currentTime = 1000;
        }
      });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: join(program.screens, 'flash-ring.png'), omitBackground: true });
    }
    assert.deepEqual(trouble.filter((t) => !t.includes('/events')), []);
    await context.close();
  }
});

test('dropped files go to Share while it is shown, else to the chosen files', async () => {
  const drop = (paths) => [['shell:drag-enter', { paths }], ['shell:drag-over', { paths }], ['shell:drag-drop', { paths }]];
  // Home shown: the files join the chosen files.
  let { page, context } = await openPage('index.html', {
    beforeLoad: (p) => feedEvents(p, [...drop(['/tmp/a.png', '/tmp/b.pdf']), ...drop(['/tmp/a.png', '/tmp/c.txt'])]),
  });
  await page.waitForFunction(() => document.querySelectorAll('#chips .chip .name').length === 3);
  assert.deepEqual(await page.$$eval('#chips .chip .name', (l) => l.map((e) => e.textContent)), ['a.png', 'b.pdf', 'c.txt']);
  assert.equal(await page.$eval('#drop', (e) => e.classList.contains('hover')), false);
  await context.close();

  // Settings shown: files join Home without a page switch. Enter then leave leaves no hover behind.
  ({ page, context } = await openPage('index.html', {
    beforeLoad: (p) => p.addInitScript(() => {
      document.addEventListener('DOMContentLoaded', () => document.querySelector('.tab[data-tab=settings]').click());
    }).then(() => feedEvents(p, [['shell:drag-enter', { paths: ['/q/z.zip'] }], ['shell:drag-leave', null], ...drop(['/q/z.zip'])])),
  }));
  await page.waitForFunction(() => document.querySelectorAll('#chips .chip .name').length === 1);
  assert.equal(await page.evaluate(() => document.querySelector('.tab.active').dataset.tab), 'settings');
  assert.equal(await page.$eval('#drop', (e) => e.classList.contains('hover')), false);
  await context.close();
});

test('dropped files while Share is shown reach only the Share tab', async () => {
  const { page, context } = await openPage('index.html', {
    beforeLoad: (p) => p.addInitScript(() => {
      window.__shared = [];
      document.addEventListener('share-drop', (e) => window.__shared.push(e.detail));
      document.addEventListener('DOMContentLoaded', () => document.querySelector('.tab[data-tab=share]').click());
    }).then(() => feedEvents(p, [['shell:drag-enter', { paths: ['/m/x.mp4'] }], ['shell:drag-drop', { paths: ['/m/x.mp4', '/m/y.mp3'] }]])),
  });
  await page.waitForFunction(() => window.__shared.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__shared), [['/m/x.mp4', '/m/y.mp3']]);
  assert.equal(await page.$$eval('#chips .chip .name', (l) => l.length), 0);
  assert.equal(await page.$eval('#share-pick', (e) => e.classList.contains('hover')), false);
  await context.close();
});

test('a local file outside the asset scope is refused', async () => {
  const { page, context } = await openPage('index.html');
  // The asset protocol's address form, as assetAddress makes it (its form is checked in the unit tests).
  const statuses = await page.evaluate(async (k) => {
    const address = (p, key = k) => `${location.origin}/asset/${encodeURIComponent(key)}/${encodeURIComponent(p)}`;
    const out = [];
    for (const url of [address('/etc/hostname'), address('/etc/hostname', 'wrong-key'), address('relative/file')]) {
      out.push((await fetch(url)).status);
    }
    return out;
  }, program.key);
  assert.deepEqual(statuses, [403, 403, 403]);
  await context.close();
});

test('links never take the page away; outside links go to the opener', async () => {
  const { page, context } = await openPage('index.html');
  const opened = [];
  await page.route('**/ipc/shell%3Aopen_url', async (route) => {
    opened.push(JSON.parse(route.request().postData()).url);
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await page.evaluate(() => {
    const add = (href, id) => { const a = document.createElement('a'); a.href = href; a.id = id; a.textContent = id; document.body.append(a); };
    add('https://example.invalid/x', 'web');
    add('HTTPS://example.invalid/y', 'caps');
    add('/wheel.html', 'inside');
  });
  const url = page.url();
  const left = [];
  page.on('request', (r) => { if (r.isNavigationRequest()) left.push(r.url()); });
  for (const id of ['web', 'caps', 'inside']) await page.click(`#${id}`);
  await commandsSettled(page);
  assert.deepEqual(left, []);
  assert.equal(page.url(), url);
  assert.deepEqual(opened, ['https://example.invalid/x']);

  // This build's addresses of the maker's pages and mailbox are placeholders: no link leads
  // nowhere, and the idea box asks for no idea it couldn't send.
  await page.click('.tab[data-tab=settings]');
  assert.equal(await page.$eval('#idea-foot', (p) => p.textContent), 'Ostrolune keeps everything on this PC.');
  assert.equal(await page.$$eval('.settings a', (links) => links.length), 0);
  assert.deepEqual(await page.$$eval('.idea-ask', (els) => els.map((e) => e.hidden)), [true, true, true, true]);
  assert.ok(await page.isVisible('#replay-welcome'));
  await context.close();
});

test('screens of the main window', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page, context } = await openPage('index.html', { colorScheme: scheme });
    await page.waitForSelector('html[data-settled]');
    await still(page);
    await page.screenshot({ path: join(program.screens, `main-${scheme}.png`) });
    await context.close();
  }
  const { page, context } = await openPage('search.html', { colorScheme: 'dark', viewport: { width: 780, height: 560 } });
  await page.screenshot({ path: join(program.screens, 'search-dark.png'), omitBackground: true });
  await context.close();
});
