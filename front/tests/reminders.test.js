import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dueText, dueCount, fieldValue, quickTimes, dueFromField } from '../src/gallery/reminders-logic.js';

// 14:00 local time on a fixed day.
const base = new Date(2025, 2, 5, 14, 0, 0);
const now = base.getTime() / 1000;

test('relative due texts', () => {
  const cases = [
    [30, 'in 1 min'], [-20, 'due now'], [0, 'due now'], [-90 * 60, 'due 2 h ago'], [-59 * 60, 'due 59 min ago'],
    [-60 * 60, 'due 1 h ago'], [59 * 60, 'in 59 min'], [3 * 3600, 'today'],
    [(new Date(2025, 2, 6, 9, 0).getTime() / 1000) - now, 'tomorrow'],
  ];
  for (const [offset, text] of cases) assert.equal(dueText(now + offset, now), text, String(offset));
  const later = new Date(2025, 2, 9, 9, 0).getTime() / 1000;
  assert.equal(dueText(later, now), new Date(later * 1000).toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' }));
});

test('the due count, the field form and the quick times', () => {
  assert.equal(dueCount([{ due: now - 1 }, { due: now }, { due: now + 1 }], now), 2);
  assert.equal(dueCount([], now), 0);
  assert.equal(fieldValue(new Date(2025, 0, 2, 3, 4, 59)), '2025-01-02T03:04');
  assert.deepEqual(quickTimes(base).map(([label, at]) => [label, fieldValue(at)]), [
    ['10 min', '2025-03-05T14:10'], ['1 hour', '2025-03-05T15:00'], ['3 hours', '2025-03-05T17:00'],
    ['Tomorrow 9am', '2025-03-06T09:00'],
  ]);
  assert.equal(dueFromField(''), 0);
  assert.equal(dueFromField('2025-03-05T14:10'), now + 600);
});
