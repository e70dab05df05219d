import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sliceOutline, labelLines, textPlaces, tint, sliceColour, hoverState, hubTexts, moreLine }
  from '../src/wheel/wheel-draw.js';
import { groupColour } from '../src/shared/filetypes.js';

test('a depth-1 slice at the top: its outline and its texts', () => {
  assert.equal(sliceOutline(50, 124, 0, 90),
    'M244.33 221.77 A124 124 0 0 1 395.67 221.77 Q405.53 230.22 396.34 239.42 L362.38 273.38 Q353.17 282.59 '
    + '342.44 275.32 A50 50 0 0 0 297.56 275.32 Q286.83 282.59 277.62 273.38 L243.66 239.42 Q234.47 230.22 244.33 221.77 Z');
  assert.deepEqual(textPlaces(50, 124, 0, 1), { lines: [{ x: 320, y: 230 }], hint: { x: 320, y: 245 } });
});

test('a lone slice of 360 degrees is a ring with one gap at the bottom', () => {
  const d = sliceOutline(50, 124, 0, 360);
  // The large-arc flag is set on both arcs, and the two edges meet near the bottom (y ~ 444).
  assert.match(d, /^M[\d.]+ 44\d\.\d\d A124 124 0 1 1 /);
  assert.match(d, / A50 50 0 1 0 /);
});

test('labels of several words longer than 8 characters take two lines', () => {
  assert.deepEqual(labelLines('Copy path'), ['Copy', 'path']);
  assert.deepEqual(labelLines('By date'), ['By date']);
  assert.deepEqual(labelLines('Duplicates'), ['Duplicates']);
  assert.deepEqual(labelLines('CSV → JSON'), ['CSV →', 'JSON']);
});

test('tint and the child palette', () => {
  assert.equal(tint('#2fcf7f', 0), 'rgb(47, 207, 127)');
  assert.equal(tint('#000000', 0.5), 'rgb(128, 128, 128)');
  assert.equal(tint('#fff', 0.5), 'rgb(255, 248, 128)');  // padded with 0: #fff000
  const values = { '--photo': '#2fcf7f', '--text-c': '#22b3c4', '--video': '#8b7cf6', '--zip': '#ffd84a',
    '--pdf': '#ff6a4d', '--sound': '#ffc79a' };
  const resolve = (v) => { const m = /^var\((--[\w-]+)\)$/.exec(v); return m ? values[m[1]] : v; };
  const at = (path, top) => sliceColour({ path }, top, groupColour, resolve);
  assert.equal(at([0], 'Convert'), '#2fcf7f');
  assert.equal(at([0, 0], 'Convert'), '#22b3c4');  // just after the group's own colour
  assert.equal(at([0, 1], 'Convert'), '#8b7cf6');
  assert.equal(at([0, 1, 4], 'Convert'), '#8b7cf6');  // a depth-3 slice has its parent's colour
  assert.equal(at([3, 0], 'Actions'), '#2fcf7f');  // neutral group: the palette from its start
  assert.equal(at([3], 'Actions'), '#b4c2bc');
});

test('hover classes and fills', () => {
  const c = '#2fcf7f';
  assert.deepEqual(hoverState({ path: [0] }, [], c), { hidden: false, preview: false, on: false, active: false, fill: tint(c, 0.12) });
  assert.equal(hoverState({ path: [0, 1] }, [], c).hidden, true);
  assert.deepEqual(hoverState({ path: [0, 1] }, [0], c), { hidden: false, preview: true, on: false, active: false, fill: tint(c, 0.62) });
  assert.equal(hoverState({ path: [1] }, [0], c).fill, tint(c, 0.55));
  assert.deepEqual(hoverState({ path: [0] }, [0, 1], c), { hidden: false, preview: false, on: true, active: false, fill: c });
  assert.deepEqual(hoverState({ path: [0, 1] }, [0, 1], c), { hidden: false, preview: false, on: false, active: true, fill: c });
  assert.equal(hoverState({ path: [0, 1, 0] }, [0, 1], c).preview, true);
  assert.equal(hoverState({ path: [0, 2, 0] }, [0, 1], c).hidden, true);
});

test('hub texts and the more line', () => {
  assert.deepEqual(hubTexts({ label: 'Copy path', leaf: true }, '3 files'), ['Copy', 'click to apply']);
  assert.deepEqual(hubTexts({ label: 'Convert', leaf: false }, '3 files'), ['Convert', 'move outwards']);
  assert.deepEqual(hubTexts(null, '3 files'), ['3 files', 'point at a slice']);
  assert.equal(moreLine(0), null);
  assert.equal(moreLine(1), '+ 1 more file gets the same change.');
  assert.equal(moreLine(4), '+ 4 more files get the same change.');
});
