import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sliceOutline, labelLines, textPlaces, tint, sliceColour, rootColours, hoverState, hubTexts, moreLine, hitTest }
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

test('the root colours are read once each, however many slices ask', () => {
  const values = { '--photo': ' #2fcf7f ', '--text-c': '#22b3c4', '--video': '#8b7cf6', '--zip': '#ffd84a',
    '--pdf': '#ff6a4d', '--sound': '#ffc79a' };
  const reads = [];
  const resolve = rootColours({ getPropertyValue: (name) => { reads.push(name); return values[name] ?? ''; } });
  const colours = [];
  for (let j = 0; j < 40; j++) colours.push(sliceColour({ path: [0, j % 7] }, 'Convert', groupColour, resolve));
  assert.equal(colours[0], '#22b3c4');
  assert.equal(colours[5], '#2fcf7f');  // (k + 1 + 5) mod 6 wraps round to the group's own colour
  assert.deepEqual([...reads].sort(), Object.keys(values).sort());
  assert.equal(resolve(' #b4c2bc '), '#b4c2bc');
  assert.equal(resolve('var(--missing)'), '');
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

// The page's own hit test gives the back end's answers (the cases of the back end's test).
test('the page hit test follows the back end rule', () => {
  const radii = { dead: 46, rings: [[50, 124], [130, 206], [212, 288]] };
  const at = (r, deg) => [r * Math.sin((deg * Math.PI) / 180), -r * Math.cos((deg * Math.PI) / 180)];
  // Three groups at 0, 120 and 240; group 1 has seven children fanned round 120; group 2 has
  // child 0 with two children of its own.
  const slices = [
    { path: [0], angle: 0, span: 120 }, { path: [1], angle: 120, span: 120 }, { path: [2], angle: 240, span: 120 },
  ];
  for (let j = 0; j < 7; j++) slices.push({ path: [1, j], angle: 120 + (j - 3) * (300 / 7), span: 300 / 7 });
  slices.push({ path: [2, 0], angle: 240, span: 46 }, { path: [2, 0, 0], angle: 223, span: 34 },
    { path: [2, 0, 1], angle: 257, span: 34 });
  const cases = [
    ['dead zone', [], 45.9, 0, []],
    ['ring 1 from 46', [], 46, 0, [0]],
    ['a tie goes to the lower index', [], 80, 60, [0]],
    ['just past the tie', [], 80, 61, [1]],
    ['near 360', [], 80, 359, [0]],
    ['ring 2 keeps the group chosen on ring 1', [1], 160, 350, [1, 0]],
    ['ring 2 at 124', [2], 124, 0, [2, 0]],
    ['ring 3 from 206, every level by angle', [], 206, 250, [2, 0, 1]],
    ['back in ring 1', [0, 3, 1], 80, 130, [1]],
    ['a leaf on ring 2 stops the path', [1], 400, 130, [1, 3]],
  ];
  for (const [what, previous, r, deg, want] of cases) {
    const [dx, dy] = at(r, deg);
    assert.deepEqual(hitTest(previous, dx, dy, slices, radii), want, what);
  }
  assert.deepEqual(hitTest([], 100, 0, [], radii), []);
});
