import { test } from 'node:test';
import assert from 'node:assert/strict';
import { timeText, keepApart, selection } from '../src/main/trim.js';

test('timeText writes minutes and seconds with one decimal', () => {
  for (const [s, text] of [[0, '0:00.0'], [5.3, '0:05.3'], [12.3, '0:12.3'], [59.96, '1:00.0'], [62, '1:02.0'], [750.5, '12:30.5']]) {
    assert.equal(timeText(s), text, String(s));
  }
});

test('keepApart stops the moving handle one step from the other', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  const start = keepApart(9, 8, true);
  assert.ok(near(start.s, 7.9) && start.e === 8 && start.moved === 'start');
  const end = keepApart(4, 3, false);
  assert.ok(end.s === 4 && near(end.e, 4.1) && end.moved === 'end');
  assert.deepEqual(keepApart(0.05, 0.1, true), { s: 0, e: 0.1, moved: 'start' });
  assert.deepEqual(keepApart(1, 5, true), { s: 1, e: 5, moved: null });
});

test('selection places the bar as fractions of the range, with 1 for an empty one', () => {
  assert.deepEqual(selection(2.5, 7.5, 10), { left: 0.25, width: 0.5 });
  assert.deepEqual(selection(0, 0.5, 0), { left: 0, width: 0.5 });
});
