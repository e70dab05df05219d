import { test } from 'node:test';
import assert from 'node:assert/strict';
import { roundedRectDistance, profile, glassMapPixels, kBezel, kDepth, kScale, kLightAngle, kCornerFactor } from '../src/main/glass-maps.js';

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

// Every pixel worked out as the maps are defined, for comparing with the fast walk.
function everyPixel(w, h, r) {
  const W = Math.max(1, Math.round(w * 0.5));
  const H = Math.max(1, Math.round(h * 0.5));
  const hw = w / 2;
  const hh = h / 2;
  const r2 = Math.min(kCornerFactor * r, hw, hh);
  const map = new Uint8ClampedArray(W * H * 4);
  const rim = new Uint8ClampedArray(W * H * 4);
  const ch = (v) => Math.min(255, Math.max(0, Math.round(v)));
  for (let j = 0; j < H; ++j) {
    for (let i = 0; i < W; ++i) {
      const x = (i + 0.5) / 0.5 - hw;
      const y = (j + 0.5) / 0.5 - hh;
      const s = roundedRectDistance(x, y, hw, hh, r).distance;
      const { nx, ny } = roundedRectDistance(x, y, hw, hh, r2);
      const m = -s < kBezel ? profile(1 + Math.min(s, 0) / kBezel) * kDepth : 0;
      const o = (j * W + i) * 4;
      map.set([ch(128 + ((nx * m) / kScale) * 255), ch(128 + ((ny * m) / kScale) * 255), 128, 255], o);
      let base = Math.max(0, 1 - Math.abs(s + 1.6) / 2.6);
      if (s <= 0) base += 0.35 * Math.max(0, 1 + s / 14);
      const k = nx * Math.cos(kLightAngle) + ny * Math.sin(kLightAngle);
      rim.set([255, 255, 255, ch(Math.min(255, Math.min(1, base * Math.abs(k) ** 1.3 * (k > 0 ? 1.15 : 0.55)) * 255))], o);
    }
  }
  return { width: W, height: H, map, rim };
}

test('the maps skip the deep inside without changing a pixel', () => {
  const sizes = [[300, 200, 22], [301, 199, 22], [80, 80, 22], [81, 60, 0.5], [700, 120, 60], [120, 700, 60], [3, 3, 20], [1, 500, 22]];
  for (const [w, h, r] of sizes) {
    const fast = glassMapPixels(w, h, r);
    const full = everyPixel(w, h, r);
    assert.equal(fast.width, full.width);
    assert.equal(fast.height, full.height);
    assert.deepEqual(fast.map, full.map, `map ${w}x${h} r${r}`);
    assert.deepEqual(fast.rim, full.rim, `rim ${w}x${h} r${r}`);
  }
});
