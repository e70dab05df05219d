import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chipList, groupRows, resultLine, converterPictures, converterOptions, convertSummary, activityGroup, kMaxChips,
} from '../src/main/home.js';

test('chipList', () => {
  const ten = Array.from({ length: 10 }, (_, i) => `/p/f${i}.png`);
  const cases = [
    [[], 0, null],
    [['/a/b.png'], 1, null],
    [ten.slice(0, 8), 8, null],
    [ten.slice(0, 9), 8, '+ 1 more'],
    [ten, 8, '+ 2 more'],
  ];
  for (const [paths, shown, more] of cases) {
    const got = chipList(paths);
    assert.equal(got.chips.length, shown, String(paths.length));
    assert.equal(got.more, more, String(paths.length));
  }
  assert.equal(kMaxChips, 8);
  assert.deepEqual(chipList(['C:\\Users\\me\\Scan.PDF', '/m/song.flac', '/x/notes']).chips, [
    { path: 'C:\\Users\\me\\Scan.PDF', name: 'Scan.PDF', kind: 'pdf', colour: 'var(--pdf)' },
    { path: '/m/song.flac', name: 'song.flac', kind: 'sound', colour: 'var(--sound)' },
    { path: '/x/notes', name: 'notes', kind: 'text', colour: 'var(--text-c)' },
  ]);
});

const leaf = (id, label) => ({ id, label, hint: `${label} hint`, children: [] });
const group = (label, children) => ({ id: '', label, hint: '', children });

test('groupRows: sub-groups first, then the leaves as one row', () => {
  const video = group('Video', [
    group('Convert', [leaf('vid:mp4', 'MP4')]),
    group('Crop', [leaf('vid:crop1', 'Square')]),
    leaf('vid:trim', 'Trim'),
    leaf('vid:still', 'Still'),
    group('Rotate', [leaf('vid:rot90', 'Right')]),
    leaf('vid:mute', 'Mute'),
  ]);
  const cases = [
    [video, [['Convert', ['MP4']], ['Crop', ['Square']], ['Rotate', ['Right']], ['Also', ['Trim', 'Still', 'Mute']]], false],
    [group('Actions', [leaf('a', 'Copy path'), leaf('b', 'Zip')]), [['', ['Copy path', 'Zip']]], false],
    [group('Convert', [group('Image', [leaf('fmt:png', 'PNG')])]), [['Image', ['PNG']]], true],
    [group('Tools', []), [], false],
  ];
  for (const [g, rows, custom] of cases) {
    const got = groupRows(g);
    assert.deepEqual(got.rows.map((r) => [r.label, r.options.map((o) => o.label)]), rows, g.label);
    assert.equal(got.custom, custom, g.label);
  }
});

test('resultLine marks success and failure', () => {
  assert.equal(resultLine(true, 'Made 1 web page.'), '✓ Made 1 web page.');
  assert.equal(resultLine(false, 'Unknown option'), '⚠️ Unknown option');
});

test('converterPictures keeps the twelve picture kinds only', () => {
  const paths = ['/a/x.PNG', '/a/y.tga', '/a/z.heic', '/a/doc.pdf', '/a/png', '/a/w.jpeg'];
  assert.deepEqual(converterPictures(paths), ['/a/x.PNG', '/a/z.heic', '/a/w.jpeg']);
});

test('converterOptions', () => {
  const cases = [
    [['png', '', '85'], { format: 'png', maxWidth: null, quality: 85 }],
    [['jpg', '  ', '40'], { format: 'jpg', maxWidth: null, quality: 40 }],
    [['webp', '800', '100'], { format: 'webp', maxWidth: 800, quality: 100 }],
    [['ico', '0', '1'], { format: 'ico', maxWidth: 0, quality: 1 }],
  ];
  for (const [args, want] of cases) assert.deepEqual(converterOptions(...args), want, JSON.stringify(args));
});

test('convertSummary', () => {
  const ok = (i) => ({ input: `/p/${i}.png`, output: `/p/${i}.jpg`, error: null, bytesBefore: 9, bytesAfter: 5 });
  const bad = (e) => ({ input: '/p/x.png', output: null, error: e, bytesBefore: 0, bytesAfter: 0 });
  const cases = [
    [[], 'Converted 0 pictures.', false, []],
    [[ok(1)], 'Converted 1 picture.', false, ['/p/1.jpg']],
    [[ok(1), bad('Not a picture'), ok(2)], 'Converted 2 pictures, 1 failed (Not a picture).', false, ['/p/1.jpg', '/p/2.jpg']],
    [[bad('first'), bad('second'), bad('third')], 'Converted 0 pictures, 3 failed (first).', true, []],
    [[bad('only')], 'Converted 0 pictures, 1 failed (only).', true, []],
  ];
  for (const [results, text, isBad, created] of cases) {
    assert.deepEqual(convertSummary(results), { text, bad: isBad, created }, text);
  }
});

test('activityGroup is the title up to the first arrow', () => {
  const cases = [['Video → Trim', 'Video'], ['Convert → Image → PNG', 'Convert'], ['Copied', 'Copied'], ['', '']];
  for (const [title, want] of cases) assert.equal(activityGroup(title), want, title);
});
