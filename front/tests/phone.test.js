import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  isIos, deviceName, batchId, sizeText, itemColour, hasPreview, openableLink, textWhat, filesWhat,
  sendingProgress, uploadFailure, inboxKey, uploadQuery, getAddress, returnAddress, pushPageAddress, shortcutAddress,
} from '../src/phone/logic.js';

test('device names from the user agent', () => {
  const cases = [
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15', false, 'iPhone'],
    ['Mozilla/5.0 (iPad; CPU OS 17_4 like Mac OS X)', false, 'iPad'],
    // An iPad asking for the desktop site calls itself a Mac.
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', true, 'iPad'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', false, 'Mac'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8 Pro) AppleWebKit/537.36', false, 'Pixel 8 Pro'],
    ['Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 Chrome/120.0 Mobile', false, 'Android phone'],
    ['Mozilla/5.0 (Linux; Android 13; wv) AppleWebKit/537.36', false, 'Android phone'],
    ['Mozilla/5.0 (Linux; Android 12.1; SM-G991B Build/SP1A) AppleWebKit', false, 'SM-G991B Build/SP1A'],
    [`Mozilla/5.0 (Linux; Android 9; ${'X'.repeat(50)})`, false, 'X'.repeat(40)],
    ['Mozilla/5.0 (Android; Mobile; rv:120.0) Gecko Firefox/120.0', false, 'Android phone'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', false, 'Windows PC'],
    ['curl/8.5', false, 'Phone'],
  ];
  for (const [ua, ios, want] of cases) assert.equal(deviceName(ua, ios), want, ua);
  assert.equal(isIos('Mozilla/5.0 (Macintosh)', 'MacIntel', 5), true);
  assert.equal(isIos('Mozilla/5.0 (Macintosh)', 'MacIntel', 1), false);
  assert.equal(isIos('Mozilla/5.0 (iPod touch)', '', 0), true);
});

test('batch ids are up to ten base-36 digits of the fraction', () => {
  assert.equal(batchId(() => 0.5), 'i');
  const id = batchId(() => 0.123456789123);
  assert.match(id, /^[0-9a-z]{10}$/);
  assert.equal(id, (0.123456789123).toString(36).slice(2, 12));
  assert.equal(batchId(() => 0), '');
});

test('sizes', () => {
  const cases = [[0, '1 KB'], [300, '1 KB'], [1499, '1 KB'], [1500, '2 KB'], [1_000_000, '1000 KB'],
    [1_000_001, '1.0 MB'], [2_500_000, '2.5 MB'], [1_234_567_890, '1234.6 MB']];
  for (const [b, want] of cases) assert.equal(sizeText(b), want, String(b));
});

test('outbox colours and previews', () => {
  const cases = [['a.jpg', '#2fcf7f'], ['photo.HEIC', '#2fcf7f'], ['scan.Pdf', '#ff6a4d'], ['clip.webm', '#8b7cf6'],
    ['song.flac', '#ffc79a'], ['all.7z', '#ffd84a'], ['notes.txt', '#22b3c4'], ['README', '#22b3c4'], ['x.tar.gz', '#22b3c4'],
    // The same kinds as the PC's pages.
    ['icon.ico', '#2fcf7f'], ['shot.heif', '#2fcf7f'], ['pic.AVIF', '#2fcf7f'], ['talk.opus', '#ffc79a'], ['old.wmv', '#8b7cf6'], ['png', '#22b3c4']];
  for (const [name, want] of cases) assert.equal(itemColour({ kind: 'file', name }), want, name);
  assert.equal(itemColour({ kind: 'text', text: 'a.pdf' }), '#22b3c4');
  const previews = [['a.JPG', true], ['b.jpeg', true], ['c.webp', true], ['photo.HEIC', false], ['d.tif', false], ['png', false]];
  for (const [name, want] of previews) assert.equal(hasPreview(name), want, name);
});

test('links in texts', () => {
  const cases = [['https://example.org/a?b=1', 'https://example.org/a?b=1'], ['  http://x.y/  \n', 'http://x.y/'],
    ['https://a.org https://b.org', null], ['see https://a.org', null], ['ftp://a.org', null], ['https://', null]];
  for (const [text, want] of cases) assert.equal(openableLink(text), want, text);
  assert.equal(textWhat('   https://example.org'), 'the link');
  assert.equal(textWhat('http://x then more'), 'the link');
  assert.equal(textWhat('look: https://example.org'), 'the text');
  assert.equal(filesWhat(1), '1 file');
  assert.equal(filesWhat(3), '3 files');
});

test('send progress counts the finished files and the current part', () => {
  assert.deepEqual(sendingProgress(0, 3, 0, 3_000_000), { title: 'Sending 1 of 3…', line: '1 KB of 3.0 MB', fraction: 0 });
  assert.deepEqual(sendingProgress(2, 3, 2_500_000, 3_000_000), { title: 'Sending 3 of 3…', line: '2.5 MB of 3.0 MB', fraction: 2_500_000 / 3_000_000 });
  // Empty files only: the bar is full rather than NaN.
  assert.equal(sendingProgress(0, 1, 0, 0).fraction, 1);
  const answers = [[200, '', null], [299, 'x', null], [300, '', 'Failed'], [409, 'That batch is closed.', 'That batch is closed.'], [500, '', 'Failed']];
  for (const [status, body, want] of answers) assert.equal(uploadFailure(status, body), want, String(status));
});

test('addresses the page builds', () => {
  assert.equal(uploadQuery('abc', 3, 'my photo&1.jpg'), '/api/send?batch=abc&total=3&name=my%20photo%261.jpg');
  assert.equal(uploadQuery('abc', 1, ''), '/api/send?batch=abc&total=1&name=');
  assert.equal(getAddress('7', 'f00', true), '/api/get?id=7&token=f00&view=1');
  assert.equal(getAddress('7', 'f00', false), '/api/get?id=7&token=f00');
  const back = returnAddress('http://192.168.1.5:47613', 'ab/cd');
  assert.equal(back, 'http://192.168.1.5:47613/api/push-register?token=ab%2Fcd');
  assert.equal(pushPageAddress('https://p.example', 'BK-y_', back),
    `https://p.example/phone/?k=BK-y_&back=${encodeURIComponent(back)}`);
  assert.equal(shortcutAddress('http://10.0.0.2:47613', 'ff00'), 'http://10.0.0.2:47613/api/send?token=ff00');
});

test('the inbox is redrawn when its ids or their order change', () => {
  const a = [{ id: '1' }, { id: '2' }];
  assert.equal(inboxKey(a), '1,2');
  assert.notEqual(inboxKey([...a].reverse()), inboxKey(a));
  assert.equal(inboxKey([]), '');
});
