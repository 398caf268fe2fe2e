import { describe, expect, it } from "vitest";
import { heightsOnPage, rowsFor, runFor, runNeedsRedraw, spanIndices, TAIL_POSTS, type DrawnSpan } from "./postWindow";

// Posts with ids 101, 102, …: index i has id 101 + i.
const ids = (count: number) => new Map(Array.from({ length: count }, (_, i) => [101 + i, i] as const));

describe("spanIndices", () => {
  it.each<{ name: string; count: number; span: DrawnSpan; first: number; last: number; kept: number[] }>([
    { name: "start to end", count: 10, span: { from: "start", to: "end", kept: [] }, first: 0, last: 9, kept: [] },
    { name: "the tail of a long page", count: 100, span: { from: "tail", to: "end", kept: [] }, first: 100 - TAIL_POSTS, last: 99, kept: [] },
    { name: "the tail of a short page", count: 5, span: { from: "tail", to: "end", kept: [] }, first: 0, last: 4, kept: [] },
    { name: "a run by ids", count: 10, span: { from: 103, to: 106, kept: [] }, first: 2, last: 5, kept: [] },
    // Another conversation's posts: nothing of the span is there.
    { name: "posts of the span gone", count: 50, span: { from: 9000, to: 9001, kept: [9002] }, first: 50 - TAIL_POSTS, last: 49, kept: [] },
    { name: "kept posts outside the run, sorted, once", count: 10, span: { from: 105, to: 107, kept: [110, 101, 106, 101] }, first: 4, last: 6, kept: [0, 9] },
    { name: "no posts", count: 0, span: { from: "start", to: "end", kept: [101] }, first: 0, last: -1, kept: [] },
  ])("$name", ({ count, span, first, last, kept }) => {
    expect(spanIndices(count, span, ids(count))).toEqual({ first, last, kept });
  });

  it("older posts put before a run that begins at the start are drawn with it", () => {
    // The same span after 5 older posts arrived: index 0 is now the newest of them.
    expect(spanIndices(15, { from: "start", to: 108, kept: [] }, ids(15))).toEqual({ first: 0, last: 7, kept: [] });
  });
});

describe("rowsFor", () => {
  const heightOf = (index: number) => 10 + index;

  it("stands in for the posts before, between and after the drawn ones with their summed heights", () => {
    expect(rowsFor(8, 3, 4, [0, 6], heightOf)).toEqual([
      { kind: "post", index: 0 },
      { kind: "gap", height: 11 + 12, before: 3 },
      { kind: "post", index: 3 },
      { kind: "post", index: 4 },
      { kind: "gap", height: 15, before: 6 },
      { kind: "post", index: 6 },
      { kind: "gap", height: 17, before: 8 },
    ]);
  });

  it("draws no block when every post is drawn", () => {
    expect(rowsFor(3, 0, 2, [], heightOf)).toEqual([0, 1, 2].map((index) => ({ kind: "post", index })));
  });
});

describe("runFor", () => {
  // 100 posts of 50 pixels; post i starts at 1000 + 50 i.
  const height = () => 50;
  const anchor = { index: 40, top: 1000 + 50 * 40 };

  it.each([
    { name: "around the anchor", want: { top: 3000, bottom: 3600 }, run: { first: 40, last: 51 } },
    { name: "far above the anchor", want: { top: 1010, bottom: 1240 }, run: { first: 0, last: 4 } },
    { name: "far below the anchor", want: { top: 5500, bottom: 9000 }, run: { first: 90, last: 99 } },
    { name: "a wanted area inside one post", want: { top: 3020, bottom: 3030 }, run: { first: 40, last: 40 } },
    { name: "above every post", want: { top: 0, bottom: 500 }, run: { first: 0, last: 0 } },
  ])("$name", ({ want, run }) => {
    expect(runFor(100, height, anchor, want)).toEqual(run);
  });

  it("follows the heights of the posts, not a fixed size", () => {
    const varied = (index: number) => (index % 2 === 0 ? 20 : 100);
    // Posts 0..3 span 0–20, 20–120, 120–140, 140–240.
    expect(runFor(10, varied, { index: 0, top: 0 }, { top: 130, bottom: 150 })).toEqual({ first: 2, last: 3 });
  });
});

describe("runNeedsRedraw", () => {
  // A viewport from 1000 to 1600 in a list of 100 posts, with a margin of 600 on each side.
  const view = { top: 1000, bottom: 1600, margin: 600 };
  it.each<{ name: string; first: number; last: number; top: number; bottom: number; redraw: boolean }>([
    { name: "a run over the margin on both sides", first: 10, last: 60, top: 350, bottom: 2250, redraw: false },
    { name: "half the margin above left uncovered", first: 10, last: 60, top: 800, bottom: 2250, redraw: true },
    { name: "nothing above the run's first post", first: 0, last: 60, top: 800, bottom: 2250, redraw: false },
    { name: "half the margin below left uncovered", first: 10, last: 60, top: 350, bottom: 1800, redraw: true },
    { name: "nothing below the run's last post", first: 10, last: 99, top: 350, bottom: 1800, redraw: false },
    { name: "a run within the slack above", first: 10, last: 99, top: 300, bottom: 1600, redraw: false },
    // Posts arriving at the bottom push the run's top up: it is cut back long before it doubles.
    { name: "a run half a margin too long above", first: 10, last: 99, top: 100, bottom: 1600, redraw: true },
    { name: "a run half a margin too long below", first: 10, last: 60, top: 350, bottom: 2500, redraw: true },
  ])("$name", ({ first, last, top, bottom, redraw }) => {
    expect(runNeedsRedraw({ first, last, count: 100, top, bottom }, view)).toBe(redraw);
  });
});

describe("heightsOnPage", () => {
  const onPage = new Map([
    [5, 0],
    [6, 1],
    [7, 2],
  ]);

  it.each([
    { name: "every height belongs to a post on the page", sizes: [[5, 60], [7, 80]], kept: [5, 7], same: true },
    { name: "no height measured yet", sizes: [], kept: [], same: true },
    { name: "heights of posts the page let go of are dropped", sizes: [[1, 40], [2, 50], [6, 70]], kept: [6], same: false },
    { name: "only gone posts", sizes: [[1, 40]], kept: [], same: false },
  ])("$name", ({ sizes, kept, same }) => {
    const measured = new Map(sizes as [number, number][]);
    const result = heightsOnPage(measured, onPage);
    expect([...result.keys()]).toEqual(kept);
    expect(result === measured).toBe(same);
    for (const id of kept) expect(result.get(id)).toBe(measured.get(id));
  });
});
