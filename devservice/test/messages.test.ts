import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Fixture } from "../src/fixture.ts";
import { Harness } from "./helpers.ts";

/** alice and bob are friends and share "Team"; `count` posts fill its "general" channel. */
function workspace(count: number): Fixture {
  return {
    accounts: [{ username: "alice" }, { username: "bob" }, { username: "carol" }],
    communities: [{ name: "Team", owner: "alice", members: ["bob"], channels: [{ name: "general", kind: "TEXT" }, { name: "talk", kind: "VOICE" }] }],
    relationships: [{ from: "alice", to: "bob" }, { from: "alice", to: "carol", accepted: false }],
    posts: Array.from({ length: count }, (_, i) => ({
      community: "Team", channel: "general", author: i % 2 ? "bob" : "alice", body: `post ${i + 1}`,
    })),
  };
}

async function setUp(count: number) {
  const h = await Harness.start({ fixture: workspace(count) });
  const alice = await h.signIn("alice");
  const bob = await h.signIn("bob");
  const carol = await h.signIn("carol");
  const state = await h.ok("/state", alice.token);
  const channelId = state.communities[0].channels[0].id;
  const voiceId = state.communities[0].channels[1].id;
  const read = async (query = "", token = alice.token) =>
    h.ok(`/messages?type=text&target=${encodeURIComponent(channelId)}${query}`, token);
  return { h, alice, bob, carol, channelId, voiceId, read };
}

const ids = (page: { posts: { id: number }[] }) => page.posts.map((p) => p.id);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe("paging", () => {
  const cases = [
    { count: 0, first: [], firstMore: false },
    { count: 1, first: [1, 1], firstMore: false },
    { count: 50, first: [1, 50], firstMore: false },
    { count: 51, first: [2, 51], firstMore: true },
    { count: 100, first: [51, 100], firstMore: true },
    { count: 101, first: [52, 101], firstMore: true },
  ];
  for (const c of cases) {
    test(`first page of ${c.count} posts`, async () => {
      const { read } = await setUp(c.count);
      const page = await read();
      assert.deepEqual(ids(page), c.first.length ? range(c.first[0], c.first[1]) : []);
      assert.equal(page.hasMore, c.firstMore);
    });
  }

  test("after and before at the page boundaries of 120 posts", async () => {
    const { read } = await setUp(120);
    const cases: { query: string; ids: number[]; hasMore: boolean }[] = [
      { query: "&after=0", ids: range(1, 50), hasMore: true },
      { query: "&after=70", ids: range(71, 120), hasMore: false },
      { query: "&after=69", ids: range(70, 119), hasMore: true },
      { query: "&after=119", ids: [120], hasMore: false },
      { query: "&after=120", ids: [], hasMore: false },
      { query: "&after=5000", ids: [], hasMore: false },
      { query: "&before=71", ids: range(21, 70), hasMore: true },
      { query: "&before=51", ids: range(1, 50), hasMore: false },
      { query: "&before=52", ids: range(2, 51), hasMore: true },
      { query: "&before=2", ids: [1], hasMore: false },
      { query: "&before=1", ids: [], hasMore: false },
      { query: "&before=9999", ids: range(71, 120), hasMore: true },
    ];
    for (const c of cases) {
      const page = await read(c.query);
      assert.deepEqual(ids(page), c.ids, c.query);
      assert.equal(page.hasMore, c.hasMore, c.query);
    }
  });

  test("a refresh walk from the oldest loaded post sees every post once", async () => {
    const { read } = await setUp(173);
    const older = await read("&before=74"); // the person loaded one older page
    const oldest = older.posts[0].id;
    const seen: number[] = [];
    let cursor = oldest - 1;
    for (;;) {
      const page = await read(`&after=${cursor}`);
      seen.push(...ids(page));
      if (!page.hasMore || page.posts.length === 0) break;
      cursor = page.posts.at(-1).id;
    }
    assert.deepEqual(seen, range(oldest, 173));
  });

  test("ids grow across conversations and deleted posts keep their place", async () => {
    const { h, alice, bob, channelId, read } = await setUp(3);
    await h.ok("/messages", bob.token, { type: "dm", target: alice.user.id, body: "psst" });
    await h.ok("/messages", alice.token, { type: "text", target: channelId, body: "fourth" });
    await h.ok("/messages/manage", alice.token, { type: "text", target: channelId, postId: 3, action: "delete" });
    const page = await read();
    assert.deepEqual(ids(page), [1, 2, 3, 5]);
    const deleted = page.posts[2];
    assert.equal(deleted.body, "");
    assert.equal(typeof deleted.deletedAt, "string");
    assert.ok(!Number.isNaN(Date.parse(deleted.deletedAt)));
    const dm = await h.ok(`/messages?type=dm&target=${alice.user.id}`, bob.token);
    assert.deepEqual(ids(dm), [4]);
  });
});

describe("posts", () => {
  test("replies, edits, reactions and their shapes", async () => {
    const { h, alice, bob, channelId, read } = await setUp(1);
    const key = { type: "text", target: channelId };
    await h.ok("/messages", bob.token, { ...key, body: "  answer  ", replyToId: 1 });
    await h.ok("/messages/manage", alice.token, { ...key, postId: 1, action: "edit", body: "post one, edited" });
    await h.ok("/messages/manage", bob.token, { ...key, postId: 1, action: "react", emoji: "🔥", active: true });
    await h.ok("/messages/manage", alice.token, { ...key, postId: 1, action: "react", emoji: "❤️", active: true });
    await h.ok("/messages/manage", alice.token, { ...key, postId: 1, action: "react", emoji: "🔥", active: true });
    await h.ok("/messages/manage", alice.token, { ...key, postId: 1, action: "react", emoji: "🔥", active: true });

    const [first, reply] = (await read()).posts;
    assert.equal(first.body, "post one, edited");
    assert.equal(typeof first.editedAt, "string");
    assert.equal(first.deletedAt, undefined);
    assert.deepEqual(first.author, { id: alice.user.id, username: "alice", avatarVersion: 0 });
    assert.deepEqual(first.reactions, [
      { emoji: "🔥", count: 2, mine: true },
      { emoji: "❤️", count: 1, mine: true },
    ]);
    assert.equal(reply.body, "  answer  ", "bodies are kept as typed");
    assert.equal(reply.editedAt, undefined);
    assert.deepEqual(reply.replyTo, { id: 1, author: { id: alice.user.id, username: "alice" }, body: "post one, edited" });

    const bobView = (await read("", bob.token)).posts[0];
    assert.deepEqual(bobView.reactions, [
      { emoji: "🔥", count: 2, mine: true },
      { emoji: "❤️", count: 1, mine: false },
    ]);

    await h.ok("/messages/manage", bob.token, { ...key, postId: 1, action: "react", emoji: "🔥", active: false });
    await h.ok("/messages/manage", bob.token, { ...key, postId: 1, action: "react", emoji: "👀", active: false });
    await h.ok("/messages/manage", alice.token, { ...key, postId: 1, action: "react", emoji: "❤️", active: false });
    assert.deepEqual((await read("", bob.token)).posts[0].reactions, [{ emoji: "🔥", count: 1, mine: false }]);

    await h.ok("/messages/manage", alice.token, { ...key, postId: 1, action: "delete" });
    const quoted = (await read()).posts[1].replyTo;
    assert.equal(quoted.body, "");
    assert.equal(typeof quoted.deletedAt, "string");
  });

  test("only the eight reactions are accepted", async () => {
    const { h, alice, channelId } = await setUp(1);
    const key = { type: "text", target: channelId, postId: 1, action: "react", active: true };
    for (const emoji of ["👍", "❤️", "😂", "🔥", "🎉", "😮", "😢", "👀"]) {
      await h.ok("/messages/manage", alice.token, { ...key, emoji });
    }
    for (const emoji of ["❤", "👍🏽", "ok", "", "💩"]) {
      assert.equal((await h.call("/messages/manage", alice.token, { ...key, emoji })).status, 400, emoji);
    }
  });

  test("edits and deletes only of one's own posts", async () => {
    const { h, alice, bob, channelId, read } = await setUp(2); // post 1 by alice, post 2 by bob
    const key = { type: "text", target: channelId };
    const cases: { token: string; postId: number; change: object; status: number }[] = [
      { token: bob.token, postId: 1, change: { action: "edit", body: "mine now" }, status: 403 },
      { token: bob.token, postId: 1, change: { action: "delete" }, status: 403 },
      { token: alice.token, postId: 2, change: { action: "edit", body: "hijack" }, status: 403 },
      { token: alice.token, postId: 1, change: { action: "edit", body: "   " }, status: 400 },
      { token: alice.token, postId: 1, change: { action: "edit", body: "e".repeat(4001) }, status: 400 },
      { token: alice.token, postId: 1, change: { action: "edit", body: "e".repeat(4000) }, status: 200 },
      { token: alice.token, postId: 1, change: { action: "delete" }, status: 200 },
      { token: alice.token, postId: 1, change: { action: "delete" }, status: 400 },
      { token: alice.token, postId: 1, change: { action: "edit", body: "revived" }, status: 400 },
      { token: bob.token, postId: 1, change: { action: "react", emoji: "👍", active: true }, status: 400 },
    ];
    for (const c of cases) {
      const answer = await h.call("/messages/manage", c.token, { ...key, postId: c.postId, ...c.change });
      assert.equal(answer.status, c.status, JSON.stringify(c.change));
    }
    const [first, second] = (await read()).posts;
    assert.equal(first.body, "");
    assert.equal(second.body, "post 2");
  });

  test("a post can only be managed through its own conversation", async () => {
    const { h, alice, bob, channelId } = await setUp(1);
    const answer = await h.call("/messages/manage", alice.token, { type: "dm", target: bob.user.id, postId: 1, action: "delete" });
    assert.equal(answer.status, 404);
    const reply = await h.call("/messages", alice.token, { type: "dm", target: bob.user.id, body: "hi", replyToId: 1 });
    assert.equal(reply.status, 404);
    assert.equal((await h.ok(`/messages?type=text&target=${channelId}`, alice.token)).posts[0].deletedAt, undefined);
  });
});

describe("conversation access", () => {
  test("who may read and post where", async () => {
    const { h, alice, carol, channelId, voiceId } = await setUp(1);
    const admin = await h.admin();
    const cases: { who: string; token: string; type: string; target: string; status: number }[] = [
      { who: "carol, not a member", token: carol.token, type: "text", target: channelId, status: 403 },
      { who: "admin, not a member", token: admin, type: "text", target: channelId, status: 403 },
      { who: "a voice channel", token: alice.token, type: "text", target: voiceId, status: 400 },
      { who: "carol, request pending", token: carol.token, type: "dm", target: alice.user.id, status: 403 },
      { who: "alice to carol, pending", token: alice.token, type: "dm", target: carol.user.id, status: 403 },
      { who: "a stranger", token: admin, type: "dm", target: alice.user.id, status: 403 },
    ];
    for (const c of cases) {
      const readAnswer = await h.call(`/messages?type=${c.type}&target=${c.target}`, c.token);
      assert.equal(readAnswer.status, c.status, `read: ${c.who}`);
      const post = await h.call("/messages", c.token, { type: c.type, target: c.target, body: "let me in" });
      assert.equal(post.status, c.status, `post: ${c.who}`);
    }
    assert.deepEqual(ids(await h.ok(`/messages?type=text&target=${channelId}`, alice.token)), [1]);
  });
});
