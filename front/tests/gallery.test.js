import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  nextView, friendlySource, fileIcon, fileName, sizeLabel, recentKind, filesCaption, pictureCaption,
  recentFoot, noteParts, filterEntries, emptyText, toggleStacked, pruneStack, stackLabel, transformChoices, keyAction,
  shownPath, searchText,
} from '../src/gallery/logic.js';
import { relativeTime } from '../src/shared/relative-time.js';

const text = (t) => ({ id: 1, kind: 'text', text: t, files: [], source: null, copiedAt: 0 });

test('recent cards: links, colours and plain text', () => {
  const cases = [
    ['www.example.com/a?b=1', 'link'],
    ['  https://x.org  ', 'link'],
    ['HTTP://X', 'link'],
    ['www.example.com and more', 'text'],
    ['https://', 'text'],
    ['ftp://x.org', 'text'],
    ['  #1a2B3c  ', 'color'],
    ['#abc', 'color'],
    ['#abcd', 'color'],
    ['#11223344', 'color'],
    ['#12345', 'text'],
    ['#1234567', 'text'],
    ['#ggg', 'text'],
    ['rgb(10, 20, 30)', 'color'],
    ['RGBA(10,20,30,0.5)', 'color'],
    ['rgb(10%, 20%, 30%)', 'color'],
    ['rgb(red)', 'text'],
    ['rgb(1,2,3) x', 'text'],
    ['hsl(120deg, 50%, 50%)', 'color'],
    ['hsla(120DEG 50% 50% / .5)', 'text'],  // "/" is not among the allowed characters
    ['hsl(120x, 1%, 1%)', 'text'],
    ['', 'text'],
  ];
  for (const [t, want] of cases) assert.equal(recentKind(text(t)), want, JSON.stringify(t));
  assert.equal(recentKind({ kind: 'image', text: '#fff' }), 'image');
  assert.equal(recentKind({ kind: 'files', files: ['/a'] }), 'files');
});

test('captions, icons, sizes and sources', () => {
  assert.equal(filesCaption(['/home/u/a.pdf', 'C:\\b.txt', '/c']), 'a.pdf + 2 more');
  assert.equal(filesCaption(['C:\\Users\\u\\b.txt']), 'b.txt');
  assert.equal(pictureCaption([640, 480]), 'Picture · 640×480');
  assert.equal(pictureCaption(null), 'Picture');
  assert.equal(fileName('/a/b/'), '');
  for (const [path, icon] of [['x.PDF', '📕'], ['a.md', '📝'], ['b.csv', '📊'], ['c.pptx', '📽️'], ['d.7z', '🗜️'],
    ['e.m4a', '🎵'], ['f.mkv', '🎬'], ['g.msi', '⚙️'], ['h.png', '📄'], ['README', '📄'], ['/dir.pdf/file', '📄']]) {
    assert.equal(fileIcon(path), icon, path);
  }
  for (const [bytes, want] of [[0, ''], [1, '1 KB'], [1499, '1 KB'], [1e6, '1000 KB'], [1e6 + 1, '1.0 MB'], [1e9, '1000.0 MB'],
    [2.55e9, '2.5 GB']]) {
    assert.equal(sizeLabel(bytes), want, String(bytes));
  }
  for (const [source, want] of [['chrome', 'Chrome'], ['WINWORD', 'Word'], ['ms-teams', 'Teams'], ['acrord32', 'Acrobat Reader'],
    ['gedit', 'gedit'], ['Ostrolune', 'Ostrolune'], [null, ''], ['', '']]) {
    assert.equal(friendlySource(source), want, String(source));
  }
});

test('a name that is not UTF-8 is kept as a file:// URI and shown repaired', () => {
  for (const [stored, shown] of [
    ['file:///home/u/caf%E9.txt', '/home/u/caf\uFFFD.txt'],
    ['file:///home/u/caf%C3%A9.txt', '/home/u/café.txt'],
    ['file:///a/100%25%20sure', '/a/100% sure'],
    ['/home/u/plain café.txt', '/home/u/plain café.txt'],
    ['', ''],
  ]) {
    assert.equal(shownPath(stored), shown, stored);
  }
  assert.equal(fileName('file:///home/u/caf%E9.txt'), 'caf\uFFFD.txt');
  assert.equal(filesCaption(['file:///x/%FF.pdf', '/b']), '\uFFFD.pdf + 1 more');
  assert.equal(fileIcon('file:///x/%FF.pdf'), '📕');
  assert.match(searchText('recent', { kind: 'files', files: ['file:///x/caf%E9.txt'] }), /caf\uFFFD\.txt/);
  assert.match(searchText('saved', { name: 'n', path: 'file:///x/caf%E9.txt' }), /\/x\/caf\uFFFD\.txt/);
});

test('ages and the foot line', () => {
  const now = 1_700_000_000;
  for (const [t, want] of [[now, 'just now'], [now - 59, 'just now'], [now - 60, '1 min ago'], [now - 3599, '59 min ago'],
    [now - 3600, '1 h ago'], [now - 86399, '23 h ago'], [now - 86400, 'yesterday'], [now - 2 * 86400, '2 days ago'],
    [now + 1000, 'just now']]) {
    assert.equal(relativeTime(t, now), want, String(now - t));
  }
  assert.equal(recentFoot({ source: 'firefox', copiedAt: now - 120 }, now), 'Firefox · 2 min ago');
  assert.equal(recentFoot({ source: null, copiedAt: now }, now), 'just now');
});

test('fill-ins of a note become chips', () => {
  assert.deepEqual(noteParts('Hi {weekday}, on {isodate}{time} {nope} {clipboard}'), [
    { text: 'Hi ' }, { fill: '{weekday}', label: 'weekday' }, { text: ', on ' }, { fill: '{isodate}', label: 'date' },
    { fill: '{time}', label: 'time' }, { text: ' {nope} ' }, { fill: '{clipboard}', label: 'last copied' },
  ]);
  assert.deepEqual(noteParts('{date}'), [{ fill: '{date}', label: 'date' }]);
  assert.deepEqual(noteParts(''), []);
});

test('search filters each view by its own text', () => {
  const saved = [{ id: 1, name: 'Home address', text: '1 Main St', kind: 'text' }, { id: 2, name: 'Scan', kind: 'file', path: '/docs/Tax.PDF' },
    { id: 3, name: 'Picture', kind: 'image' }];
  const clips = [{ id: 7, kind: 'text', text: 'Hello', source: 'winword' }, { id: 8, kind: 'files', files: ['/x/Report.txt'], source: null }];
  const ids = (view, items, q) => filterEntries(view, items, q).map((e) => e.id);
  assert.deepEqual(ids('saved', saved, ''), [1, 2, 3]);
  assert.deepEqual(ids('saved', saved, '  MAIN '), [1]);
  assert.deepEqual(ids('saved', saved, 'tax.pdf'), [2]);
  assert.deepEqual(ids('saved', saved, 'address 1'), [1], 'name and text are joined by a blank');
  assert.deepEqual(ids('recent', clips, 'word'), [7], 'the friendly source name is searched');
  assert.deepEqual(ids('recent', clips, 'winword'), [], 'the raw program name is not');
  assert.deepEqual(ids('recent', clips, 'report'), [8]);
  assert.deepEqual(ids('reminders', [{ id: 4, text: 'Call Bo' }], 'bo'), [4]);
  assert.deepEqual(filterEntries('recent', clips, '')[0], { view: 'recent', id: 7, item: clips[0] });
});

test('empty messages', () => {
  assert.equal(emptyText('recent', ' x '), 'Nothing matches.');
  assert.equal(emptyText('recent', '  '), 'Copy something and it shows up here.');
  assert.equal(emptyText('saved', ''), 'Nothing saved yet. Click + Note, drop files here, or keep something from Recent with ★.');
  assert.equal(emptyText('reminders', ''), 'No reminders. Click + Reminder (Ctrl+R) to add one.');
});

test('the paste stack keeps the order of adding and drops gone clips', () => {
  let stack = toggleStacked([], 5);
  stack = toggleStacked(stack, 3);
  assert.deepEqual(stack, [5, 3]);
  assert.deepEqual(toggleStacked(stack, 5), [3]);
  assert.deepEqual(pruneStack([5, 3, 9], [{ id: 3 }, { id: 5 }, { id: 1 }]), [5, 3]);
  assert.equal(stackLabel([5, 3]), '2 in stack · Start');
});

test('transform choices by clip', () => {
  const ids = (clip) => transformChoices(clip).map((c) => c.id);
  const plain = ['tidy', 'upper', 'lower', 'title', 'oneline'];
  assert.deepEqual(ids(text('hello')), [...plain, 'urlencode']);
  assert.deepEqual(ids(text(' {"a": [1, 2]} ')), ['json', 'jsonmin', ...plain, 'urlencode']);
  assert.deepEqual(ids(text('[1,2]')), ['json', 'jsonmin', ...plain, 'urlencode']);
  assert.deepEqual(ids(text('{not json')), [...plain, 'urlencode']);
  assert.deepEqual(ids(text('"a"')), [...plain, 'urlencode'], 'JSON that is not an object or list');
  assert.deepEqual(ids(text('b\r\na')), [...plain, 'sort', 'dedupe', 'urlencode']);
  assert.deepEqual(ids(text('one line\n')), [...plain, 'urlencode'], 'a line break only at the end is trimmed away');
  assert.deepEqual(ids(text('a%2Fb\nc')), [...plain, 'sort', 'dedupe', 'urldecode', 'urlencode']);
  assert.deepEqual(ids(text('100%')), [...plain, 'urlencode']);
  assert.deepEqual(ids({ kind: 'image' }), ['ocr', 'png', 'jpg', 'shrink', 'save']);
  assert.deepEqual(ids({ kind: 'files', files: ['/a'] }), ['paths', 'names']);
  const image = transformChoices({ kind: 'image' }, 'Pictures/Ostrolune');
  assert.deepEqual(image[4], { id: 'save', label: 'Save to Pictures', hint: 'Pictures/Ostrolune' });
  assert.deepEqual(transformChoices(text('x%20')).at(-2), { id: 'urldecode', label: 'Decode URL', hint: '%20 → space' });
  assert.equal(transformChoices(text('x'))[1].hint, null);
});

test('views cycle both ways', () => {
  assert.equal(nextView('saved', 1), 'recent');
  assert.equal(nextView('reminders', 1), 'saved');
  assert.equal(nextView('saved', -1), 'reminders');
});

test('keys: the first matching row wins', () => {
  const base = { ctrl: false, shift: false, inEditor: false, menuOpen: false, caretAtEnd: true, caretAtStart: true,
    searchSelection: false, pageSelection: false, searchEmpty: true, selectedView: 'recent', stackLength: 0 };
  const cases = [
    [{ key: 'Escape', inEditor: true }, 'editor-cancel', false],
    [{ key: 'Enter', ctrl: true, inEditor: true, stackLength: 2 }, 'editor-save', false],
    [{ key: 'Delete', inEditor: true }, null],
    [{ key: 'n', ctrl: true, inEditor: true }, null],
    [{ key: 'Escape', menuOpen: true }, 'menu', false],
    [{ key: 'Enter', menuOpen: true }, 'menu', false],
    [{ key: 'Escape' }, 'hide', false],
    [{ key: 'ArrowRight' }, 'next', true],
    [{ key: 'ArrowRight', caretAtEnd: false }, null],
    [{ key: 'ArrowLeft', caretAtStart: false }, null],
    [{ key: 'ArrowLeft', searchSelection: true }, null],
    [{ key: 'ArrowLeft' }, 'previous', true],
    [{ key: 'ArrowDown' }, 'menu-open', true],
    [{ key: 'ArrowDown', selectedView: 'saved' }, null],
    [{ key: 'Tab' }, 'view-next', true],
    [{ key: 'Tab', shift: true }, 'view-previous', true],
    [{ key: 'Enter', ctrl: true, stackLength: 1 }, 'stack-start', true],
    [{ key: 'Enter', ctrl: true }, null],
    [{ key: 'Enter', selectedView: 'reminders' }, 'reminder-edit', true],
    [{ key: 'Enter' }, 'choose', true],
    [{ key: 'Enter', selectedView: null }, 'choose', true],
    [{ key: '3', ctrl: true }, 'choose-2', true],
    [{ key: '0', ctrl: true }, null],
    [{ key: 'c', ctrl: true }, 'copy', true],
    [{ key: 'C', ctrl: true }, 'copy', true],
    [{ key: 'c', ctrl: true, pageSelection: true }, null],
    [{ key: 'c', ctrl: true, searchSelection: true }, null],
    [{ key: 'c', ctrl: true, selectedView: null }, null],
    [{ key: 'R', ctrl: true }, 'reminder-new', true],
    [{ key: 'n', ctrl: true }, 'note-new', true],
    [{ key: 'd', ctrl: true }, 'keep', true],
    [{ key: 'd', ctrl: true, selectedView: 'saved' }, null],
    [{ key: 's', ctrl: true }, 'stack-toggle', true],
    [{ key: 'S', ctrl: true, selectedView: 'saved' }, null],
    [{ key: 'Delete' }, 'remove', false],
    [{ key: 'Delete', searchEmpty: false }, null],
    [{ key: 'Delete', selectedView: null }, null],
    [{ key: 'x' }, null],
  ];
  for (const [over, action, prevent] of cases) {
    const got = keyAction({ ...base, ...over });
    const label = JSON.stringify(over);
    if (action === null) assert.equal(got, null, label);
    else assert.deepEqual(got, { action, prevent }, label);
  }
});
