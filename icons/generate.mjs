// Draws the application icon at every size the bundle and the page need and writes the files beside
// this script (and the page's copy into ui/src/assets). Run with `node icons/generate.mjs` after a
// change to the drawing; the outputs are committed.
import { deflateSync } from 'node:zlib';
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
};

// RGBA pixels of the icon: a rounded tile with a green-blue gradient and a light lens ring.
function draw(size) {
  const px = Buffer.alloc(size * size * 4);
  const s = 4; // supersampling per axis
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < s; sy++) {
        for (let sx = 0; sx < s; sx++) {
          const u = (x + (sx + 0.5) / s) / size;
          const v = (y + (sy + 0.5) / s) / size;
          const radius = 0.2;
          const dx = Math.max(Math.abs(u - 0.5) - (0.5 - radius - 0.03), 0);
          const dy = Math.max(Math.abs(v - 0.5) - (0.5 - radius - 0.03), 0);
          if (Math.hypot(dx, dy) > radius) continue;
          const t = (u + v) / 2;
          let cr = 24 + 20 * t, cg = 120 - 40 * t, cb = 110 + 60 * t;
          const d = Math.hypot(u - 0.5, v - 0.5);
          if (d > 0.2 && d < 0.29) { cr = 236; cg = 244; cb = 240; }
          if (d < 0.1) { cr = 250; cg = 214; cb = 120; }
          r += cr; g += cg; b += cb; a += 255;
        }
      }
      const n = s * s;
      const i = (y * size + x) * 4;
      const alpha = a / n;
      px[i] = alpha ? Math.round(r / (a / 255)) : 0;
      px[i + 1] = alpha ? Math.round(g / (a / 255)) : 0;
      px[i + 2] = alpha ? Math.round(b / (a / 255)) : 0;
      px[i + 3] = Math.round(alpha);
    }
  }
  return px;
}

function png(size) {
  const px = draw(size);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) px.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function ico(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(([size, data], i) => {
    const e = 6 + 16 * i;
    header[e] = size >= 256 ? 0 : size;
    header[e + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, e + 4);
    header.writeUInt16LE(32, e + 6);
    header.writeUInt32LE(data.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([header, ...images.map(([, d]) => d)]);
}

function icns(images) {
  const parts = images.map(([type, data]) => {
    const h = Buffer.alloc(8);
    h.write(type, 0, 'ascii');
    h.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([h, data]);
  });
  const body = Buffer.concat(parts);
  const h = Buffer.alloc(8);
  h.write('icns', 0, 'ascii');
  h.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([h, body]);
}

const p32 = png(32), p128 = png(128), p256 = png(256);
writeFileSync(join(here, '32x32.png'), p32);
writeFileSync(join(here, '128x128.png'), p128);
writeFileSync(join(here, '128x128@2x.png'), p256);
writeFileSync(join(here, 'icon.ico'), ico([[32, p32], [128, p128], [256, p256]]));
writeFileSync(join(here, 'icon.icns'), icns([['ic07', p128], ['ic08', p256]]));
const uiAssets = join(here, '..', 'ui', 'src', 'assets');
mkdirSync(uiAssets, { recursive: true });
writeFileSync(join(uiAssets, 'app-icon.png'), p128);
