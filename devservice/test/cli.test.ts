import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { FixtureError, loadFixture, readFixtureFile } from "../src/fixture.ts";
import { Store } from "../src/store.ts";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

interface Started {
  child: ChildProcess;
  url: string;
  stdout: () => string;
  exit: Promise<number | null>;
}

function start(args: string[], env: Record<string, string> = {}, viaNpm = false): Promise<Started> {
  const child = viaNpm
    ? spawn("npm", ["--prefix", root, "start", "--", ...args], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] })
    : spawn(process.execPath, ["--import", "tsx", "src/main.ts", ...args], { cwd: root, env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  const exit = new Promise<number | null>((resolve) => child.on("exit", (code) => resolve(code)));
  return new Promise((resolve, reject) => {
    child.stderr!.on("data", (d) => (err += d));
    child.stdout!.on("data", (d) => {
      out += d;
      const match = out.match(/listening on (http:\/\/[^\s;]+)[^\n]*\n/);
      if (match) resolve({ child, url: match[1], stdout: () => out, exit });
    });
    exit.then((code) => reject(new Error(`exited with ${code}: ${err}`)));
  });
}

async function post(url: string, path: string, body: unknown, token?: string) {
  const response = await fetch(url + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: await response.json() };
}

describe("command line", () => {
  for (const signal of ["SIGINT", "SIGTERM"] as const) {
    test(`prints one ready line through npm start and stops on ${signal} with code 0`, async () => {
      const service = await start(["--host", "127.0.0.1", "--port", "0"], {}, true);
      assert.match(service.url, /^http:\/\/127\.0\.0\.1:\d+$/);
      assert.notEqual(service.url, "http://127.0.0.1:3000");
      const answer = await post(service.url, "/auth/username", { username: "admin" });
      assert.deepEqual(answer.body, { username: "admin", needsPassword: true });
      service.child.kill(signal);
      assert.equal(await service.exit, 0);
      const lines = service.stdout().split("\n");
      assert.equal(lines.length, 2);
      assert.match(lines[0], new RegExp(`^Orvex development service listening on ${service.url}; media server on ws://127\\.0\\.0\\.1:\\d+$`));
      assert.equal(lines[1], "");
    });
  }

  test("--demo and --fixture load their data; the voice secret comes from the environment", async () => {
    const dir = mkdtempSync(join(tmpdir(), "orvex-fixture-"));
    const file = join(dir, "data.json");
    writeFileSync(file, JSON.stringify({ accounts: [{ username: "zed" }], relationships: [{ from: "zed", to: "alice" }] }));
    const service = await start(["--port", "0", "--demo", "--fixture", file], {
      ORVEX_LIVEKIT_URL: "wss://media.test",
      ORVEX_LIVEKIT_API_KEY: "key",
      ORVEX_LIVEKIT_API_SECRET: "secret-from-env",
    });
    try {
      for (const username of ["alice", "bob", "carol", "dave", "zed"]) {
        assert.equal((await post(service.url, "/auth/username", { username })).body.needsPassword, true, username);
      }
      const password = "a long enough password";
      const alice = (await post(service.url, "/auth/setup", { username: "alice", password, remember: false, confirmation: password })).body;
      const state = await (await fetch(`${service.url}/state`, { headers: { Authorization: `Bearer ${alice.token}` } })).json();
      assert.equal(state.communities[0].name, "Orvex Lounge");
      assert.deepEqual(state.relationships.map((r: any) => r.peer.username).sort(), ["bob", "carol", "dave", "zed"]);
      const voice = state.communities[0].channels.find((c: any) => c.kind === "VOICE");
      const token = await post(service.url, "/voice/token", { channelId: voice.id }, alice.token);
      assert.equal(token.status, 200);
      assert.equal(token.body.url, "wss://media.test");

      const general = state.communities[0].channels[0];
      const page = await (await fetch(`${service.url}/messages?type=text&target=${general.id}`, { headers: { Authorization: `Bearer ${alice.token}` } })).json();
      assert.ok(page.posts.some((p: any) => p.replyTo));
      assert.ok(page.posts.some((p: any) => p.editedAt));
      assert.ok(page.posts.some((p: any) => p.deletedAt && p.body === ""));
      assert.ok(page.posts.some((p: any) => p.reactions.length > 0));
    } finally {
      service.child.kill("SIGTERM");
      await service.exit;
    }
  });

  test("the media server's track statistics answer only in runs that ask for them", async () => {
    for (const [env, status] of [[{ ORVEX_MEDIA_STATS: "1" }, 200], [{}, 404]] as const) {
      const service = await start(["--host", "127.0.0.1", "--port", "0"], env);
      try {
        const media = /media server on ws:\/\/(\S+)/.exec(service.stdout())![1];
        const answer = await fetch(`http://${media}/rtc/stats`);
        assert.equal(answer.status, status, JSON.stringify(env));
        if (status === 200) assert.deepEqual(await answer.json(), []);
      } finally {
        service.child.kill("SIGTERM");
        await service.exit;
      }
    }
  });

  test("connections reset in the middle of a refusal leave the service running", async () => {
    const service = await start(["--port", "0"]);
    try {
      const { hostname, port } = new URL(service.url);
      const upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
      const requests = [
        `GET /other HTTP/1.1\r\nHost: x\r\n${upgrade}\r\n`, // refused upgrade
        "NOT HTTP AT ALL\r\n\r\n", // refused by the parser
      ];
      for (let round = 0; round < 10; round += 1) {
        await Promise.all(
          requests.map(
            (text) =>
              new Promise<void>((resolve) => {
                const socket = connect(Number(port), hostname, () => {
                  socket.write(text);
                  socket.resetAndDestroy();
                });
                socket.on("error", () => {});
                socket.on("close", () => resolve());
              }),
          ),
        );
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
      assert.equal(service.child.exitCode, null);
      assert.equal((await post(service.url, "/auth/username", { username: "admin" })).status, 200);
    } finally {
      service.child.kill("SIGTERM");
      await service.exit;
    }
  });

  test("a bad data set or option stops the start with a message", async () => {
    const dir = mkdtempSync(join(tmpdir(), "orvex-fixture-"));
    const broken = join(dir, "broken.json");
    writeFileSync(broken, "{ not json");
    for (const args of [["--fixture", broken], ["--fixture", join(dir, "missing.json")], ["--port", "http"], ["--colour"]]) {
      await assert.rejects(start(["--port", "0", ...args]), /exited with 2/, args.join(" "));
    }
  });
});

describe("data sets", () => {
  const base = {
    accounts: [{ username: "alice" }, { username: "bob" }, { username: "carol" }],
    communities: [{ name: "Team", owner: "alice", members: ["bob"], channels: [{ name: "general", kind: "TEXT" }, { name: "talk", kind: "VOICE" }] }],
    relationships: [{ from: "alice", to: "bob" }, { from: "alice", to: "carol", accepted: false }],
  };
  const cases: { why: string; data: unknown; error: RegExp }[] = [
    { why: "not an object", data: [], error: /must be a JSON object/ },
    { why: "accounts not a list", data: { accounts: {} }, error: /accounts: must be a list/ },
    { why: "admin again", data: { accounts: [{ username: "Admin" }] }, error: /accounts\[0\].*taken/ },
    { why: "a password given", data: { accounts: [{ username: "alice", password: "secret secret secret" }] }, error: /accounts\[0\]: accounts carry no password/ },
    { why: "short username", data: { accounts: [{ username: "al" }] }, error: /accounts\[0\]/ },
    { why: "unknown owner", data: { communities: [{ name: "X", owner: "nobody" }] }, error: /communities\[0\]\.owner: unknown account "nobody"/ },
    { why: "two communities of one owner", data: { ...base, communities: [...base.communities, { name: "Other", owner: "alice" }] }, error: /communities\[1\]: alice already owns/ },
    { why: "bad kind", data: { ...base, communities: [{ name: "T", owner: "bob", channels: [{ name: "x", kind: "STAGE" }] }] }, error: /channels\[0\]: "kind"/ },
    { why: "duplicate relationship", data: { ...base, relationships: [{ from: "alice", to: "bob" }, { from: "bob", to: "alice" }] }, error: /relationships\[1\]/ },
    { why: "dm between non-friends", data: { ...base, posts: [{ dm: ["alice", "carol"], author: "alice", body: "hi" }] }, error: /posts\[0\]: alice and carol are not friends/ },
    { why: "author outside the dm", data: { ...base, posts: [{ dm: ["alice", "bob"], author: "carol", body: "hi" }] }, error: /posts\[0\]: the author/ },
    { why: "non-member in channel", data: { ...base, posts: [{ community: "Team", channel: "general", author: "carol", body: "hi" }] }, error: /posts\[0\]: carol is not a member/ },
    { why: "voice channel posts", data: { ...base, posts: [{ community: "Team", channel: "talk", author: "alice", body: "hi" }] }, error: /no text channel "talk"/ },
    { why: "blank body", data: { ...base, posts: [{ community: "Team", channel: "general", author: "alice", body: " " }] }, error: /posts\[0\]/ },
    { why: "unknown reply", data: { ...base, posts: [{ community: "Team", channel: "general", author: "alice", body: "x", replyTo: "nope" }] }, error: /posts\[0\]: "replyTo"/ },
    { why: "unknown reaction", data: { ...base, posts: [{ community: "Team", channel: "general", author: "alice", body: "x", reactions: { "🙂": ["bob"] } }] }, error: /eight reactions/ },
    { why: "invite by non-owner", data: { ...base, posts: [{ dm: ["alice", "bob"], author: "bob", invite: "Team" }] }, error: /bob does not own "Team"/ },
    { why: "bad date", data: { ...base, posts: [{ community: "Team", channel: "general", author: "alice", body: "x", createdAt: "yesterday" }] }, error: /createdAt/ },
  ];
  for (const c of cases) {
    test(`refused: ${c.why}`, () => {
      assert.throws(() => loadFixture(new Store(), c.data), (error: unknown) => error instanceof FixtureError && c.error.test(error.message));
    });
  }

  test("the documented example loads as described", () => {
    const store = new Store();
    loadFixture(store, readFixtureFile(join(root, "fixtures", "example.json")));
    const alice = store.findUserByName("alice")!;
    const carol = store.findUserByName("carol")!;
    assert.equal(store.findUserByName("ops")!.admin, true);
    assert.equal(store.findUserByName("mallory")!.disabled, true);
    const state = store.state(alice);
    assert.deepEqual(state.communities.map((c) => c.name), ["Night Owls"]);
    const dm = store.messages(carol, { type: "dm", target: alice.id }, undefined);
    assert.deepEqual(dm.posts.map((p) => p.invite), [{ id: state.communities[0].id, name: "Night Owls" }]);
    const general = store.messages(alice, { type: "text", target: state.communities[0].channels[0].id }, undefined);
    assert.deepEqual(general.posts.map((p) => [Boolean(p.replyTo), Boolean(p.editedAt), Boolean(p.deletedAt)]), [
      [false, false, false],
      [true, true, false],
      [false, false, true],
    ]);
  });

  test("a big workspace loads in one go", () => {
    const accounts = Array.from({ length: 1000 }, (_, i) => ({ username: `user${i}` }));
    const communities = Array.from({ length: 50 }, (_, c) => ({
      name: `Community ${c}`,
      owner: `user${c}`,
      members: Array.from({ length: 199 }, (_, m) => `user${(c + 1 + m) % 1000}`),
      channels: Array.from({ length: 20 }, (_, k) => ({ name: `channel-${k}`, kind: k % 5 === 4 ? "VOICE" : "TEXT" })),
    }));
    const relationships = Array.from({ length: 500 }, (_, i) => ({ from: "user0", to: `user${i + 1}`, accepted: i % 3 !== 0 }));
    const posts = Array.from({ length: 2000 }, (_, i) => ({ community: "Community 0", channel: "channel-0", author: `user${i % 200}`, body: `message ${i}` }));
    const store = new Store();
    loadFixture(store, { accounts, communities, relationships, posts });
    const owner = store.findUserByName("user0")!;
    const state = store.state(owner);
    assert.equal(state.relationships.length, 500);
    assert.ok(state.communities.length >= 1);
    const community = state.communities.find((c) => c.name === "Community 0")!;
    assert.equal(community.members.length, 200);
    assert.equal(community.channels.length, 20);
    const page = store.messages(owner, { type: "text", target: community.channels[0].id }, undefined);
    assert.equal(page.posts.length, 50);
    assert.equal(page.hasMore, true);
    assert.equal((page.posts.at(-1) as { body: string }).body, "message 1999");
  });
});
