import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tallyView, tallyDuration, tallyFrame, formatCount } from '../src/main/home-savings.js';

test('tallyView', () => {
  const cases = [
    [{ clicks: 0, today: 0, uses: 0, byKind: {}, since: 1 },
      { clicks: 0, today: '0', sub: 'Your first shortcut starts the count.', kinds: [], empty: true }],
    [{ clicks: 10, today: 10, uses: 1, byKind: { wheel: 1 } },
      { clicks: 10, today: '+10', sub: 'Over 1 shortcut.', kinds: [['wheel', '1', 'file changed']], empty: false }],
    [{ clicks: 12345, today: 0, uses: 1234, byKind: { share: 3, other: 9 } },
      { clicks: 12345, today: '0', sub: 'Over 1,234 shortcuts.', kinds: [['share', '3', 'sent']], empty: false }],
    [{ clicks: 60, today: 4500, uses: 8, byKind: { share: 1, search: 2, paste: 3, wheel: 1, shortcut: 1, x: 0 } },
      { clicks: 60, today: '+4,500', sub: 'Over 8 shortcuts.',
        kinds: [['wheel', '1', 'file changed'], ['paste', '3', 'pastes'], ['search', '2', 'files found'],
          ['shortcut', '1', 'your key'], ['share', '1', 'sent']], empty: false }],
    // The count and its noun agree, for one use and for many.
    [{ clicks: 90, uses: 9, byKind: { wheel: 2, paste: 1, search: 1, shortcut: 4, share: 1 } },
      { clicks: 90, today: '0', sub: 'Over 9 shortcuts.',
        kinds: [['wheel', '2', 'files changed'], ['paste', '1', 'paste'], ['search', '1', 'file found'],
          ['shortcut', '4', 'your keys'], ['share', '1', 'sent']], empty: false }],
    [{ clicks: 3, uses: 1, byKind: { paste: 0 } },
      { clicks: 3, today: '0', sub: 'Over 1 shortcut.', kinds: [], empty: false }],
  ];
  for (const [totals, want] of cases) {
    const got = tallyView(totals, 'en-US');
    assert.deepEqual({ ...got, kinds: got.kinds.map((k) => [k.kind, k.count, k.caption]) }, want, JSON.stringify(totals));
  }
  assert.equal(tallyView({ uses: 1, byKind: { search: 1 } }, 'en-US').kinds[0].colour, 'var(--zip)');
  assert.equal(formatCount(1234567, 'de-DE'), '1.234.567');
});

test('tallyDuration grows 8 ms a click from 300 ms up to 1200 ms', () => {
  const cases = [[0, 1, 308], [0, 10, 380], [100, 110, 380], [0, 112, 1196], [0, 113, 1200], [0, 100000, 1200],
    // A smaller total (a late answer) moves by the size of the change, never below 300 ms.
    [110, 100, 380], [5000, 0, 1200]];
  for (const [from, to, ms] of cases) assert.equal(tallyDuration(from, to), ms, `${from}→${to}`);
});

test('tallyFrame eases out and stays between the two counts', () => {
  const cases = [[0, 100, 0, 0], [0, 100, 0.5, 88], [0, 100, 1, 100], [0, 100, 2, 100], [0, 100, -0.5, 0],
    [100, 0, 0.5, 13], [100, 0, 1, 0], [7, 7, 0.3, 7], [0, 10, Number.NaN, 10]];
  for (const [from, to, s, want] of cases) assert.equal(tallyFrame(from, to, s), want, `${from}→${to} at ${s}`);
  // Every frame of a run lies between the ends and never goes back.
  let last = -1;
  for (let s = 0; s <= 1; s += 0.01) {
    const v = tallyFrame(20, 1020, s);
    assert.ok(v >= last && v >= 20 && v <= 1020, String(s));
    last = v;
  }
});
