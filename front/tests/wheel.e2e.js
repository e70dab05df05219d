// The wheel page in Chromium against the real program on the headless host, fed the events the
// back end sends when a wheel opens, follows the pointer and describes the hovered action.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { useProgram, openPage, call, commandsSettled } from './program.js';

const program = useProgram();

const slice = (path, label, hint, leaf, angle, span) => ({ path, label, hint, leaf, angle, span });
const open = {
  title: '2 files',
  radii: { dead: 46, rings: [[50, 124], [130, 206], [212, 288]] },
  slices: [
    slice([0], 'Convert', 'file type', false, 0, 180),
    slice([0, 0], 'Image', 'pictures', false, -23, 46),
    slice([0, 0, 0], 'JPG', 'small', true, -40, 34),
    slice([0, 0, 1], 'PNG', 'lossless', true, -6, 34),
    slice([0, 1], 'Copy path', 'location', true, 23, 46),
    slice([1], 'Actions', 'any file', false, 180, 180),
    slice([1, 0], 'By date', 'date taken', true, 180, 46),
  ],
  side: 'right',
};
const dot = (png) => `data:image/png;base64,${png}`;
const kPixel = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

function drawn(page) {
  return page.evaluate(() => {
    const groups = [...document.querySelectorAll('#wheel g.glass:not(.hub)')];
    return {
      count: groups.length,
      hidden: groups.filter((g) => g.classList.contains('hidden')).length,
      active: groups.filter((g) => g.classList.contains('active')).map((g) => g.querySelector('.label').textContent),
      on: groups.filter((g) => g.classList.contains('on')).map((g) => g.querySelector('.label').textContent),
      hub: [...document.querySelectorAll('#wheel .hub text')].map((t) => t.textContent),
      labels: [...document.querySelectorAll('#wheel .label')].map((t) => t.textContent),
      panel: document.getElementById('preview').hidden ? null : document.getElementById('preview').innerText,
      side: document.getElementById('preview').className,
    };
  });
}

test('hover, preview and the presses that become wheel_click and wheel_cancel', async () => {
  const { page, context, trouble, streaming } = await openPage('wheel.html', { viewport: { width: 1240, height: 640 },
    reducedMotion: 'reduce' });
  // The program sends the events to the wheel window's stream, as the back end does, once the
  // page's stream has answered.
  const send = (event, payload) => call('shell:emit_to', { target: 'wheel', event, payload }, 'wheel');
  assert.ok(await streaming);
  await send('wheel-open', open);
  await page.waitForFunction(() => document.querySelectorAll('#wheel g.glass').length === 8);
  await send('wheel-preview', null);
  let state = await drawn(page);
  assert.equal(state.count, 7);
  assert.equal(state.hidden, 5, 'only the top slices show at first');
  assert.deepEqual(state.hub, ['2 files', 'point at a slice']);
  assert.ok(state.labels.includes('Copy') && state.labels.includes('path'), 'Copy path on two lines');
  assert.ok(state.labels.includes('By date'));
  assert.equal(state.panel, null);

  // The events the back end sends next, as the same stream would carry them.
  const hovered = (key) => page.waitForFunction((k) => document.body.dataset.hovered === k, key);
  await send('wheel-hover', { path: [0] });
  await hovered('0');
  state = await drawn(page);
  assert.deepEqual(state.active, ['Convert']);
  assert.deepEqual(state.hub, ['Convert', 'move outwards']);
  assert.equal(state.hidden, 3, "Convert's children show, Actions' and Image's children stay hidden");
  await send('wheel-hover', { path: [0, 1] });
  await hovered('0.1');
  state = await drawn(page);
  assert.deepEqual(state.active, ['Copy']);
  assert.deepEqual(state.on, ['Convert']);
  assert.deepEqual(state.hub, ['Copy', 'click to apply']);
  await send('wheel-preview', { before: { name: 'a.png', detail: '24 × 16 · 1 KB · PNG', image: dot(kPixel) },
    after: null, note: 'Copies the location of all 2 files, ready to paste.', more: 1 });
  await page.waitForFunction(() => !document.getElementById('preview').hidden);
  state = await drawn(page);
  assert.match(state.panel, /Preview/i);
  assert.match(state.panel, /a\.png/);
  assert.match(state.panel, /Copies the location of all 2 files, ready to paste\./);
  assert.match(state.panel, /\+ 1 more file gets the same change\./);
  assert.equal(state.side, 'pv right');
  if (program.screens) await page.screenshot({ path: join(program.screens, 'wheel-page.png'), omitBackground: true });
  await send('wheel-hover', { path: [7, 7] });
  await hovered('7.7');
  state = await drawn(page);
  assert.deepEqual(state.active, []);
  assert.deepEqual(state.hub, ['2 files', 'point at a slice']);

  // Opened again on the same slices with another title while one is lit, then on other slices:
  // at rest each time, with the new title and the new slices.
  await send('wheel-hover', { path: [0, 1] });
  await hovered('0.1');
  await send('wheel-open', { ...open, title: '3 files' });
  await hovered('');
  state = await drawn(page);
  assert.deepEqual([state.count, state.active, state.on, state.hidden, state.hub],
    [7, [], [], 5, ['3 files', 'point at a slice']]);
  await send('wheel-open', { ...open, slices: open.slices.slice(0, 5) });
  await page.waitForFunction(() => document.querySelectorAll('#wheel g.glass').length === 6);
  state = await drawn(page);
  assert.deepEqual([state.count, state.hidden, state.hub], [5, 4, ['2 files', 'point at a slice']]);

  // Presses: left is wheel_click (answered null by the program), the others and Escape wheel_cancel.
  // Kept in the order the page sends them; the answers can finish in any order.
  const requests = [];
  page.on('request', (r) => {
    const m = /\/ipc\/(wheel_\w+)$/.exec(r.url());
    if (m) requests.push([m[1], r]);
  });
  await page.mouse.click(620, 320, { button: 'left' });
  await page.mouse.click(620, 320, { button: 'right' });
  await page.mouse.click(100, 100, { button: 'middle' });
  await page.keyboard.press('Escape');
  await commandsSettled(page);
  const sent = await Promise.all(requests.map(async ([name, r]) => [name, (await r.response())?.status()]));
  assert.deepEqual(sent, [['wheel_click', 200], ['wheel_cancel', 200], ['wheel_cancel', 200], ['wheel_cancel', 200]]);
  assert.deepEqual(trouble, []);
  await context.close();
});

// Without a compositing manager the host marks the root data-unblended and cuts the window to
// what the page tells it draws: an opening once painted; a change first as what the look before
// and the look after both draw (told before the page draws it), then the new look alone.
test('without a compositor the page tells what it draws, around each change', async () => {
  const { page, context, trouble, streaming } = await openPage('wheel.html', { viewport: { width: 1240, height: 640 },
    reducedMotion: 'reduce' });
  const send = (event, payload) => call('shell:emit_to', { target: 'wheel', event, payload }, 'wheel');
  assert.ok(await streaming);
  await page.evaluate(() => { document.documentElement.dataset.unblended = ''; });
  // Each report with what the page showed lit when it was sent.
  const told = [];
  const waiting = [];
  await page.exposeFunction('noteTold', (looks, shown) => {
    told.push({ looks, shown });
    for (const w of waiting.splice(0)) {
      if (told.length >= w.n) w.done();
      else waiting.push(w);
    }
  });
  const reports = (n) => (told.length >= n ? Promise.resolve() : new Promise((done) => waiting.push({ n, done })));
  await page.evaluate(() => {
    const plain = window.fetch;
    window.fetch = (url, init) => {
      if (String(url).endsWith('/ipc/wheel_drawn')) window.noteTold(JSON.parse(init.body).looks, document.body.dataset.hovered);
      return plain(url, init);
    };
  });
  const settle = async (n) => { await reports(n); await commandsSettled(page); assert.equal(told.length, n); };

  await send('wheel-open', open);
  await settle(1);
  assert.deepEqual(told[0].looks, [{ path: [], card: null }], 'the opening, once painted');

  await send('wheel-hover', { path: [0] });
  await settle(3);
  assert.deepEqual(told[1], { looks: [{ path: [], card: null }, { path: [0], card: null }], shown: '' },
    'both looks, told before the page shows Convert lit');
  assert.deepEqual(told[2], { looks: [{ path: [0], card: null }], shown: '0' });

  await send('wheel-preview', { before: { name: 'a.png', detail: '24 × 16 · 1 KB · PNG', image: dot(kPixel) },
    after: null, note: null, more: 0 });
  await settle(5);
  const card = told[4].looks[0].card;
  const box = await page.evaluate(() => {
    const r = document.getElementById('preview').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
  assert.deepEqual(told[3].looks, [{ path: [0], card: null }, { path: [0], card }]);
  assert.deepEqual(card, box, "the card's box as the page shows it");
  assert.ok(card.x >= 620 + 312 - 1 && card.height > 100 && card.height < 440, JSON.stringify(card));
  assert.deepEqual(trouble, []);
  await context.close();
});
