import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyOptions, limitOptions, excludedLines, settingsRecord, toolsStatus } from '../src/main/settings.js';

test('keyOptions offers a stored key that is not among the choices', () => {
  const pairs = [['alt+q', 'Alt + Q'], ['alt+Backquote', 'Alt + ` (left of 1)']];
  const cases = [
    ['alt+q', pairs],
    ['alt+Backquote', pairs],
    ['ctrl+alt+F9', [...pairs, ['ctrl+alt+F9', 'ctrl+alt+F9']]],
    [undefined, [...pairs, ['', '']]],
  ];
  for (const [stored, want] of cases) assert.deepEqual(keyOptions(pairs, stored), want, String(stored));
  assert.deepEqual(keyOptions(null, 'alt+z'), [['alt+z', 'alt+z']]);
});

test('limitOptions adds the stored limit once', () => {
  const four = ['100', '300', '1000', '3000'];
  assert.deepEqual(limitOptions(four, 300), four);
  assert.deepEqual(limitOptions(four, 500), [...four, '500']);
  assert.deepEqual(limitOptions([...four, '500'], 500), [...four, '500']);
});

test('excludedLines splits at every line break and keeps lines as typed', () => {
  const cases = [['', ['']], ['KeePass\r\nchrome.exe', ['KeePass', 'chrome.exe']], ['a\n\n b \n', ['a', '', ' b ', '']],
    ['one\rtwo', ['one\rtwo']]];
  for (const [text, want] of cases) assert.deepEqual(excludedLines(text), want, JSON.stringify(text));
});

test('settingsRecord', () => {
  const folders = ['/mnt/disk'];
  const got = settingsRecord({ wheelKey: 'alt+q', galleryKey: 'alt+v', searchKey: 'alt+Space', searchFolders: folders,
    recordClipboard: true, saveCopies: false, showWindowOnStart: true, historyLimit: '1000', excluded: 'a\nb' });
  assert.deepEqual(got, { wheelKey: 'alt+q', galleryKey: 'alt+v', recordClipboard: true, historyLimit: 1000,
    excludedApps: ['a', 'b'], showWindowOnStart: true, saveCopies: false, searchKey: 'alt+Space', searchFolders: ['/mnt/disk'] });
  assert.notEqual(got.searchFolders, folders);
});

test('toolsStatus', () => {
  assert.deepEqual(toolsStatus(true), { text: '✓ Ready', ok: true, download: false });
  assert.deepEqual(toolsStatus(false), { text: 'Not downloaded yet', ok: false, download: true });
  // Without a download address: the install sentence, and no download offered.
  assert.deepEqual(toolsStatus(false, false, 'Install FFmpeg.'), { text: 'Install FFmpeg.', ok: false, download: false });
  assert.deepEqual(toolsStatus(true, false, 'Install FFmpeg.'), { text: '✓ Ready', ok: true, download: false });
});
