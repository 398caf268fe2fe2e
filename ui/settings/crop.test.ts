import { describe, expect, it } from "vitest";
import {
  PHOTO_MAX_BYTES,
  clampUnit,
  cropCentre,
  cropSize,
  draggedOffset,
  drawPosition,
  keyedOffset,
  photoFileAllowed,
  photoPixelsAllowed,
  scaledImageSize,
} from "./crop";

const wide = { width: 1000, height: 500 };

describe("crop geometry", () => {
  it("crops to a 256 square from the centre", () => {
    expect(cropSize).toBe(256);
    expect(cropCentre).toEqual({ x: 0, y: 0 });
  });

  it.each([
    [-3, -1],
    [-1, -1],
    [-0.25, -0.25],
    [0, 0],
    [0.7, 0.7],
    [1, 1],
    [1.0001, 1],
  ])("clampUnit(%d) is %d", (value, clamped) => {
    expect(clampUnit(value)).toBe(clamped);
  });

  // The worked example: a 1000 × 500 image.
  it.each([
    [1, 0, 0, { width: 512, height: 256 }, { left: -128, top: 0 }],
    [1, 1, 0, { width: 512, height: 256 }, { left: 0, top: 0 }],
    [1, -1, 0, { width: 512, height: 256 }, { left: -256, top: 0 }],
    [1, 0, 1, { width: 512, height: 256 }, { left: -128, top: 0 }],
    [1, 0, -1, { width: 512, height: 256 }, { left: -128, top: 0 }],
    [2, 0, 0, { width: 1024, height: 512 }, { left: -384, top: -128 }],
    [2, 1, -1, { width: 1024, height: 512 }, { left: 0, top: -256 }],
  ])("1000 × 500 at zoom %d, x %d, y %d is drawn %o at %o", (zoom, x, y, size, position) => {
    const scaled = scaledImageSize(wide, zoom);
    expect(scaled).toEqual(size);
    const { left, top } = drawPosition(scaled, { x, y });
    // -0 and 0 draw alike.
    expect({ left: left + 0, top: top + 0 }).toEqual(position);
  });

  it("a tall image is sized by its width and a square one fills the crop exactly", () => {
    expect(scaledImageSize({ width: 300, height: 900 }, 1)).toEqual({ width: 256, height: 768 });
    const square = scaledImageSize({ width: 6000, height: 6000 }, 1);
    expect(square).toEqual({ width: 256, height: 256 });
    const { left, top } = drawPosition(square, { x: 1, y: -1 });
    expect([left + 0, top + 0]).toEqual([0, 0]);
  });

  it("a drag moves the drawn image exactly with the pointer, times the scale", () => {
    const scaled = scaledImageSize(wide, 1);
    const before = drawPosition(scaled, cropCentre);
    const moved = draggedOffset(cropCentre, scaled, 10, 0, 2);
    expect(drawPosition(scaled, moved).left - before.left).toBeCloseTo(20);
    const back = draggedOffset(moved, scaled, -10, 0, 2);
    expect(back.x).toBeCloseTo(0);
  });

  it("a drag stops at the edges and sets an axis without room to 0", () => {
    const scaled = scaledImageSize(wide, 1);
    expect(draggedOffset({ x: 0.9, y: 0.5 }, scaled, 500, 40, 1)).toEqual({ x: 1, y: 0 });
    expect(draggedOffset({ x: -0.9, y: 0 }, scaled, -500, 0, 1)).toEqual({ x: -1, y: 0 });
    const square = scaledImageSize({ width: 400, height: 400 }, 1);
    expect(draggedOffset({ x: 0.4, y: -0.3 }, square, 30, 30, 1)).toEqual({ x: 0, y: 0 });
  });

  it.each([
    ["ArrowLeft", { x: 0, y: 0 }, { x: -0.1, y: 0 }],
    ["ArrowRight", { x: 0, y: 0 }, { x: 0.1, y: 0 }],
    ["ArrowUp", { x: 0, y: 0 }, { x: 0, y: -0.1 }],
    ["ArrowDown", { x: 0, y: 0 }, { x: 0, y: 0.1 }],
    ["ArrowRight", { x: 1, y: 0 }, { x: 1, y: 0 }],
    ["ArrowUp", { x: 0, y: -0.95 }, { x: 0, y: -1 }],
  ])("%s from %o gives %o", (key, from, to) => {
    const next = keyedOffset(from, key)!;
    expect(next.x).toBeCloseTo(to.x);
    expect(next.y).toBeCloseTo(to.y);
  });

  it("ArrowRight moves the drawn image right by 0.05 of its overhang", () => {
    const scaled = scaledImageSize(wide, 1);
    const moved = keyedOffset(cropCentre, "ArrowRight")!;
    expect(drawPosition(scaled, moved).left - drawPosition(scaled, cropCentre).left).toBeCloseTo(0.05 * (512 - 256));
  });

  it.each(["Enter", "a", "Tab", " ", "toString"])("%j is no crop key", (key) => {
    expect(keyedOffset(cropCentre, key)).toBeNull();
  });
});

describe("photo checks", () => {
  it.each([
    [PHOTO_MAX_BYTES, "image/png", true],
    [PHOTO_MAX_BYTES + 1, "image/png", false],
    [1, "image/jpeg", true],
    [1, "image/webp", true],
    [1, "image/gif", false],
    [1, "", false],
    [1, "image/PNG", false],
    [1, "image/svg+xml", false],
  ])("a file of %d bytes of type %j passes: %s", (size, type, allowed) => {
    expect(PHOTO_MAX_BYTES).toBe(12_582_912);
    expect(photoFileAllowed({ size, type })).toBe(allowed);
  });

  it.each([
    [6000, 6000, true],
    [6001, 6000, false],
    [1, 1, true],
  ])("a decoded image of %d × %d passes: %s", (width, height, allowed) => {
    expect(photoPixelsAllowed({ width, height })).toBe(allowed);
  });
});

