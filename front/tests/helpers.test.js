import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyCaptions, isOutsideLink, ideaMailto, placeholderAddress } from '../src/main/helpers.js';
import { relativeTime } from '../src/shared/relative-time.js';
import { fileName, extensionOf } from '../src/shared/paths.js';
import { pictureExtensions } from '../src/shared/filetypes.js';

test('relativeTime', () => {
  const now = 1_700_000_000;
  const cases = [
    [0, 'just now'], [59, 'just now'], [-500, 'just now'], [60, '1 min ago'], [3599, '59 min ago'],
    [3600, '1 h ago'], [86399, '23 h ago'], [86400, 'yesterday'], [172799, 'yesterday'],
    [172800, '2 days ago'], [86400 * 40, '40 days ago'],
  ];
  for (const [ago, text] of cases) assert.equal(relativeTime(now - ago, now), text, String(ago));
});

test('keyCaptions', () => {
  const answer = {
    settings: { wheelKey: 'Backquote', galleryKey: 'alt+KeyV', searchKey: 'ctrl+alt+Space' },
    wheelKeys: [['alt+KeyQ', 'Alt + Q'], ['Backquote', '` (left of 1)']],
    galleryKeys: [['alt+KeyV', 'Alt + V (gallery)']],
    searchKeys: [['ctrl+alt+Space', 'Ctrl + Alt + Space (both)']],
  };
  assert.deepEqual(keyCaptions(answer), { wheel: '`', gallery: 'Alt+V', search: 'Ctrl+Alt+Space(both)' });
  // A stored key without a matching pair shows as stored, blanks removed.
  assert.deepEqual(
    keyCaptions({ settings: { wheelKey: 'alt + KeyW', galleryKey: 'x) y (z', searchKey: 'F 5' } }),
    { wheel: 'alt+KeyW', gallery: 'x)y(z', search: 'F5' },
  );
});

test('path helpers', () => {
  assert.equal(fileName('C:\\Users\\me\\a.png'), 'a.png');
  assert.equal(fileName('/home/me/b.pdf'), 'b.pdf');
  assert.equal(fileName('plain'), 'plain');
  assert.equal(fileName('mixed/dir\\c.txt'), 'c.txt');
  assert.equal(extensionOf('A.JPG'), 'jpg');
  assert.equal(extensionOf('README'), 'readme');
  assert.equal(pictureExtensions.length, 12);
  assert.ok(!pictureExtensions.includes('tga'));
});

test('outside links are told by their scheme as written', () => {
  const cases = [['https://x.example', true], ['http://x', true], ['mailto:a@b', true], ['HTTPS://x', false],
    ['Mailto:a@b', false], ['tel:1', false], ['#top', false], ['javascript:x', false], [null, false], ['/index.html', false]];
  for (const [href, outside] of cases) assert.equal(isOutsideLink(href), outside, String(href));
});

test('ideaMailto encodes the body as a URI component', () => {
  assert.equal(
    ideaMailto('ideas@x.invalid', "A key for *this* & that's (it)!", 'Up to date'),
    "mailto:ideas@x.invalid?subject=Ostrolune%20idea&body=A%20key%20for%20*this*%20%26%20that's%20(it)!%0A%0A(Ostrolune%20Up%20to%20date)",
  );
  assert.equal(ideaMailto('a@b', 'é', ''), 'mailto:a@b?subject=Ostrolune%20idea&body=%C3%A9%0A%0A(Ostrolune%20)');
});

test('placeholderAddress: only a host under .invalid is a placeholder', () => {
  const cases = [['https://ostrolune.invalid/privacy', true], ['mailto:ideas@ostrolune.invalid', true], ['https://invalid', true],
    ['HTTPS://Example.INVALID:8080/x', true], ['https://ostrolune.example/privacy', false], ['mailto:ideas@example.org', false],
    ['https://invalid.example.org/', false], ['https://notinvalid/', false], ['', false], [null, false]];
  for (const [url, placeholder] of cases) assert.equal(placeholderAddress(url), placeholder, String(url));
});
