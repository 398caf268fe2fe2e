import { describe, expect, it } from "vitest";
import type { MessagePage, Post } from "../api/service";
import { collectPages, keepLiveEnd, mergeOlderPage, messageQuery, nearBottom, type PageCursor } from "./messageLoad";
import { sameRecord } from "./posts";

function post(id: number): Post {
  return {
    id,
    author: { id: "u1", username: "ada" },
    createdAt: "2026-12-21T10:00:00Z",
    body: "post " + id,
  };
}

function page(ids: number[], hasMore: boolean): MessagePage {
  return { posts: ids.map(post), hasMore };
}

/** A service that answers from a script keyed by the request's "after" (or "first"). */
function scriptedService(script: Record<string, MessagePage | Error>) {
  const asked: string[] = [];
  const request = async (cursor?: { after: number }) => {
    const key = cursor ? "after=" + cursor.after : "first";
    asked.push(key);
    const answer = script[key];
    if (answer === undefined) throw new Error("unexpected request " + key);
    if (answer instanceof Error) throw answer;
    return answer;
  };
  return { request, asked };
}

describe("messageQuery", () => {
  it.each([
    [{ type: "text" as const, target: "c1" }, "/messages?type=text&target=c1"],
    [{ type: "dm" as const, target: "user 7&x=1" }, "/messages?type=dm&target=user+7%26x%3D1"],
    [{ type: "text" as const, target: 42 }, "/messages?type=text&target=42"],
  ])("encodes %j", (key, expected) => {
    expect(messageQuery(key)).toBe(expected);
  });

  it("is empty without a conversation", () => {
    expect(messageQuery(null)).toBe("");
  });
});

describe("collectPages", () => {
  const live = () => true;

  it.each<{
    name: string;
    cursor: PageCursor | null;
    script: Record<string, MessagePage>;
    asked: string[];
    ids: number[];
    hasMore: boolean;
    cursorAfter: PageCursor | null;
  }>([
    {
      name: "nothing loaded: one first page, its hasMore kept",
      cursor: null,
      script: { first: page([5, 6, 7], true) },
      asked: ["first"],
      ids: [5, 6, 7],
      hasMore: true,
      cursorAfter: { id: 5, hasMore: true },
    },
    {
      name: "empty conversation leaves the cursor empty",
      cursor: null,
      script: { first: page([], false) },
      asked: ["first"],
      ids: [],
      hasMore: false,
      cursorAfter: null,
    },
    {
      name: "refresh walks from the oldest id minus 1 after each last id",
      cursor: { id: 120, hasMore: true },
      script: {
        "after=119": page([120, 121], true),
        "after=121": page([122, 123], true),
        "after=123": page([124], false),
      },
      asked: ["after=119", "after=121", "after=123"],
      ids: [120, 121, 122, 123, 124],
      // older posts exist: the cursor's flag, not the last answer's
      hasMore: true,
      cursorAfter: { id: 120, hasMore: true },
    },
    {
      name: "an empty page ends the walk even when it claims more",
      cursor: { id: 42, hasMore: false },
      script: { "after=41": page([42], true), "after=42": page([], true) },
      asked: ["after=41", "after=42"],
      ids: [42],
      hasMore: false,
      cursorAfter: { id: 42, hasMore: false },
    },
    {
      name: "a refresh that finds the oldest post gone starts at the next one",
      cursor: { id: 10, hasMore: false },
      script: { "after=9": page([12, 13], false) },
      asked: ["after=9"],
      ids: [12, 13],
      hasMore: false,
      cursorAfter: { id: 12, hasMore: false },
    },
    {
      name: "a service that claims more without moving forward does not loop",
      cursor: { id: 50, hasMore: false },
      script: { "after=49": page([50, 51], true), "after=51": page([51], true) },
      asked: ["after=49", "after=51"],
      ids: [50, 51, 51],
      hasMore: false,
      cursorAfter: { id: 50, hasMore: false },
    },
  ])("$name", async ({ cursor, script, asked, ids, hasMore, cursorAfter }) => {
    const service = scriptedService(script);
    const outcome = await collectPages(service.request, { current: cursor }, live);
    expect(service.asked).toEqual(asked);
    expect(outcome.kind).toBe("loaded");
    if (outcome.kind !== "loaded") return;
    expect(outcome.page.posts.map((p) => p.id)).toEqual(ids);
    expect(outcome.page.hasMore).toBe(hasMore);
    expect(outcome.cursor).toEqual(cursorAfter);
  });

  it("keeps the shown object of a post that comes back unchanged, and takes the answer's for a changed or new one", async () => {
    const shown = [post(10), post(11)];
    const edited = { ...post(11), body: "edited", editedAt: "2026-12-21T11:00:00Z" };
    const service = scriptedService({ "after=9": { posts: [post(10), edited, post(12)], hasMore: false } });
    const outcome = await collectPages(service.request, { current: { id: 10, hasMore: false } }, live, shown);
    if (outcome.kind !== "loaded") throw new Error("not loaded: " + outcome.kind);
    const [first, second, third] = outcome.page.posts;
    expect(first).toBe(shown[0]);
    expect(second).toEqual(edited);
    expect(third).toEqual(post(12));
  });

  it("gives new posts of an author the author record already held, unless the record changed", async () => {
    const shown = [post(10)];
    const bob = (id: number, avatarVersion?: string): Post => ({ ...post(id), author: { id: "u2", username: "bob", ...(avatarVersion ? { avatarVersion } : {}) }, reactions: [] });
    const service = scriptedService({
      "after=9": { posts: [post(10), post(11), bob(12), bob(13), bob(14, "v2"), bob(15, "v2")], hasMore: false },
    });
    const outcome = await collectPages(service.request, { current: { id: 10, hasMore: false } }, live, shown);
    if (outcome.kind !== "loaded") throw new Error("not loaded: " + outcome.kind);
    const [, ada, bob12, bob13, bob14, bob15] = outcome.page.posts;
    expect(ada.author).toBe(shown[0].author);
    expect(bob13.author).toBe(bob12.author);
    expect(bob14.author).not.toBe(bob12.author);
    expect(bob14.author).toEqual({ id: "u2", username: "bob", avatarVersion: "v2" });
    expect(bob15.author).toBe(bob14.author);
    expect(bob13.reactions).toBe(bob12.reactions);
    expect(outcome.page.posts.slice(1)).toEqual([post(11), bob(12), bob(13), bob(14, "v2"), bob(15, "v2")]);
  });

  it("fails a walk whose answer cannot be merged after the next page was asked for", async () => {
    const broken = { posts: [null, post(12)], hasMore: true } as unknown as MessagePage;
    const request = (cursor?: { after: number }) =>
      cursor?.after === 9 ? Promise.resolve(broken) : Promise.reject(new Error("never read"));
    const outcome = await collectPages(request, { current: { id: 10, hasMore: false } }, live, [post(10)]);
    expect(outcome.kind).toBe("failed");
  });

  it("drops the run when the cursor record is replaced while a page is on its way", async () => {
    const cursorRef = { current: { id: 20, hasMore: true } as PageCursor | null };
    const request = async () => {
      // the same values in a new record still count as a replacement
      cursorRef.current = { id: 20, hasMore: true };
      return page([20, 21], false);
    };
    expect(await collectPages(request, cursorRef, live)).toEqual({ kind: "dropped" });
  });

  it("drops the run when it is cancelled between pages, asking for nothing more", async () => {
    let running = true;
    const service = scriptedService({ "after=9": page([10, 11], true), "after=11": page([12], false) });
    const request = async (cursor?: { after: number }) => {
      const answer = await service.request(cursor);
      running = false;
      return answer;
    };
    const outcome = await collectPages(request, { current: { id: 10, hasMore: false } }, () => running);
    expect(outcome).toEqual({ kind: "dropped" });
    expect(service.asked).toEqual(["after=9"]);
  });

  it("reports a failure of a live run and discards the pages it had", async () => {
    const failure = new Error("offline");
    const service = scriptedService({ "after=9": page([10, 11], true), "after=11": failure });
    const outcome = await collectPages(service.request, { current: { id: 10, hasMore: false } }, live);
    expect(outcome).toEqual({ kind: "failed", error: failure });
  });

  it("ignores the failure of a cancelled run", async () => {
    let running = true;
    const request = async () => {
      running = false;
      throw new Error("late");
    };
    expect(await collectPages(request, { current: null }, () => running)).toEqual({ kind: "dropped" });
  });
});

describe("keepLiveEnd", () => {
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

  it.each<{ name: string; ids: number[]; hasMore: boolean; keep: number | null; kept: number[]; cursor: PageCursor | null }>([
    { name: "a page within the limit stays as it is", ids: range(1, 4), hasMore: false, keep: null, kept: range(1, 4), cursor: { id: 1, hasMore: false } },
    { name: "a page at the limit stays as it is", ids: range(1, 5), hasMore: true, keep: null, kept: range(1, 5), cursor: { id: 1, hasMore: true } },
    { name: "a longer page keeps its newest; older posts exist again", ids: range(1, 8), hasMore: false, keep: null, kept: range(4, 8), cursor: { id: 4, hasMore: true } },
    { name: "the post being answered stays, with every post after it", ids: range(1, 8), hasMore: false, keep: 2, kept: range(2, 8), cursor: { id: 2, hasMore: true } },
    { name: "a post being answered within the newest changes nothing", ids: range(1, 8), hasMore: false, keep: 6, kept: range(4, 8), cursor: { id: 4, hasMore: true } },
    { name: "a post being answered that is not loaded changes nothing", ids: range(1, 8), hasMore: false, keep: 99, kept: range(4, 8), cursor: { id: 4, hasMore: true } },
    { name: "an empty page has no cursor", ids: [], hasMore: false, keep: null, kept: [], cursor: null },
  ])("$name", ({ ids, hasMore, keep, kept, cursor }) => {
    const loaded = page(ids, hasMore);
    const result = keepLiveEnd(loaded, 5, keep);
    expect(result.page.posts.map((p) => p.id)).toEqual(kept);
    expect(result.page.hasMore).toBe(cursor?.hasMore ?? hasMore);
    expect(result.cursor).toEqual(cursor);
    // The posts kept are the loaded objects themselves: nothing kept is drawn again.
    if (kept.length > 0) expect(result.page.posts[0]).toBe(loaded.posts[ids.indexOf(kept[0])]);
  });
});

describe("mergeOlderPage", () => {
  it("puts the older posts first, leaves out those already shown and takes the older hasMore", () => {
    const merged = mergeOlderPage(page([5, 6, 7], true), page([3, 4, 5], false));
    expect(merged.posts.map((p) => p.id)).toEqual([3, 4, 5, 6, 7]);
    expect(merged.hasMore).toBe(false);
  });
});

describe("nearBottom", () => {
  it.each([
    [0, true],
    [69, true],
    [69.5, true],
    [70, false],
    [400, false],
  ])("%d pixels from the bottom: follows = %s", (distance, follows) => {
    expect(nearBottom({ scrollHeight: 1000, clientHeight: 300, scrollTop: 700 - distance })).toBe(follows);
  });
});

describe("sameRecord", () => {
  const base = { id: 1, body: "a", reactions: [{ emoji: "x", count: 1, mine: true }], replyTo: null };
  it.each([
    ["the same members", { ...base, reactions: [{ emoji: "x", count: 1, mine: true }] }, true],
    ["a changed body", { ...base, body: "b" }, false],
    ["a changed count deep inside", { ...base, reactions: [{ emoji: "x", count: 2, mine: true }] }, false],
    ["a member added", { ...base, editedAt: "2026-12-21T10:00:00Z" }, false],
    ["a member missing", { id: 1, body: "a", reactions: base.reactions }, false],
    ["null against an object", { ...base, replyTo: { id: 1 } }, false],
    ["a list against an object", { ...base, reactions: { 0: base.reactions[0] } }, false],
  ])("%s", (_name, other, same) => {
    expect(sameRecord(base, other)).toBe(same);
  });
});
