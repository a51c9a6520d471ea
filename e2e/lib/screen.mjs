// Screenshots of the test's X server for a person to look at, under the build's e2e-artifacts.
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { deflateSync } from "node:zlib";
import { buildDir } from "./launcher.mjs";

const run = promisify(execFile);
const artifacts = join(buildDir, "e2e-artifacts");

// Saves the whole screen as a PNG for a person to look at: the X dump of the root window (a
// TrueColor header and rows of pixels) turned into an RGB PNG here.
export async function saveScreen(name) {
  const { stdout: dump } = await run("xwd", ["-root", "-silent"], { encoding: "buffer", maxBuffer: 64 * 1024 * 1024 });
  const be = dump.readUInt32BE(4) === 7;
  const field = (i) => (be ? dump.readUInt32BE(4 * i) : dump.readUInt32LE(4 * i));
  const [headerSize, width, height, byteOrder, bpp, stride] = [field(0), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const start = headerSize + field(19) * 12;
  const shift = (mask) => Math.log2(mask & -mask);
  const raw = Buffer.alloc(height * (1 + 3 * width));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * stride + x * (bpp / 8);
      const pixel = bpp === 32 ? (byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at)) : byteOrder === 0 ? dump.readUIntLE(at, 3) : dump.readUIntBE(at, 3);
      for (let c = 0; c < 3; c++) raw[y * (1 + 3 * width) + 1 + x * 3 + c] = (pixel & masks[c]) >>> shift(masks[c]);
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(
    join(artifacts, `${name}.png`),
    Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]),
  );
}

function crc32(data) {
  let c = 0xffffffff;
  for (const byte of data) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}
