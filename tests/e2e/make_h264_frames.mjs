// Writes raw I420 pictures for the H.264 fixture: four coloured quarters
// (red, green, blue, white from the top left, clockwise) and a small grey
// square that moves, so that every picture after the first is a real
// delta. Usage: node make_h264_frames.mjs <out.yuv> <width> <height> <count>
import { writeFileSync } from 'node:fs';

const [out, width, height, count] = [process.argv[2], ...process.argv.slice(3).map(Number)];
const QUARTERS = [[255, 0, 0], [0, 255, 0], [255, 255, 255], [0, 0, 255]]; // TL, TR, BR, BL

function rgbAt(x, y, n) {
  const box = 8 + ((n * 4) % (width - 24));
  if (x >= box && x < box + 8 && y >= 8 && y < 16) return [128, 128, 128];
  const right = x >= width / 2;
  const bottom = y >= height / 2;
  return QUARTERS[bottom ? (right ? 2 : 3) : (right ? 1 : 0)];
}

// BT.601 limited range, as decoders assume without colour information.
const Y = ([r, g, b]) => 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
const U = ([r, g, b]) => 128 + (-37.797 * r - 74.203 * g + 112 * b) / 255;
const V = ([r, g, b]) => 128 + (112 * r - 93.786 * g - 18.214 * b) / 255;

const frameSize = (width * height * 3) / 2;
const data = Buffer.alloc(frameSize * count);
for (let n = 0; n < count; n++) {
  const base = n * frameSize;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) data[base + y * width + x] = Math.round(Y(rgbAt(x, y, n)));
  }
  const cw = width / 2;
  for (let y = 0; y < height / 2; y++) {
    for (let x = 0; x < cw; x++) {
      const c = rgbAt(2 * x, 2 * y, n);
      data[base + width * height + y * cw + x] = Math.round(U(c));
      data[base + width * height + (width * height) / 4 + y * cw + x] = Math.round(V(c));
    }
  }
}
writeFileSync(out, data);
