import { test } from 'node:test';
import assert from 'node:assert/strict';
import { roundedRectDistance, profile, glassMapPixels, refractedPixels, tintedBackdrop, kBezel, kDepth, kScale, kLightAngle, kCornerFactor } from '../src/main/glass-maps.js';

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

// A backdrop whose every pixel tells where it lies: red = x, green = y (below 256 px).
function gridBackdrop(w, h) {
  const b = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; ++y) for (let x = 0; x < w; ++x) b.set([x, y, 7, 255], (y * w + x) * 4);
  return b;
}
const at = (bytes, w, x, y) => [...bytes.slice((y * w + x) * 4, (y * w + x) * 4 + 4)];

test('the refraction copies the backdrop where the map is neutral and fetches from further out at the edge', () => {
  const bd = gridBackdrop(250, 250);
  const maps = glassMapPixels(120, 100, 22);
  const out = refractedPixels(bd, 250, 250, 60, 70, 120, 100, maps, 1);
  // The deep inside: the backdrop under the panel, unmoved.
  assert.deepEqual(at(out, 120, 60, 50), [120, 120, 7, 255]);
  assert.deepEqual(at(out, 120, 45, 45), [105, 115, 7, 255]);
  // At the left and top edges the lens shows backdrop from outside the panel, up to the depth.
  const left = at(out, 120, 0, 50);
  assert.ok(left[0] < 60 - kDepth / 2 && left[0] >= 60 - kDepth - 1 && left[1] === 120, String(left));
  const top = at(out, 120, 60, 0);
  assert.ok(top[1] < 70 - kDepth / 2 && top[0] === 120, String(top));
  // Right and bottom: shifted outwards too.
  assert.ok(at(out, 120, 119, 50)[0] > 179 + kDepth / 2);
  assert.ok(at(out, 120, 60, 99)[1] > 169 + kDepth / 2);
});

test('each shift is made whole as the displacement filter does, scaled with the device pixels', () => {
  // One map pixel stretched over the whole panel: every pixel gets its shift.
  const cases = [
    // [red, green, device scale, shift x, shift y]
    [128, 128, 1, 0, 0],
    [255, 0, 1, 70, -70],
    [137, 119, 1, 5, -5],
    // At two device pixels a neutral 128 already shifts by one, as in the filter.
    [140, 128, 2, 14, 1],
    [0, 255, 2, -140, 140],
  ];
  for (const [r, g, scale, sx, sy] of cases) {
    const maps = { width: 1, height: 1, map: Uint8ClampedArray.from([r, g, 128, 255]) };
    const bd = gridBackdrop(250, 250);
    const out = refractedPixels(bd, 250, 250, 100, 100, 4, 4, maps, scale);
    const want = (x, y) => {
      const fx = 100 + x + sx;
      const fy = 100 + y + sy;
      return fx < 0 || fy < 0 || fx >= 250 || fy >= 250 ? [0, 0, 0, 0] : [fx, fy, 7, 255];
    };
    for (const [x, y] of [[0, 0], [3, 2]]) assert.deepEqual(at(out, 4, x, y), want(x, y), `${r},${g} x${scale} at ${x},${y}`);
  }
  // What lies beyond the backdrop is left clear.
  const out = refractedPixels(gridBackdrop(250, 250), 250, 250, 0, 0, 4, 4, { width: 1, height: 1, map: Uint8ClampedArray.from([0, 128, 128, 255]) }, 1);
  assert.deepEqual(at(out, 4, 0, 0), [0, 0, 0, 0]);
});

test('the backdrop\'s colours are saturated, then brightened, in 8 bits', () => {
  const cases = [
    // [in, out]
    [[100, 100, 100, 255], [104, 104, 104, 255]],
    [[0, 0, 0, 255], [0, 0, 0, 255]],
    [[255, 255, 255, 128], [255, 255, 255, 128]],
    [[200, 0, 0, 255], [255, 0, 0, 255]],
    // luminance 100.8; each channel 100.8 + 1.35 × (c − 100.8) = 18.72, 126.72, 86.22, then × 1.04
    [[40, 120, 90, 255], [20, 132, 89, 255]],
  ];
  for (const [from, to] of cases) assert.deepEqual([...tintedBackdrop(Uint8ClampedArray.from(from))], to, String(from));
});
