import { test } from 'node:test';
import assert from 'node:assert/strict';
import { kindOfPath, kindColour, groupColour } from '../src/shared/filetypes.js';

test('kindOfPath sorts names into kinds', () => {
  const cases = [
    ['Holiday.JPG', 'photo'], ['scan.heic', 'photo'], ['a.b.png', 'photo'],
    ['report.PDF', 'pdf'],
    ['clip.mkv', 'video'], ['x.M4V', 'video'],
    ['song.opus', 'sound'], ['voice.wma', 'sound'],
    ['backup.7z', 'zip'], ['old.RAR', 'zip'],
    ['README', 'text'], ['archive.tar.gz', 'text'], ['notes.txt', 'text'], ['pic.tga', 'text'],
    ['C:\\my.folder\\file', 'text'], ['/home/u/v1.2/png', 'text'], ['', 'text'], ['png', 'photo'],
    ['trailing.', 'text'],
  ];
  for (const [name, kind] of cases) assert.equal(kindOfPath(name), kind, name);
});

test('kindColour and groupColour', () => {
  assert.equal(kindColour('sound'), 'var(--sound)');
  assert.equal(kindColour('text'), 'var(--text-c)');
  assert.equal(kindColour('photo'), 'var(--photo)');
  const groups = [
    ['Convert', 'var(--photo)'], ['Tools', 'var(--text-c)'], ['PDF', 'var(--pdf)'], ['Video', 'var(--video)'],
    ['Audio', 'var(--sound)'], ['Organize', 'var(--zip)'], ['Document', 'var(--text-c)'], ['Office', 'var(--pdf)'],
    ['Clipboard', '#b4c2bc'], ['convert', '#b4c2bc'], ['toString', '#b4c2bc'], ['', '#b4c2bc'],
  ];
  for (const [label, colour] of groups) assert.equal(groupColour(label), colour, label);
});
