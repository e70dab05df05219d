import { test } from 'node:test';
import assert from 'node:assert/strict';
import { textNotes, firstLine, insertFill } from '../src/main/notes.js';

test('only text notes are listed, by name in the locale order', () => {
  const items = [
    { id: 1, kind: 'text', name: 'zebra', text: 'z' },
    { id: 2, kind: 'image', name: 'Picture' },
    { id: 3, kind: 'text', name: 'Émile', text: 'e' },
    { id: 4, kind: 'file', name: 'a.pdf', path: '/a.pdf' },
    { id: 5, kind: 'text', name: 'apple', text: 'a' },
  ];
  assert.deepEqual(textNotes(items, 'en').map((n) => n.id), [5, 3, 1]);
  assert.deepEqual(textNotes([]), []);
});

test('the first line ends at either line break', () => {
  for (const [text, want] of [['one\r\ntwo', 'one'], ['one\ntwo\r\n', 'one'], ['single', 'single'], ['\nlater', ''],
    ['a\rb', 'a\rb']]) {
    assert.equal(firstLine(text), want, JSON.stringify(text));
  }
});

test('a fill-in replaces the selection and the caret follows it', () => {
  assert.deepEqual(insertFill('Dear X,', 5, 6, '{clipboard}'), { value: 'Dear {clipboard},', caret: 16 });
  assert.deepEqual(insertFill('ab', 1, 1, '{isodate}'), { value: 'a{isodate}b', caret: 10 });
  assert.deepEqual(insertFill('', 0, 0, '{date}'), { value: '{date}', caret: 6 });
});
