// The Updates card and the update bar in Chromium against the real program on the headless host.
// The program's feed is never asked: the answers of the update commands are given by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { useProgram, openPage, call } from './program.js';

const program = useProgram();

const status = (change = {}) => ({ current: '0.2.53', checking: false, ready: null, notes: null, checkedAt: 0, error: null, ...change });
const json = (value) => ({ status: 200, contentType: 'application/json', body: JSON.stringify(value) });

// The main page on its Settings tab; `statuses` answers update_status in turn (the real one after them).
async function openUpdates(statuses = [], options = {}) {
  const opened = await openPage('index.html', {
    ...options,
    beforeLoad: async (page) => {
      const queue = [...statuses];
      await page.route('**/ipc/update_status', (route) => (queue.length ? route.fulfill(json(queue.shift())) : route.continue()));
    },
  });
  await opened.page.click('.tab[data-tab=settings]');
  return opened;
}

const card = (page) => page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return { line: el('update-status').textContent, check: !el('update-check').hidden, install: !el('update-install').hidden,
    bar: !el('update-bar').hidden, barText: el('update-bar-text').textContent };
});
const lineIs = (page, text) => page.waitForFunction((t) => document.getElementById('update-status').textContent === t, text);
const emitStatus = (s) => call('shell:emit_to', { target: 'main', event: 'update-status', payload: s });

test('at load the card shows the real status: this build has no feed, so no check is offered', async () => {
  const { page, context, trouble } = await openUpdates();
  const real = (await call('update_status')).body;
  assert.deepEqual(Object.keys(real), ['current', 'checking', 'ready', 'notes', 'checkedAt', 'error', 'feed']);
  assert.equal(real.feed, false);
  const line = `You have version ${real.current}. Updates come with your distribution's packages.`;
  await lineIs(page, line);
  assert.deepEqual(await card(page), { line, check: false, install: false, bar: false, barText: '' });
  assert.ok(await page.$eval('#update-about', (p) => p.hidden));
  assert.deepEqual(trouble, []);
  await context.close();
});

test('with a feed the card shows the version and "Check now"', async () => {
  const { page, context, trouble } = await openUpdates([status({ feed: true })]);
  await lineIs(page, 'You have version 0.2.53.');
  assert.deepEqual(await card(page), { line: 'You have version 0.2.53.', check: true, install: false, bar: false, barText: '' });
  assert.ok(!(await page.$eval('#update-about', (p) => p.hidden)));
  assert.deepEqual(trouble, []);
  await context.close();
});

test('a ready version shows "Restart now" and the bar until "Later"; events redraw the card', async () => {
  const { page, context } = await openUpdates([status({ ready: '0.2.54' })], { viewport: { width: 1180, height: 1000 } });
  await lineIs(page, 'Version 0.2.54 is ready (you have 0.2.53).');
  assert.deepEqual(await card(page), { line: 'Version 0.2.54 is ready (you have 0.2.53).', check: false, install: true, bar: true,
    barText: 'A new version of Ostrolune (0.2.54) is ready. It takes a few seconds.' });
  const look = await page.$eval('#update-bar', (b) => {
    const s = getComputedStyle(b);
    const r = b.getBoundingClientRect();
    return { position: s.position, z: s.zIndex, radius: s.borderRadius, bottomEdge: s.borderBottomWidth,
      fromBottom: Math.round(innerHeight - r.bottom), centred: Math.abs((r.left + r.right) / 2 - innerWidth / 2) < 1 };
  });
  assert.deepEqual(look, { position: 'fixed', z: '50', radius: '14px', bottomEdge: '3px', fromBottom: 18, centred: true });
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(program.screens, 'updates.png') });

  await page.click('#update-bar-later');
  assert.equal((await card(page)).bar, false);
  // A later status with a ready version keeps the bar away; the card still offers the restart.
  await emitStatus(status({ ready: '0.2.55', checkedAt: 1 }));
  await lineIs(page, 'Version 0.2.55 is ready (you have 0.2.53).');
  assert.deepEqual(await card(page), { line: 'Version 0.2.55 is ready (you have 0.2.53).', check: false, install: true, bar: false,
    barText: 'A new version of Ostrolune (0.2.55) is ready. It takes a few seconds.' });
  // Checking wins over an old error.
  await emitStatus(status({ checking: true, error: "Couldn't check for updates. Are you online?" }));
  await lineIs(page, 'Checking for updates\u2026');
  assert.equal((await card(page)).check, false);
  await context.close();
});

test('"Check now" shows the check\'s answer after the new status', async () => {
  const { page, context } = await openUpdates([status(), status({ checkedAt: Math.floor(Date.now() / 1000) - 100 })]);
  await lineIs(page, 'You have version 0.2.53.');
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/ipc/update_check', async (route) => {
    await held;
    await route.fulfill(json('You have the newest version.'));
  });
  await page.click('#update-check');
  await lineIs(page, 'Checking for updates\u2026');
  assert.equal((await card(page)).check, false);
  release();
  await lineIs(page, 'You have the newest version.');
  assert.deepEqual(await card(page), { line: 'You have the newest version.', check: true, install: false, bar: false, barText: '' });
  await context.close();
});

test('"Restart now" from the bar: an empty answer leaves the updating line, a sentence replaces it', async () => {
  const { page, context } = await openUpdates([status({ ready: '0.2.54' })]);
  await lineIs(page, 'Version 0.2.54 is ready (you have 0.2.53).');
  const answers = ['', 'The update didn\'t install. Ostrolune will try again later.'];
  let release;
  let held = new Promise((r) => { release = r; });
  await page.route('**/ipc/update_install', async (route) => {
    await held;
    await route.fulfill(json(answers.shift()));
  });
  await page.click('#update-bar-go');
  await lineIs(page, 'Updating\u2026 Ostrolune will close for a few seconds and open again.');
  assert.deepEqual(await page.$$eval('#update-install, #update-bar-go', (l) => l.map((b) => b.disabled)), [true, true]);
  release();
  await page.waitForFunction(() => !document.getElementById('update-install').disabled);
  assert.equal((await card(page)).line, 'Updating\u2026 Ostrolune will close for a few seconds and open again.');

  held = Promise.resolve();
  await page.click('#update-install');
  await lineIs(page, 'The update didn\'t install. Ostrolune will try again later.');
  assert.deepEqual(await page.$$eval('#update-install, #update-bar-go', (l) => l.map((b) => b.disabled)), [false, false]);
  await context.close();
});
