import { test } from 'node:test';
import assert from 'node:assert/strict';
import { modifiedAgo, hitSize, markRanges, tileText, countText, statusText, emptyText, queryWords } from '../src/search/logic.js';

const now = 1_700_000_000_000;
const s = now / 1000;

test('ages', () => {
  const cases = [[s, '1 min ago'], [s - 59 * 60, '59 min ago'], [s - 3600, '1 h ago'], [s - 86399, '23 h ago'],
    [s - 86400, 'yesterday'], [s - 29 * 86400, '29 days ago'], [s + 500, '1 min ago']];
  for (const [t, want] of cases) assert.equal(modifiedAgo(t, now), want, String(t));
  assert.match(modifiedAgo(s - 40 * 86400, now, 'en-GB'), /^\d+ \w+ 2023$/);
});

test('sizes', () => {
  const cases = [[0, '1 KB'], [1499, '1 KB'], [1500, '2 KB'], [1e6, '1000 KB'], [1e6 + 1, '1.0 MB'], [2.55e9, '2.5 GB']];
  for (const [b, want] of cases) assert.equal(hitSize(b), want, String(b));
});

test('marks', () => {
  assert.deepEqual(markRanges('report.pdf', queryWords('rep report')), [[0, 3]]);
  assert.deepEqual(markRanges('Budget-2024.xlsx', queryWords('2024 budget')), [[0, 6], [7, 11]]);
  assert.deepEqual(markRanges('report.pdf', queryWords('.pdf')), []);
});

test('tiles', () => {
  for (const [name, want] of [['README', ''], ['archive.tar.gz', 'GZ'], ['photo.jpeg', 'JPEG'], ['clip.webmx', 'WEBM']]) {
    assert.equal(tileText(name), want, name);
  }
});

test('count, status and empty texts', () => {
  assert.equal(countText('  ', 5), '');
  assert.equal(countText('a', 60), '60+ found');
  assert.equal(countText('a', 3), '3 found');
  assert.equal(statusText({ total: 0, building: true, builtAt: 0 }), 'Making the list of your files… (just the first time)');
  assert.equal(statusText({ total: 0, building: false, builtAt: 0 }), '');
  assert.equal(statusText({ total: 1234, building: true, builtAt: 5 }, now, 'en-US'), '1,234 files · updating…');
  assert.equal(statusText({ total: 2, building: false, builtAt: s - 7200 }, now, 'en-US'), '2 files · updated 2 h ago');
  assert.equal(emptyText({ total: 0 }, 'x'), 'Getting your files ready. This takes a moment the first time.');
  assert.equal(emptyText({ total: 3 }, ' plan  '), 'Nothing matches "plan".');
});
