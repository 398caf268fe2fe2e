import { badRequest } from "./errors.ts";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
export const AVATAR_SIZE = 256;
export const AVATAR_MAX_BYTES = 1024 * 1024;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

/** Checks the Base64 text of a profile photo and answers it unchanged when it is a 256 × 256 PNG. */
export function checkAvatar(image: string): string {
  if (image.length > Math.ceil(AVATAR_MAX_BYTES / 3) * 4 + 4) {
    throw badRequest("The profile photo can be at most 1 MiB.");
  }
  if (!BASE64.test(image)) throw badRequest("The profile photo must be Base64 text.");
  const bytes = Buffer.from(image, "base64");
  if (bytes.length > AVATAR_MAX_BYTES) throw badRequest("The profile photo can be at most 1 MiB.");
  if (bytes.length < 33 || !bytes.subarray(0, 8).equals(SIGNATURE)) {
    throw badRequest("The profile photo must be a PNG image.");
  }
  // The first chunk of a PNG is its 13-byte IHDR header with width and height.
  if (bytes.readUInt32BE(8) !== 13 || bytes.toString("latin1", 12, 16) !== "IHDR") {
    throw badRequest("The profile photo must be a PNG image.");
  }
  const width = bytes.readUInt32BE(16);
  const height = bytes.readUInt32BE(20);
  if (width !== AVATAR_SIZE || height !== AVATAR_SIZE) {
    throw badRequest(`The profile photo must be ${AVATAR_SIZE} × ${AVATAR_SIZE} pixels.`);
  }
  return image;
}
