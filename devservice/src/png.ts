import { crc32, inflateSync } from "node:zlib";
import { badRequest } from "./errors.ts";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
export const AVATAR_SIZE = 256;
export const AVATAR_MAX_BYTES = 1024 * 1024;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const NOT_PNG = "The profile photo must be a PNG image.";
const BROKEN = "The profile photo is not a well-formed PNG image.";

/** Bit depths each colour type allows. */
const DEPTHS: Record<number, number[]> = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
/** The seven passes of an interlaced image: first column and row, then their steps. */
const ADAM7 = [
  [0, 0, 8, 8],
  [4, 0, 8, 8],
  [0, 4, 4, 8],
  [2, 0, 4, 4],
  [0, 2, 2, 4],
  [1, 0, 2, 2],
  [0, 1, 1, 2],
];

interface Header {
  width: number;
  height: number;
  depth: number;
  colour: number;
  interlaced: boolean;
}

/** The sub-images whose rows the image data holds, in order: one, or seven when interlaced. */
function passes(header: Header): { width: number; height: number }[] {
  if (!header.interlaced) return [{ width: header.width, height: header.height }];
  return ADAM7.map(([x, y, dx, dy]) => ({
    width: Math.ceil(Math.max(0, header.width - x) / dx),
    height: Math.ceil(Math.max(0, header.height - y) / dy),
  })).filter((p) => p.width > 0 && p.height > 0);
}

/** Undoes each row's filter in place; refuses a filter type that does not exist. */
function unfilter(data: Buffer, header: Header): void {
  const bitsPerPixel = header.depth * CHANNELS[header.colour];
  const step = Math.max(1, bitsPerPixel >> 3);
  let offset = 0;
  for (const pass of passes(header)) {
    const rowBytes = Math.ceil((pass.width * bitsPerPixel) / 8);
    let previous = -1;
    for (let y = 0; y < pass.height; y += 1) {
      const filter = data[offset];
      if (filter > 4) throw badRequest(BROKEN);
      const row = offset + 1;
      for (let i = 0; i < rowBytes; i += 1) {
        const left = i >= step ? data[row + i - step] : 0;
        const up = previous >= 0 ? data[previous + i] : 0;
        const corner = previous >= 0 && i >= step ? data[previous + i - step] : 0;
        let predicted = 0;
        if (filter === 1) predicted = left;
        else if (filter === 2) predicted = up;
        else if (filter === 3) predicted = (left + up) >> 1;
        else if (filter === 4) {
          const p = left + up - corner;
          const pa = Math.abs(p - left);
          const pb = Math.abs(p - up);
          const pc = Math.abs(p - corner);
          predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
        }
        data[row + i] = (data[row + i] + predicted) & 0xff;
      }
      previous = row;
      offset = row + rowBytes;
    }
  }
}

/**
 * Reads the whole PNG: every chunk and its checksum, the header's values, the palette's
 * place, the image data inflated to exactly the size the header gives, and every row's
 * filter. What a decoder would refuse is refused here.
 */
export function decodePng(bytes: Buffer): Header {
  if (bytes.length < SIGNATURE.length || !bytes.subarray(0, 8).equals(SIGNATURE)) throw badRequest(NOT_PNG);
  let header: Header | undefined;
  let palette = false;
  let ended = false;
  let dataState: "before" | "in" | "after" = "before";
  const data: Buffer[] = [];
  let offset = 8;
  while (offset < bytes.length) {
    if (ended || offset + 12 > bytes.length) throw badRequest(BROKEN);
    const length = bytes.readUInt32BE(offset);
    const type = bytes.toString("latin1", offset + 4, offset + 8);
    const end = offset + 12 + length;
    if (length > 0x7fffffff || end > bytes.length || !/^[A-Za-z]{4}$/.test(type)) throw badRequest(BROKEN);
    const body = bytes.subarray(offset + 8, offset + 8 + length);
    if (crc32(bytes.subarray(offset + 4, offset + 8 + length)) !== bytes.readUInt32BE(end - 4)) throw badRequest(BROKEN);
    if (!header && type !== "IHDR") throw badRequest(NOT_PNG);
    if (dataState === "in" && type !== "IDAT") dataState = "after";
    switch (type) {
      case "IHDR": {
        if (header || length !== 13) throw badRequest(BROKEN);
        header = {
          width: body.readUInt32BE(0),
          height: body.readUInt32BE(4),
          depth: body[8],
          colour: body[9],
          interlaced: body[12] === 1,
        };
        if (header.width !== AVATAR_SIZE || header.height !== AVATAR_SIZE) {
          throw badRequest(`The profile photo must be ${AVATAR_SIZE} × ${AVATAR_SIZE} pixels.`);
        }
        if (!DEPTHS[header.colour]?.includes(header.depth) || body[10] !== 0 || body[11] !== 0 || body[12] > 1) {
          throw badRequest(BROKEN);
        }
        break;
      }
      case "PLTE":
        if (palette || dataState !== "before" || length === 0 || length % 3 !== 0 || length > 768) throw badRequest(BROKEN);
        if (header!.colour === 0 || header!.colour === 4) throw badRequest(BROKEN);
        palette = true;
        break;
      case "IDAT":
        if (dataState === "after") throw badRequest(BROKEN);
        dataState = "in";
        data.push(body);
        break;
      case "IEND":
        if (length !== 0) throw badRequest(BROKEN);
        ended = true;
        break;
      default:
        // An unknown chunk a decoder must understand (upper-case first letter) cannot be skipped.
        if (type.charCodeAt(0) < 0x61) throw badRequest(BROKEN);
    }
    offset = end;
  }
  if (!header || !ended || data.length === 0 || (header.colour === 3 && !palette)) throw badRequest(BROKEN);
  const bitsPerPixel = header.depth * CHANNELS[header.colour];
  const expected = passes(header).reduce((sum, p) => sum + p.height * (1 + Math.ceil((p.width * bitsPerPixel) / 8)), 0);
  let pixels: Buffer;
  try {
    // The bound stops a small stream that would inflate to far more than the image.
    pixels = inflateSync(Buffer.concat(data), { maxOutputLength: expected });
  } catch {
    throw badRequest(BROKEN);
  }
  if (pixels.length !== expected) throw badRequest(BROKEN);
  unfilter(pixels, header);
  return header;
}

/** Checks the Base64 text of a profile photo and answers it unchanged when it is a well-formed 256 × 256 PNG. */
export function checkAvatar(image: string): string {
  if (image.length > Math.ceil(AVATAR_MAX_BYTES / 3) * 4 + 4) {
    throw badRequest("The profile photo can be at most 1 MiB.");
  }
  if (!BASE64.test(image)) throw badRequest("The profile photo must be Base64 text.");
  const bytes = Buffer.from(image, "base64");
  if (bytes.length > AVATAR_MAX_BYTES) throw badRequest("The profile photo can be at most 1 MiB.");
  decodePng(bytes);
  return image;
}
