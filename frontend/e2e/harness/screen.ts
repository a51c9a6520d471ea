// A picture of a whole virtual X screen as the player sees it: the X server's frame buffer (Xvfb
// -fbdir keeps it in a file in the X dump format: a plain header and rows of pixels), which holds
// what the compositing manager painted, translucent windows over what lies below them, turned
// into a PNG here. (`xwd -root` asks the X server for the windows' own pixels instead, and paints
// a translucent window over black.)
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname } from "node:path";
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(data: Buffer): number {
  let c = 0xffffffff;
  for (const byte of data) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

// An RGB PNG of width × height from rows of 3 bytes a pixel.
export function encodePng(width: number, height: number, rgb: Buffer): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc(height * (1 + 3 * width));
  for (let y = 0; y < height; y++) rgb.copy(raw, y * (1 + 3 * width) + 1, y * 3 * width, (y + 1) * 3 * width);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Decodes a 24/32-bit TrueColor X window dump to RGB rows.
export function decodeXwd(dump: Buffer): { width: number; height: number; rgb: Buffer } {
  const be = dump.readUInt32BE(4) === 7;
  const field = (i: number) => (be ? dump.readUInt32BE(4 * i) : dump.readUInt32LE(4 * i));
  const [headerSize, width, height, byteOrder, bpp, stride] = [field(0), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  if (bpp !== 32 && bpp !== 24) throw new Error(`unsupported X dump: ${bpp} bits a pixel`);
  const start = headerSize + field(19) * 12;
  const shift = (mask: number) => Math.log2(mask & -mask);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = start + y * stride + x * (bpp / 8);
      const pixel =
        bpp === 32
          ? byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at)
          : byteOrder === 0 ? dump.readUIntLE(at, 3) : dump.readUIntBE(at, 3);
      for (let c = 0; c < 3; c++) rgb[(y * width + x) * 3 + c] = (pixel & masks[c]) >>> shift(masks[c]);
    }
  }
  return { width, height, rgb };
}

// A virtual X display, the authority file its server checks clients against, and the file its
// frame buffer is kept in.
export interface XScreen {
  display: string;
  xauthority: string;
  frameBuffer: string;
}

// The desktop's colour below every window on a screen with a compositing manager (the test
// launcher paints it with tarvo-desktop-colour before the manager starts).
export const desktopColour = { hex: "3366cc", rgb: [0x33, 0x66, 0xcc] as const };

export interface Picture {
  width: number;
  height: number;
  rgb: Buffer;
}

// The screen as the compositing manager last painted it.
export function readScreen(screen: XScreen): Picture {
  if (!screen.frameBuffer) throw new Error("this X server keeps no frame buffer file (Xvfb -fbdir)");
  return decodeXwd(readFileSync(screen.frameBuffer));
}

// The colour of one pixel.
export function pixel(picture: Picture, x: number, y: number): [number, number, number] {
  const at = (y * picture.width + x) * 3;
  return [picture.rgb[at], picture.rgb[at + 1], picture.rgb[at + 2]];
}

// Saves the whole screen of an X display as a PNG and answers the picture saved.
export function grabScreen(screen: XScreen, path: string): Picture {
  const picture = readScreen(screen);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, encodePng(picture.width, picture.height, picture.rgb));
  return picture;
}
