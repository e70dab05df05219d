// The search page in Chromium against the real program: typing, kind pills, the keys of the
// actions, and the empty and "no hits" states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { useProgram, openPage, call, pressMoving, indexed } from './program.js';

const program = useProgram();

test('an empty index shows the first-time texts', async () => {
  const { page, context, trouble } = await openPage('search.html', { viewport: { width: 780, height: 560 } });
  await page.waitForFunction(() => document.querySelector('#list .empty'));
  const empty = await page.textContent('#list .empty');
  assert.ok(['Getting your files ready. This takes a moment the first time.'].includes(empty), empty);
  assert.equal(await page.textContent('#heading'), 'Recent files');
  assert.equal(await page.textContent('#count'), '');
  assert.deepEqual(trouble, []);
  await context.close();
});

test('typing, pills, keys and the no-hits state', async () => {
  const home = await indexed(['Documents/Budget-2024.xlsx', 'Documents/report.pdf', 'Pictures/beach.jpg', 'notes.txt']);
  const { page, context, trouble } = await openPage('search.html', { viewport: { width: 780, height: 560 } });
  await page.waitForFunction(() => document.querySelectorAll('#list .hit').length === 4);
  assert.equal(await page.textContent('#heading'), 'Recent files');
  assert.match(await page.textContent('#status'), /^6 files · updated /);  // two folders too

  await page.fill('#q', 'budget 2024');
  await page.waitForFunction(() => document.querySelector('#count').textContent === '1 found');
  assert.equal(await page.textContent('#list .hit .name'), 'Budget-2024.xlsx');
  assert.deepEqual(await page.$$eval('#list .hit mark', (ms) => ms.map((m) => m.textContent)), ['Budget', '2024']);
  assert.equal(await page.textContent('#list .hit .folder'), 'Documents');

  // A kind pill narrows at once and keeps the focus in the box.
  await page.fill('#q', 'e');
  await page.waitForFunction(() => document.querySelector('#count').textContent === '6 found');
  await page.click('.pill[data-kind=pdf]');
  await page.waitForFunction(() => document.querySelector('#count').textContent === '1 found');
  assert.equal(await page.textContent('#list .hit .name'), 'report.pdf');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  assert.ok(await page.$eval('.pill[data-kind=pdf]', (p) => p.classList.contains('on')));
  await page.click('.pill[data-kind=all]');

  // Ctrl+C with nothing selected copies the selected hit's path.
  await page.fill('#q', 'notes');
  await page.waitForFunction(() => document.querySelector('#count').textContent === '1 found');
  await page.evaluate(() => { const q = document.getElementById('q'); q.setSelectionRange(q.value.length, q.value.length); });
  await page.keyboard.press('Control+C');
  await page.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await page.textContent('#toast'), 'Path copied');

  // Enter on a hit whose file has gone: the error toast, in red.
  rmSync(join(home, 'notes.txt'));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('toast').classList.contains('bad'));
  assert.equal(await page.textContent('#toast'), 'That file has moved or been deleted. Updating the list…');

  // ↓ moves the selection, kept within the hits.
  await page.fill('#q', 'o');
  await page.waitForFunction(() => document.querySelectorAll('#list .hit').length >= 2);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const rows = await page.$$eval('#list .hit', (rs) => rs.map((r) => r.classList.contains('sel')));
  assert.equal(rows.lastIndexOf(true), rows.length - 1);
  assert.equal(rows.filter(Boolean).length, 1);

  await page.fill('#q', 'zzzz qqq');
  await page.waitForFunction(() => document.querySelector('#list .empty'));
  assert.equal(await page.textContent('#list .empty'), 'Nothing matches "zzzz qqq".');
  assert.equal(await page.textContent('#count'), '0 found');

  // Escape empties the box and shows the recent files again.
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#q'), '');
  await page.waitForFunction(() => document.querySelector('#heading').textContent === 'Recent files' && document.querySelector('#list .hit'));
  if (program.screens) await page.screenshot({ path: join(program.screens, 'search-page.png') });
  // The gone file's refusal is the one failed request.
  assert.deepEqual(trouble.filter((t) => !t.startsWith('422 ') && !t.includes('status of 422')), []);
  await context.close();
});

test('a press on a hit that moves becomes a drag out; one that stays put opens the hit', async () => {
  const home = await indexed(['Documents/drag-me.pdf']);
  const { page, context, trouble } = await openPage('search.html', { viewport: { width: 780, height: 560 } });
  const asked = [];
  for (const command of ['search_drag', 'search_do']) {
    await page.route(`**/ipc/${command}`, (route) => {
      asked.push([command, JSON.parse(route.request().postData())]);
      route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
    });
  }
  await page.fill('#q', 'drag-me');
  await page.waitForFunction(() => document.querySelector('#count').textContent === '1 found');
  const box = await (await page.$('#list .hit')).boundingBox();
  const [x, y] = [box.x + 40, box.y + box.height / 2];
  const path = join(home, 'Documents', 'drag-me.pdf');
  const cases = [
    [0, ['search_do', { action: 'open', path }]],
    [3, ['search_do', { action: 'open', path }]],
    [12, ['search_drag', { path }]],
    [0, ['search_do', { action: 'open', path }]],
  ];
  for (const [moved, want] of cases) {
    const before = asked.length;
    await pressMoving(page, [x, y], moved);
    assert.deepEqual(asked.slice(before), [want], `moved ${moved} px`);
  }
  assert.deepEqual(trouble, []);
  await context.close();
});
