// The photo editor's geometry. An offset component runs from -1 to 1: 0 centres
// that axis, 1 puts the image's left (top) edge on the canvas's left (top) edge,
// -1 its right (bottom) edge on the canvas's right (bottom) edge.

export interface CropOffset {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export const cropSize = 256;

export const cropCentre: CropOffset = Object.freeze({ x: 0, y: 0 });

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;

export function clampUnit(value: number): number {
  return Math.max(-1, Math.min(1, value));
}

// At zoom 1 the shorter side is exactly the crop's side, so the image always covers it.
export function scaledImageSize(image: Size, zoom: number): Size {
  const factor = (zoom * cropSize) / Math.min(image.width, image.height);
  return { width: image.width * factor, height: image.height * factor };
}

// Where the scaled image's top-left corner goes on the crop canvas.
export function drawPosition(scaled: Size, offset: CropOffset): { left: number; top: number } {
  return {
    left: ((cropSize - scaled.width) * (1 - offset.x)) / 2,
    top: ((cropSize - scaled.height) * (1 - offset.y)) / 2,
  };
}

// One pointer movement in CSS pixels; scale is canvas pixels per CSS pixel. The
// image follows the pointer exactly until an edge; an axis without room is 0.
export function draggedOffset(offset: CropOffset, scaled: Size, movementX: number, movementY: number, scale: number): CropOffset {
  const along = (value: number, movement: number, length: number) =>
    length > cropSize ? clampUnit(value + (2 * movement * scale) / (length - cropSize)) : 0;
  return { x: along(offset.x, movementX, scaled.width), y: along(offset.y, movementY, scaled.height) };
}

const KEY_STEP = 0.1;

const keySteps: Record<string, CropOffset> = {
  ArrowLeft: { x: -KEY_STEP, y: 0 },
  ArrowRight: { x: KEY_STEP, y: 0 },
  ArrowUp: { x: 0, y: -KEY_STEP },
  ArrowDown: { x: 0, y: KEY_STEP },
};

// The offset after an arrow key, or null for any other key.
export function keyedOffset(offset: CropOffset, key: string): CropOffset | null {
  const step = Object.hasOwn(keySteps, key) ? keySteps[key] : undefined;
  if (!step) return null;
  return { x: clampUnit(offset.x + step.x), y: clampUnit(offset.y + step.y) };
}

export const PHOTO_MAX_BYTES = 12 * 1024 * 1024;
export const PHOTO_MAX_PIXELS = 36_000_000;
const PHOTO_TYPES = ["image/jpeg", "image/png", "image/webp"];
export const PHOTO_ACCEPT = PHOTO_TYPES.join(",");

// Checked before any decoding: the size and the type that the platform reports.
export function photoFileAllowed(file: { size: number; type: string }): boolean {
  return file.size <= PHOTO_MAX_BYTES && PHOTO_TYPES.includes(file.type);
}

export function photoPixelsAllowed(image: Size): boolean {
  return image.width * image.height <= PHOTO_MAX_PIXELS;
}
