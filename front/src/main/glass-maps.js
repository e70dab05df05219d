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

export const kSaturate = 1.35;
export const kBrightness = 1.04;

// The backdrop's colours as the lens's filter ends them: saturated, then brightened, each step's
// channels kept in 8 bits. Done once for the whole backdrop: the displacement before it only
// moves pixels.
export function tintedBackdrop(rgba) {
  const s = kSaturate;
  const m = [
    0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
  ];
  const lit = new Uint8ClampedArray(256);
  for (let v = 0; v < 256; ++v) lit[v] = Math.round(v * kBrightness);
  const out = new Uint8ClampedArray(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    const R = rgba[i];
    const G = rgba[i + 1];
    const B = rgba[i + 2];
    // Uint8ClampedArray rounds and clamps on the way in.
    out[i] = m[0] * R + m[1] * G + m[2] * B;
    out[i + 1] = m[3] * R + m[4] * G + m[5] * B;
    out[i + 2] = m[6] * R + m[7] * G + m[8] * B;
    out[i] = lit[out[i]];
    out[i + 1] = lit[out[i + 1]];
    out[i + 2] = lit[out[i + 2]];
    out[i + 3] = rgba[i + 3];
  }
  return out;
}

// The backdrop as the panel's lens shows it: `backdrop` (RGBA bytes of bw × bh device pixels, as
// it lies under the window) displaced by the panel's displacement map (`maps` from glassMapPixels
// for the panel's CSS size, stretched over its pw × ph device pixels); the panel's top left corner
// lies at device pixel (x0, y0). It is what the lens's displacement filter draws: the map smoothed
// as a stretched picture is, each shift made whole as the filter does, a pixel fetched from beyond
// the backdrop left clear.
export function refractedPixels(backdrop, bw, bh, x0, y0, pw, ph, maps, scale) {
  const src = new Uint32Array(backdrop.buffer, backdrop.byteOffset, bw * bh);
  const out = new Uint32Array(pw * ph);
  const { width: W, height: H, map } = maps;
  const S = kScale * scale;
  const shift = new Int32Array(256);
  for (let v = 0; v < 256; ++v) shift[v] = Math.floor((S * v) / 255 + 0.5 - S / 2);
  // Map pixels that shift nothing, so the deep inside is a plain copy.
  const still = new Uint8Array(W * H);
  for (let k = 0; k < W * H; ++k) still[k] = shift[map[k * 4]] === 0 && shift[map[k * 4 + 1]] === 0 ? 1 : 0;
  // Where each column and row falls on the map: the two map pixels around it and the weight of
  // the second.
  const spans = (n, N) => {
    const lo = new Int32Array(n);
    const hi = new Int32Array(n);
    const t = new Float64Array(n);
    for (let i = 0; i < n; ++i) {
      const f = Math.min(N - 1, Math.max(0, ((i + 0.5) * N) / n - 0.5));
      lo[i] = Math.floor(f);
      hi[i] = Math.min(N - 1, lo[i] + 1);
      t[i] = f - lo[i];
    }
    return { lo, hi, t };
  };
  const cols = spans(pw, W);
  const rows = spans(ph, H);
  for (let Y = 0; Y < ph; ++Y) {
    const r0 = rows.lo[Y] * W;
    const r1 = rows.hi[Y] * W;
    const ty = rows.t[Y];
    const line = Y * pw;
    for (let X = 0; X < pw; ++X) {
      const a = r0 + cols.lo[X];
      const b = r0 + cols.hi[X];
      const c = r1 + cols.lo[X];
      const d = r1 + cols.hi[X];
      let sx = x0 + X;
      let sy = y0 + Y;
      if (!(still[a] & still[b] & still[c] & still[d])) {
        const tx = cols.t[X];
        const wa = (1 - tx) * (1 - ty);
        const wb = tx * (1 - ty);
        const wc = (1 - tx) * ty;
        const wd = tx * ty;
        sx += shift[Math.round(map[a * 4] * wa + map[b * 4] * wb + map[c * 4] * wc + map[d * 4] * wd)];
        sy += shift[Math.round(map[a * 4 + 1] * wa + map[b * 4 + 1] * wb + map[c * 4 + 1] * wc + map[d * 4 + 1] * wd)];
      }
      if (sx >= 0 && sy >= 0 && sx < bw && sy < bh) out[line + X] = src[sy * bw + sx];
    }
  }
  return new Uint8ClampedArray(out.buffer);
}
