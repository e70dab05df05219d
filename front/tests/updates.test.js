import { test } from 'node:test';
import assert from 'node:assert/strict';
import { agoText, updateView } from '../src/main/updates.js';

const now = 1_800_000_000;
const date = (d) => `date ${d.toISOString().slice(0, 10)}`;

test('agoText counts minutes and hours, then gives the date', () => {
  const cases = [[0, 'just now'], [89, 'just now'], [90, '1 min ago'], [100, '1 min ago'], [3599, '59 min ago'],
    [3600, '1 h ago'], [86399, '23 h ago'], [2 * 86400, 'date 2027-01-13']];
  for (const [back, text] of cases) assert.equal(agoText(now - back, now, date), text, `${back} s back`);
});

test('updateView: the first case that holds gives the line; the buttons and the bar follow ready and checking', () => {
  const base = { current: '0.2.53', checking: false, ready: null, notes: null, checkedAt: 0, error: null };
  const cases = [
    [{}, false, { line: 'You have version 0.2.53.', install: false, check: true, about: true, bar: false, barText: '' }],
    [{ ready: '0.2.54' }, false, { line: 'Version 0.2.54 is ready (you have 0.2.53).', install: true, check: false, about: true, bar: true,
      barText: 'A new version of Ostrolune (0.2.54) is ready. It takes a few seconds.' }],
    [{ ready: '0.2.54' }, true, { line: 'Version 0.2.54 is ready (you have 0.2.53).', install: true, check: false, about: true, bar: false,
      barText: 'A new version of Ostrolune (0.2.54) is ready. It takes a few seconds.' }],
    [{ checking: true, error: 'Old error' }, false, { line: 'Checking for updates\u2026', install: false, check: false, about: true, bar: false, barText: '' }],
    [{ error: "Couldn't check for updates. Are you online?", checkedAt: now - 5 }, false,
      { line: "Couldn't check for updates. Are you online?", install: false, check: true, about: true, bar: false, barText: '' }],
    [{ checkedAt: now - 100 }, false,
      { line: 'You have the newest version, 0.2.53. Checked 1 min ago.', install: false, check: true, about: true, bar: false, barText: '' }],
  ];
  for (const [change, dismissed, view] of cases) {
    assert.deepEqual(updateView({ ...base, ...change }, dismissed, now, date), view, JSON.stringify(change));
  }
});

test('updateView without a feed: the system\'s packages bring updates and there is no check', () => {
  const base = { current: '0.2.53', checking: false, ready: null, notes: null, checkedAt: 0, error: null, feed: false };
  const words = 'Updates come with your distribution\'s packages.';
  const cases = [
    [{}, { line: "You have version 0.2.53. Updates come with your distribution's packages.", install: false, check: false,
      about: false, bar: false, barText: '' }],
    // The error of a failed check never stands in for the sentence.
    [{ error: "Couldn't check for updates. Are you online?", checkedAt: now - 5 },
      { line: "You have version 0.2.53. Updates come with your distribution's packages.", install: false, check: false,
        about: false, bar: false, barText: '' }],
  ];
  for (const [change, view] of cases) {
    assert.deepEqual(updateView({ ...base, ...change }, false, now, date, words), view, JSON.stringify(change));
  }
  // An older program's status without the field keeps its own feed.
  assert.equal(updateView({ ...base, feed: undefined }, false, now, date, words).check, true);
});
