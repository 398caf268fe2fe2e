import assert from "node:assert/strict";
import { connect, type Socket } from "node:net";
import { describe, test } from "node:test";
import { Gate, GateFull, RateLimiter } from "../src/limits.ts";
import { Harness, LiveClient, PASSWORD, settle } from "./helpers.ts";

/** A request whose body is announced in full but only partly sent; the reply is what the service answers. */
function stalled(url: string, path: string, options: { token?: string; declared: number; sent: number }) {
  const { hostname, port } = new URL(url);
  const socket = connect(Number(port), hostname);
  let text = "";
  socket.on("data", (d) => (text += d.toString()));
  socket.on("error", () => {});
  const closed = new Promise<string>((resolve) => socket.once("close", () => resolve(text)));
  const opened = new Promise<void>((resolve) => socket.once("connect", resolve));
  opened.then(() => {
    const auth = options.token ? `Authorization: Bearer ${options.token}\r\n` : "";
    socket.write(
      `POST ${path} HTTP/1.1\r\nHost: x\r\n${auth}Content-Type: application/json\r\nContent-Length: ${options.declared}\r\n\r\n`,
    );
    if (options.sent > 0) socket.write("{" + " ".repeat(options.sent - 1));
  });
  return { socket, opened, closed };
}

function status(reply: string): number {
  return Number(reply.match(/^HTTP\/1\.1 (\d{3}) /)?.[1] ?? 0);
}

function message(reply: string): string {
  return JSON.parse(reply.slice(reply.indexOf("\r\n\r\n") + 4)).message;
}

describe("rates of one account", () => {
  test("a generous burst of posts, then 429 for posts, edits, deletes and reactions alike, for that account only", async () => {
    // The burst as the service has it; a slow refill so that none comes back while the test runs.
    const h = await Harness.start({ limits: { actionBurst: 40, actionsPerSecond: 0.01, refusalDelayMs: 50 } });
    const [alice, bob] = await h.people("alice", "bob");
    await h.befriend(alice, bob);
    const dm = { type: "dm", target: bob.user.id };
    for (let i = 0; i < 40; i += 1) await h.ok("/messages", alice.token, { ...dm, body: `burst ${i}` });
    const post = (await h.ok(`/messages?type=dm&target=${bob.user.id}`, alice.token)).posts.at(-1);
    const manage = { ...dm, postId: post.id };
    const actions: [string, object][] = [
      ["/messages", { ...dm, body: "one more" }],
      ["/messages/manage", { ...manage, action: "edit", body: "changed" }],
      ["/messages/manage", { ...manage, action: "react", emoji: "👍", active: true }],
      ["/messages/manage", { ...manage, action: "delete" }],
    ];
    for (const [path, body] of actions) {
      const answer = await h.call(path, alice.token, body);
      assert.equal(answer.status, 429, JSON.stringify(body));
      assert.match(answer.body.message, /slow down/i);
      assert.ok(Number(answer.headers.get("retry-after")) >= 1);
    }
    // Nothing of the refused ones happened.
    const after = (await h.ok(`/messages?type=dm&target=${bob.user.id}`, alice.token)).posts.at(-1);
    assert.deepEqual([after.id, after.body, after.reactions], [post.id, post.body, []]);
    // Others post as before, and reading is not limited.
    await h.ok("/messages", bob.token, { type: "dm", target: alice.user.id, body: "still here" });
    await h.ok("/state", alice.token);
  });

  test("the bucket refills at its rate and forgets full buckets when it grows", () => {
    let now = 0;
    const limiter = new RateLimiter(3, 2, () => now, 2);
    assert.deepEqual([1, 2, 3, 4].map(() => limiter.take("a")), [0, 0, 0, 500]);
    now += 500;
    assert.equal(limiter.take("a"), 0);
    assert.equal(limiter.take("a"), 500);
    assert.equal(limiter.take("b"), 0, "another key has its own bucket");
    now += 10_000;
    // Both are full again, so a third key sweeps them away and "a" starts fresh.
    assert.equal(limiter.take("c"), 0);
    assert.deepEqual([1, 2, 3, 4].map(() => limiter.take("a")), [0, 0, 0, 500]);
  });
});

describe("sign-in under concurrency", () => {
  test("300 guesses at once: five are checked, the right one after them gets no token", async () => {
    const h = await Harness.start({ fixture: { accounts: [{ username: "alice" }] } });
    await h.signIn("alice");
    const guesses = Array.from({ length: 300 }, (_, i) => (i === 299 ? PASSWORD : `wrong guess number ${i}`));
    const answers = await Promise.all(
      guesses.map((password) => h.call("/auth/login", undefined, { username: "alice", password, remember: false })),
    );
    const counts = new Map<number, number>();
    for (const a of answers) counts.set(a.status, (counts.get(a.status) ?? 0) + 1);
    assert.deepEqual(Object.fromEntries(counts), { 401: 5, 429: 295 });
    assert.ok(answers.every((a) => a.body.message && !a.body.token));
    assert.equal(answers[299].status, 429);
  });

  test("hashes run a few at a time; past the queue the rest are refused at once", async () => {
    const gate = new Gate(2, 3);
    let running = 0;
    let most = 0;
    const task = async () => {
      running += 1;
      most = Math.max(most, running);
      await settle(20);
      running -= 1;
      return "done";
    };
    const outcomes = await Promise.allSettled(Array.from({ length: 8 }, () => gate.run(task)));
    assert.equal(most, 2);
    assert.deepEqual(outcomes.map((o) => o.status), [...Array(5).fill("fulfilled"), ...Array(3).fill("rejected")]);
    assert.ok(outcomes.slice(5).every((o) => o.status === "rejected" && o.reason instanceof GateFull));
    assert.deepEqual(gate.load, { running: 0, waiting: 0 });
    assert.equal(await gate.run(task), "done", "the gate works on after a refusal");
  });
});

describe("slow and idle clients", () => {
  test("a body that does not arrive in time is answered with a message and its connection closed", async () => {
    const h = await Harness.start({ limits: { bodyDeadlineMs: 300 } });
    const [alice] = await h.people("alice");
    const cases = [
      { why: "signed in", token: alice.token, path: "/messages" },
      { why: "no session", token: undefined, path: "/auth/login" },
    ];
    for (const c of cases) {
      const started = Date.now();
      const reply = await stalled(h.url, c.path, { token: c.token, declared: 1000, sent: 10 }).closed;
      assert.equal(status(reply), 408, c.why);
      assert.match(message(reply), /in time/, c.why);
      assert.ok(Date.now() - started < 5000, c.why);
    }
  });

  test("connections without a session are bounded, the oldest closed first; signed-in ones stay", async () => {
    const h = await Harness.start({ limits: { sessionlessConnections: 4 } });
    const [alice] = await h.people("alice");
    const signedIn = stalled(h.url, "/messages", { token: alice.token, declared: 100, sent: 1 });
    await signedIn.opened;
    await settle(50);
    const idle: Socket[] = [];
    const closedAt: number[] = [];
    for (let i = 0; i < 8; i += 1) {
      const socket = connect(Number(new URL(h.url).port), "127.0.0.1");
      socket.on("error", () => {});
      socket.once("close", () => closedAt.push(i));
      await new Promise((resolve) => socket.once("connect", resolve));
      idle.push(socket);
    }
    await settle(100);
    assert.deepEqual(closedAt.sort(), [0, 1, 2, 3], "the four oldest went");
    assert.equal(signedIn.socket.destroyed, false);
    // A newcomer is answered (and evicts the next oldest).
    assert.equal((await h.call("/auth/username", undefined, { username: "alice" })).status, 200);
    idle.forEach((s) => s.destroy());
    signedIn.socket.destroy();
  });

  test("large bodies in flight share a bounded pool, per kind of client; small ones and other accounts go on", async () => {
    const h = await Harness.start({ limits: { largeBodyBytes: 1024 * 1024, sessionlessBodyBytes: 512 * 1024, bodiesPerAccount: 3 } });
    const [alice, bob] = await h.people("alice", "bob");
    const KiB = 1024;
    // Each holds its declared length beyond the first 64 KiB, whether sent yet or not.
    const held = [
      stalled(h.url, "/profile/avatar", { token: alice.token, declared: 700 * KiB, sent: 100 * KiB }),
      stalled(h.url, "/auth/username", { declared: 400 * KiB, sent: 100 * KiB }),
    ];
    await Promise.all(held.map((s) => s.opened));
    await settle(200);
    const refused = [
      await stalled(h.url, "/profile/avatar", { token: bob.token, declared: 600 * KiB, sent: 10 * KiB }).closed,
      await stalled(h.url, "/auth/username", { declared: 300 * KiB, sent: 10 * KiB }).closed,
    ];
    for (const reply of refused) {
      assert.equal(status(reply), 503);
      assert.match(message(reply), /too many large requests/);
    }
    assert.equal((await h.call("/messages", bob.token, { type: "dm", target: alice.user.id, body: "small" })).status, 403, "answered: not friends");
    assert.equal((await h.call("/auth/username", undefined, { username: "bob" })).status, 200);

    // One account may send only a few bodies at once.
    const more = [1, 2].map(() => stalled(h.url, "/messages", { token: alice.token, declared: 100, sent: 1 }));
    await Promise.all(more.map((s) => s.opened));
    await settle(100);
    const over = await h.call("/messages", alice.token, { type: "dm", target: bob.user.id, body: "x" });
    assert.equal(over.status, 429);
    assert.match(over.body.message, /at once/);
    for (const s of [...held, ...more]) s.socket.destroy();
    await settle(100);
    // Released again once those went.
    assert.equal((await h.call("/messages", alice.token, { type: "dm", target: bob.user.id, body: "x" })).status, 403);
  });

  test("live sockets: a token's sockets past the bound close the oldest; one that stops answering pings is closed", async () => {
    const h = await Harness.start({ limits: { livePerToken: 2, livePingMs: 100 } });
    const [alice, bob] = await h.people("alice", "bob");
    const sockets = [1, 2, 3].map(() => new LiveClient(h.url, alice.token));
    for (const s of sockets) await s.waitFrames(1);
    const other = new LiveClient(h.url, bob.token);
    await other.waitFrames(1);
    assert.equal(await sockets[0].closed, 1008);
    await settle(350);
    assert.deepEqual(sockets.map((s) => s.closeCode), [1008, undefined, undefined], "answering sockets stay past several pings");
    assert.equal(other.closeCode, undefined);

    const silent = new LiveClient(h.url, bob.token, { autoPong: false });
    await silent.waitFrames(1);
    assert.equal(await silent.closed, 1006, "terminated without a close frame");
    assert.equal(other.closeCode, undefined);
    [...sockets, other].forEach((s) => s.close());
  });
});
