// Every control of the main window can be reached with the mouse at the window's default size and
// at a small one: after scrolling it into view it lies inside the window, nothing covers or clips
// it (the point at its middle hits it), and the editors' buttons take real clicks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { useProgram, openPage, call } from './program.js';

const port = await new Promise((ok) => {
  const s = createServer().listen(0, '127.0.0.1', () => {
    const p = s.address().port;
    s.close(() => ok(p));
  });
});
const program = useProgram({ args: [`--share-listen=127.0.0.1:${port}`] });

const viewports = [{ width: 1120, height: 760 }, { width: 800, height: 600 }];
const tabs = ['home', 'shortcuts', 'snippets', 'share', 'settings'];

// In the page: brings an element into view as a user can, by scrolling the page and any list
// that shows a scroll bar, never a box that hides its overflow (only the keyboard's focus moves
// those). Installed before the page's own scripts run.
const installReveal = (page) => page.addInitScript(() => {
  window.__reveal = (el) => {
    for (let box = el.parentElement; box; box = box.parentElement) {
      const o = getComputedStyle(box).overflowY;
      if ((o === 'auto' || o === 'scroll') && box.scrollHeight > box.clientHeight) {
        const r = el.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        box.scrollTop += r.top + r.height / 2 - (b.top + b.height / 2);
      }
    }
  };
});

// The shown controls that the pointer can't reach, each as "what (why)".
const unreachable = (page) => page.evaluate(() => {
  const bad = [];
  const controls = 'button, a[href], select, textarea, input:not([type=checkbox]):not([type=range]):not([type=hidden]), label.toggle';
  for (const el of document.querySelectorAll(controls)) {
    if (el.closest('[hidden]') || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.pointerEvents === 'none') continue;
    window.__reveal(el);
    const r = el.getBoundingClientRect();
    const name = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''} "${(el.textContent || el.placeholder || '').trim().slice(0, 30)}"`;
    if (r.top < 0 || r.left < 0 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) {
      bad.push(`${name} (outside: ${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)})`);
      continue;
    }
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !el.contains(hit)) bad.push(`${name} (covered by ${hit?.tagName.toLowerCase()}.${hit?.className})`);
  }
  return bad;
});

// A real pointer click in the middle of the element, after scrolling it into view as a user would.
async function pointerClick(page, selector) {
  const box = await page.evaluate((s) => {
    const el = document.querySelector(s);
    window.__reveal(el);
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, selector);
  await page.mouse.click(box.x, box.y);
}

const activity = (route) => {
  const now = Math.floor(Date.now() / 1000);
  const entries = Array.from({ length: 12 }, (_, i) => ({ title: 'Photos → Smaller', message: `Made ${i + 1} pictures smaller`,
    files: [`/tmp/p${i}.jpg`], time: now - i * 600 }));
  return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(entries) });
};

for (const viewport of viewports) {
  const size = `${viewport.width}×${viewport.height}`;

  test(`${size}: every control of every tab can be reached and the pages scroll`, async () => {
    let revealed = 0;
    await call('share_enable', { on: true });
    const { page, context, trouble } = await openPage('index.html', { viewport,
      beforeLoad: (p) => Promise.all([installReveal(p), p.route('**/ipc/activity_list', activity, { times: 1 }),
        // The headless run can't show a file in a file manager: the click only has to reach the button.
        p.route('**/ipc/shell%3Areveal', (r) => { revealed += 1; return r.fulfill({ status: 200, contentType: 'application/json', body: 'null' }); })]) });
    await page.waitForFunction(() => document.querySelectorAll('#activity .act-row').length === 12);
    for (const tab of tabs) {
      await page.click(`.tab[data-tab=${tab}]`);
      if (tab === 'share') await page.waitForFunction(() => !document.getElementById('share-body').hidden);
      if (tab === 'settings') await page.waitForFunction(() => document.getElementById('set-wheel').options.length > 0);
      assert.deepEqual(await unreachable(page), [], `${tab} at ${size}`);
    }
    // Home's panels keep their height: the activity list shows all its rows and the page scrolls.
    await page.click('.tab[data-tab=home]');
    const home = await page.evaluate(() => {
      const list = document.querySelector('.activity').getBoundingClientRect();
      const last = document.querySelector('#activity .act-row:last-child').getBoundingClientRect();
      const page = document.getElementById('tab-home');
      return { cut: last.bottom > list.bottom, scrolls: page.scrollHeight > page.clientHeight };
    });
    assert.deepEqual(home, { cut: false, scrolls: true });
    const revealCall = page.waitForResponse((r) => r.url().includes('/ipc/shell%3Areveal'));
    await pointerClick(page, '#activity .act-row:last-child button');
    await revealCall;
    assert.equal(revealed, 1, 'the last activity row reveals its file');
    if (viewport.width === 1120) await page.screenshot({ path: join(program.screens, 'home-small.png') });
    assert.deepEqual(trouble, []);
    await call('share_enable', { on: false });
    await context.close();
  });

  test(`${size}: the shortcut editor with three steps; after saving, the list and its button are in reach`, async () => {
    assert.equal((await call('shortcuts_save', { list: [] })).status, 200);
    const { page, context, trouble } = await openPage('index.html', { viewport, beforeLoad: installReveal });
    await page.click('.tab[data-tab=shortcuts]');
    await page.waitForSelector('#sc-builtin .sc-row');
    await pointerClick(page, '#sc-new');
    await page.waitForSelector('#sc-editor .sc-search');
    await page.click('.sc-own >> text=A timer…');
    await page.fill('.sc-search', 'mute');
    await page.press('.sc-search', 'Enter');
    await page.click('.sc-own >> text=Wait…');
    assert.equal(await page.$$eval('#sc-editor .sc-steprow', (rows) => rows.length), 3);
    assert.deepEqual(await unreachable(page), [], `editor at ${size}`);
    if (viewport.width === 1120) {
      await page.evaluate(() => window.__reveal(document.querySelector('.sc-record')));
      await page.screenshot({ path: join(program.screens, 'shortcut-editor-3-steps.png') });
    }

    await pointerClick(page, '.sc-record');
    await page.keyboard.press('Control+Alt+KeyJ');
    await page.waitForFunction(() => document.querySelectorAll('.sc-record kbd').length === 3);
    await pointerClick(page, '#sc-editor .sc-buttons .primary');
    await page.waitForSelector('#sc-editor', { state: 'hidden' });
    await page.waitForSelector('#sc-list .sc-row');
    assert.equal((await call('shortcuts_get')).body.list.length, 1);
    // The card was never scrolled inside: "Yours" and "+ New shortcut" are where they belong.
    assert.deepEqual(await page.$$eval('#tab-shortcuts .card', (cards) => cards.map((c) => c.scrollTop)), [0, 0]);
    assert.deepEqual(await unreachable(page), [], `list at ${size}`);
    await pointerClick(page, '#sc-new');
    await page.waitForSelector('#sc-editor .sc-search');
    await pointerClick(page, '#sc-editor .sc-buttons .pill');
    await page.waitForSelector('#sc-editor', { state: 'hidden' });
    assert.deepEqual(trouble, []);
    await context.close();
  });
}
