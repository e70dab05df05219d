import { test } from 'node:test';
import assert from 'node:assert/strict';
import { roundedRectDistance, profile, glassMapPixels } from '../src/main/glass-maps.js';

test('roundedRectDistance: negative inside, 0 on the edge, outward directions', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  const mid = roundedRectDistance(0, 0, 150, 100, 22);
  assert.ok(near(mid.distance, -100));
  assert.deepEqual([mid.nx, mid.ny], [0, 0]);
  const right = roundedRectDistance(140, 0, 150, 100, 22);
  assert.ok(near(right.distance, -10));
  assert.deepEqual([right.nx, right.ny], [1, 0]);
  const top = roundedRectDistance(0, -100, 150, 100, 22);
  assert.ok(near(top.distance, 0));
  assert.deepEqual([top.nx, top.ny], [0, -1]);
  const corner = roundedRectDistance(150, 100, 150, 100, 22);
  assert.ok(near(corner.distance, Math.hypot(22, 22) - 22));
  assert.ok(near(corner.nx, Math.SQRT1_2) && near(corner.ny, Math.SQRT1_2));
});

test('profile runs from 0 to 1', () => {
  assert.equal(profile(0), 0);
  assert.equal(profile(1), 1);
  assert.ok(profile(0.5) < 0.5);
});

test('a 300 x 200 panel gets 150 x 100 maps, neutral farther than the bezel inside, shifted outwards at the edge', () => {
  const p = glassMapPixels(300, 200, 22);
  assert.deepEqual([p.width, p.height], [150, 100]);
  const px = (bytes, i, j) => [...bytes.slice((j * p.width + i) * 4, (j * p.width + i) * 4 + 4)];
  assert.deepEqual(px(p.map, 75, 50), [128, 128, 128, 255]);
  assert.deepEqual(px(p.map, 30, 30), [128, 128, 128, 255]);
  const leftEdge = px(p.map, 0, 50);  // 1 px inside the left edge: pushed left (red below 128)
  assert.ok(leftEdge[0] < 128 && leftEdge[1] === 128, String(leftEdge));
  // The right and top edges face the light and are lit more than the left and bottom ones, and not in the middle.
  assert.equal(px(p.rim, 75, 50)[3], 0);
  assert.ok(px(p.rim, 149, 50)[3] > px(p.rim, 0, 50)[3] && px(p.rim, 75, 0)[3] > px(p.rim, 75, 99)[3]);
});
