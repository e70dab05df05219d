// Draws the phone page's icon: a green square with rounded, transparent corners and a white curled
// stroke, 256 x 256 RGBA. Run: node tools/phone-icon.mjs > src/phone/icon.png
import { deflateSync } from 'node:zlib';

const n = 256, radius = 56, stroke = 22;
const px = Buffer.alloc(n * (n * 4 + 1));
// Coverage of a point by the rounded square, 4 x 4 samples per pixel.
function inSquare(x, y) {
  const cx = Math.min(Math.max(x, radius), n - radius), cy = Math.min(Math.max(y, radius), n - radius);
  return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2;
}
// The curl: three quarters of a circle ending in a smaller inward turn.
function onCurl(x, y) {
  const dx = x - 128, dy = y - 128, r = Math.hypot(dx, dy);
  const a = Math.atan2(dy, dx);
  if (Math.abs(r - 70) < stroke / 2 && !(a > -Math.PI / 2 && a < 0)) return true;
  const sx = x - 128, sy = y - 93;
  return Math.abs(Math.hypot(sx, sy) - 35) < stroke / 2 && sx >= 0 && sy >= -35 && sy <= 0 ? false
    : Math.abs(Math.hypot(x - 163, y - 128) - 35) < stroke / 2 && y <= 128;
}
for (let y = 0; y < n; y++) {
  px[y * (n * 4 + 1)] = 0;
  for (let x = 0; x < n; x++) {
    let sq = 0, curl = 0;
    for (let i = 0; i < 4; i++) for (let j = 0; j < 4; j++) {
      const sx = x + (i + 0.5) / 4, sy = y + (j + 0.5) / 4;
      if (inSquare(sx, sy)) { sq++; if (onCurl(sx, sy)) curl++; }
    }
    const o = y * (n * 4 + 1) + 1 + x * 4;
    const w = sq ? curl / sq : 0;
    px[o] = Math.round(0x2f + (255 - 0x2f) * w);
    px[o + 1] = Math.round(0xcf + (255 - 0xcf) * w);
    px[o + 2] = Math.round(0x7f + (255 - 0x7f) * w);
    px[o + 3] = Math.round((sq / 16) * 255);
  }
}
const crcTable = Array.from({ length: 256 }, (_, k) => {
  let c = k;
  for (let i = 0; i < 8; i++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => { let c = ~0; for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8); return ~c >>> 0; };
function chunk(type, data) {
  const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type), data]);
  const sum = Buffer.alloc(4); sum.writeUInt32BE(crc(body));
  return Buffer.concat([len, body, sum]);
}
const head = Buffer.alloc(13);
head.writeUInt32BE(n, 0); head.writeUInt32BE(n, 4); head[8] = 8; head[9] = 6;
process.stdout.write(Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', head),
  chunk('IDAT', deflateSync(px, { level: 9 })), chunk('IEND', Buffer.alloc(0))]));
