// Draws the mark (SVG) and the backdrop (WebP through cwebp) into src/pictures/.
// Run by hand when either picture should change: node tools/make-pictures.mjs
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'pictures');

// The mark: a curl that runs clockwise about 345° round the centre, drawn as a hollow band.
function markSvg() {
  const cx = 512, cy = 512;
  const start = { x: 812.2, y: 701.3 }, end = { x: 682.8, y: 563.3 };
  const a0 = Math.atan2(start.y - cy, start.x - cx);
  let a1 = Math.atan2(end.y - cy, end.x - cx);
  while (a1 <= a0) a1 += 2 * Math.PI;
  const r0 = Math.hypot(start.x - cx, start.y - cy), r1 = Math.hypot(end.x - cx, end.y - cy);
  const n = 500, pts = [];
  for (let i = 0; i < n; i++) {
    const t = i / (n - 1);
    const a = a0 + (a1 - a0) * t, r = r0 + (r1 - r0) * t;
    pts.push(`${(cx + r * Math.cos(a)).toFixed(1)},${(cy + r * Math.sin(a)).toFixed(1)}`);
  }
  const line = pts.join(' ');
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" width="1024" height="1024">
<title>Ostrolune mark</title>
<defs><mask id="hollow" maskUnits="userSpaceOnUse" x="0" y="0" width="1024" height="1024">
<rect width="1024" height="1024" fill="#fff"/>
<polyline points="${line}" fill="none" stroke="#000" stroke-width="78" stroke-linecap="round" stroke-linejoin="round"/>
</mask></defs>
<polyline points="${line}" fill="none" stroke="#2FCF7F" stroke-width="170" stroke-linecap="round" stroke-linejoin="round" mask="url(#hollow)"/>
</svg>
`;
}

// The backdrop: soft blobs of the kind colours on the window's pale mint.
function backdropPpm(w, h) {
  const base = [0xee, 0xf3, 0xf1];
  const blobs = [
    { x: 0.12, y: 0.18, r: 0.42, c: [0x2f, 0xcf, 0x7f], a: 0.55 },
    { x: 0.85, y: 0.12, r: 0.38, c: [0x8b, 0x7c, 0xf6], a: 0.40 },
    { x: 0.72, y: 0.88, r: 0.45, c: [0xff, 0xc7, 0x9a], a: 0.55 },
    { x: 0.30, y: 0.95, r: 0.35, c: [0x22, 0xb3, 0xc4], a: 0.40 },
    { x: 0.55, y: 0.45, r: 0.30, c: [0xff, 0xd8, 0x4a], a: 0.22 },
  ];
  const header = Buffer.from(`P6\n${w} ${h}\n255\n`);
  const px = Buffer.alloc(w * h * 3);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let [r, g, b] = base;
      for (const o of blobs) {
        const dx = x / w - o.x, dy = (y / h - o.y) * (h / w);
        const k = o.a * Math.exp(-(dx * dx + dy * dy) / (o.r * o.r * 0.35));
        r += (o.c[0] - r) * k; g += (o.c[1] - g) * k; b += (o.c[2] - b) * k;
      }
      const i = (y * w + x) * 3;
      px[i] = Math.round(r); px[i + 1] = Math.round(g); px[i + 2] = Math.round(b);
    }
  }
  return Buffer.concat([header, px]);
}

writeFileSync(join(out, 'mark.svg'), markSvg());
const dir = mkdtempSync(join(tmpdir(), 'ostl-pictures-'));
try {
  const ppm = join(dir, 'backdrop.ppm');
  writeFileSync(ppm, backdropPpm(1600, 1000));
  execFileSync('cwebp', ['-quiet', '-q', '70', ppm, '-o', join(out, 'backdrop-lg.webp')]);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
