// Which posts the message list draws. A long conversation keeps only the posts
// near the viewport in the page; the others are stood in for by empty blocks
// of their last measured height (or the mean height while never drawn), so the
// list scrolls as if every post were there.

/** The drawn posts: one run of neighbours, plus posts that must stay drawn wherever they are. */
export interface DrawnSpan {
  /** The run's first post; "start": the oldest post, also when older ones are put before it; "tail": the last `TAIL_POSTS`. */
  from: number | "start" | "tail";
  /** The run's last post; "end": the newest post, also when newer ones arrive. */
  to: number | "end";
  /** Posts drawn outside the run: the focused post, posts with an open form, a jump's target. */
  kept: readonly number[];
}

/** The span before the list has been measured: the newest posts, where a conversation opens. */
export const TAIL_SPAN: DrawnSpan = { from: "tail", to: "end", kept: [] };

export const TAIL_POSTS = 30;

/** The assumed height of a post that has never been drawn, before any post has been measured. */
export const FIRST_ESTIMATE = 64;

/** What the list draws, in order: a post by its index, or a block standing in for the posts of a gap. */
export type Row = { kind: "post"; index: number } | { kind: "gap"; height: number; before: number };

/** The indices of a span in the current posts; a post of the span that is gone falls back to the tail. */
export function spanIndices(
  count: number,
  span: DrawnSpan,
  indexOf: ReadonlyMap<number, number>,
): { first: number; last: number; kept: number[] } {
  if (count === 0) return { first: 0, last: -1, kept: [] };
  const tail = Math.max(0, count - TAIL_POSTS);
  let first = span.from === "start" ? 0 : span.from === "tail" ? tail : (indexOf.get(span.from) ?? tail);
  let last = span.to === "end" ? count - 1 : (indexOf.get(span.to) ?? count - 1);
  if (first > last) [first, last] = [tail, count - 1];
  const kept = span.kept
    .map((id) => indexOf.get(id))
    .filter((index): index is number => index !== undefined && (index < first || index > last))
    .sort((a, b) => a - b);
  return { first, last, kept: [...new Set(kept)] };
}

/** The rows for a run and the posts kept outside it; gaps carry the summed heights of their posts. */
export function rowsFor(count: number, first: number, last: number, kept: readonly number[], heightOf: (index: number) => number): Row[] {
  const drawn = [...kept.filter((index) => index < first), ...range(first, last), ...kept.filter((index) => index > last)];
  const rows: Row[] = [];
  let next = 0;
  for (const index of drawn) {
    if (index > next) rows.push({ kind: "gap", height: sumHeights(next, index, heightOf), before: index });
    rows.push({ kind: "post", index });
    next = index + 1;
  }
  if (next < count) rows.push({ kind: "gap", height: sumHeights(next, count, heightOf), before: count });
  return rows;
}

function range(first: number, last: number): number[] {
  const indices: number[] = [];
  for (let index = first; index <= last; index += 1) indices.push(index);
  return indices;
}

function sumHeights(from: number, to: number, heightOf: (index: number) => number): number {
  let sum = 0;
  for (let index = from; index < to; index += 1) sum += heightOf(index);
  return sum;
}

/**
 * The run to draw so that [top, bottom] (in the list's content coordinates)
 * is covered, given one drawn post whose real top is known: every other
 * post's place follows from the heights.
 */
export function runFor(
  count: number,
  heightOf: (index: number) => number,
  anchor: { index: number; top: number },
  want: { top: number; bottom: number },
): { first: number; last: number } {
  let first = anchor.index;
  let top = anchor.top;
  // Back while the post above still reaches into the wanted area.
  while (first > 0 && top > want.top) {
    first -= 1;
    top -= heightOf(first);
  }
  // Forward past posts that end above it.
  while (first < count - 1 && top + heightOf(first) <= want.top) {
    top += heightOf(first);
    first += 1;
  }
  let last = first;
  let bottom = top + heightOf(first);
  while (last < count - 1 && bottom < want.bottom) {
    last += 1;
    bottom += heightOf(last);
  }
  return { first, last };
}

/**
 * How far a drawn run may reach beyond the wanted margin before it is cut back, as a share
 * of the margin. Posts arriving at the bottom push the run's top up; a small slack cuts it
 * back every few posts, so the page holds about the same number of nodes all the time.
 */
export const RUN_SLACK = 0.25;

/**
 * Whether the drawn run [runTop, runBottom] (posts `first` to `last` of `count`) must be
 * drawn anew for the viewport [top, bottom]: when it leaves part of the margin on either
 * side uncovered, or reaches further than the margin and its slack.
 */
export function runNeedsRedraw(
  run: { first: number; last: number; count: number; top: number; bottom: number },
  view: { top: number; bottom: number; margin: number },
): boolean {
  const coversTop = run.first === 0 || run.top <= view.top - view.margin / 2;
  const coversBottom = run.last === run.count - 1 || run.bottom >= view.bottom + view.margin / 2;
  const reach = view.margin * (1 + RUN_SLACK);
  const tooLong = run.top < view.top - reach || run.bottom > view.bottom + reach;
  return !coversTop || !coversBottom || tooLong;
}

/** The mean of the measured heights, the stand-in for posts never drawn. */
export function meanHeight(sizes: ReadonlyMap<number, number>): number {
  if (sizes.size === 0) return FIRST_ESTIMATE;
  let sum = 0;
  for (const height of sizes.values()) sum += height;
  return sum / sizes.size;
}

/**
 * The measured heights of the posts still on the page: a conversation open all day would
 * otherwise keep one for every post it ever drew. The same map when nothing is gone.
 */
export function heightsOnPage(sizes: ReadonlyMap<number, number>, onPage: ReadonlyMap<number, number>): ReadonlyMap<number, number> {
  let gone = false;
  for (const id of sizes.keys()) {
    if (!onPage.has(id)) {
      gone = true;
      break;
    }
  }
  if (!gone) return sizes;
  return new Map([...sizes].filter(([id]) => onPage.has(id)));
}

export function sameSpan(a: DrawnSpan, b: DrawnSpan): boolean {
  return a.from === b.from && a.to === b.to && a.kept.length === b.kept.length && a.kept.every((id, i) => id === b.kept[i]);
}
