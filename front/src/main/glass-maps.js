// The glass panels' pictures: the displacement map and the rim, computed per panel size.

export const kBezel = 40;
export const kDepth = 58;
export const kScale = 140;
export const kOverhang = 90;
export const kLightAngle = (-55 * Math.PI) / 180;
export const kMapResolution = 0.5;
export const kCornerFactor = 1.5;
export const kFallbackRadius = 20;

// Signed distance from the edge of a rounded rectangle centred at 0 (negative inside) and the
// outward direction at (x, y).
export function roundedRectDistance(x, y, hw, hh, r) {
  const ax = Math.abs(x) - (hw - r);
  const ay = Math.abs(y) - (hh - r);
  const px = Math.max(ax, 0);
  const py = Math.max(ay, 0);
  const distance = Math.hypot(px, py) - r + Math.min(Math.max(ax, ay), 0);
  let nx;
  let ny;
  if (ax >= 0 || ay >= 0) {
    const n = Math.hypot(px, py) || 1;
    nx = (px / n) * Math.sign(x);
    ny = (py / n) * Math.sign(y);
  } else if (ax > ay) {
    nx = Math.sign(x);
    ny = 0;
  } else {
    nx = 0;
    ny = Math.sign(y);
  }
  return { distance, nx: nx || 0, ny: ny || 0 };
}

export function profile(t) {
  return 1 - Math.sqrt(Math.max(0, 1 - t * t));
}

const channel = (v) => Math.min(255, Math.max(0, Math.round(v)));

// The displacement map and the rim picture of a w × h panel with corner radius r, as RGBA bytes.
// Pixels deeper inside than both the bezel and the corner radius are neither shifted nor lit, so
// they keep the neutral values the arrays start with and only the band along the edge is worked
// out: most of a large panel's pixels are never visited.
export function glassMapPixels(w, h, r) {
  const W = Math.max(1, Math.round(w * kMapResolution));
  const H = Math.max(1, Math.round(h * kMapResolution));
  const hw = w / 2;
  const hh = h / 2;
  const r2 = Math.min(kCornerFactor * r, hw, hh);
  const map = new Uint8ClampedArray(W * H * 4);
  const rim = new Uint8ClampedArray(W * H * 4);
  for (let o = 0; o < map.length; o += 4) {
    map[o] = 128;
    map[o + 1] = 128;
    map[o + 2] = 128;
    map[o + 3] = 255;
    rim[o] = 255;
    rim[o + 1] = 255;
    rim[o + 2] = 255;
  }
  const lx = Math.cos(kLightAngle);
  const ly = Math.sin(kLightAngle);
  // Inside |x| <= hw - inner and |y| <= hh - inner the distance is at most -inner <= -bezel.
  const inner = Math.max(kBezel, r);
  const innerX = hw - inner;
  const innerY = hh - inner;
  for (let j = 0; j < H; ++j) {
    const y = (j + 0.5) / kMapResolution - hh;
    const deepRow = Math.abs(y) <= innerY;
    for (let i = 0; i < W; ++i) {
      const x = (i + 0.5) / kMapResolution - hw;
      if (deepRow && Math.abs(x) <= innerX) continue;
      const s = roundedRectDistance(x, y, hw, hh, r).distance;
      const { nx, ny } = roundedRectDistance(x, y, hw, hh, r2);
      let dx = 0;
      let dy = 0;
      if (-s < kBezel) {
        const m = profile(1 + Math.min(s, 0) / kBezel) * kDepth;
        dx = nx * m;
        dy = ny * m;
      }
      const o = (j * W + i) * 4;
      map[o] = channel(128 + (dx / kScale) * 255);
      map[o + 1] = channel(128 + (dy / kScale) * 255);
      let base = Math.max(0, 1 - Math.abs(s + 1.6) / 2.6);
      if (s <= 0) base += 0.35 * Math.max(0, 1 + s / 14);
      const k = nx * lx + ny * ly;
      const a = Math.min(1, base * Math.abs(k) ** 1.3 * (k > 0 ? 1.15 : 0.55));
      rim[o + 3] = channel(Math.min(255, a * 255));
    }
  }
  return { width: W, height: H, map, rim };
}
