import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shareRelativeTime, shareSize, cutText, waitingDetail, addPicked, qrImageAddress } from '../src/main/share-format.js';

test('relative times and sizes read as the tab shows them', () => {
  const now = 1_000_000;
  for (const [t, text] of [[now + 50, 'just now'], [now - 59, 'just now'], [now - 60, '1 min ago'], [now - 3600, '1 h ago'],
    [now - 90000, '1 d ago'], [now - 86400 * 3, '3 d ago']]) assert.equal(shareRelativeTime(t, now), text);
  for (const [n, text] of [[0, '1 KB'], [1499, '1 KB'], [1500, '2 KB'], [1000000, '1000 KB'], [1000001, '1.0 MB'], [2560000, '2.6 MB']]) {
    assert.equal(shareSize(n), text);
  }
});

test('texts are cut by characters and the waiting detail joins files and texts', () => {
  assert.equal(cutText('x'.repeat(70), 70), 'x'.repeat(70));
  assert.equal(cutText('x'.repeat(71), 70), `${'x'.repeat(70)}…`);
  assert.equal(cutText('é'.repeat(61), 60), `${'é'.repeat(60)}…`);
  assert.equal(waitingDetail({ files: [{ name: 'a.jpg', size: 2500000 }], texts: ['hi'] }), 'a.jpg (2.5 MB), "hi"');
  assert.equal(waitingDetail({ files: [{ name: 'a.jpg', size: 1 }, { name: 'b.jpg', size: 1, error: 'No space left on device' }], texts: [] }),
    'a.jpg (1 KB), b.jpg (1 KB), not saved: No space left on device');
  assert.deepEqual(addPicked(['a'], ['b', 'a', 'b']), ['a', 'b']);
  assert.equal(qrImageAddress(''), '');
  assert.equal(qrImageAddress('<svg a="1"/>'), 'data:image/svg+xml;charset=utf-8,%3Csvg%20a%3D%221%22%2F%3E');
});
