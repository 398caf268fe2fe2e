import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { SignInLimiter } from "../src/auth.ts";
import { Harness, PASSWORD } from "./helpers.ts";

describe("sign-in", () => {
  test("the first sign-in of admin creates its password, later ones log in", async () => {
    const h = await Harness.start();
    assert.deepEqual(await h.ok("/auth/username", undefined, { username: "ADMIN" }), { username: "admin", needsPassword: true });
    const session = await h.ok("/auth/setup", undefined, {
      username: "admin", password: PASSWORD, remember: true, confirmation: PASSWORD,
    });
    assert.match(session.token, /^[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(session.user, { id: session.user.id, username: "admin", admin: true, avatarVersion: 0 });
    assert.equal(typeof session.user.id, "string");

    assert.deepEqual(await h.ok("/auth/username", undefined, { username: "Admin" }), { username: "admin", needsPassword: false });
    const again = await h.call("/auth/setup", undefined, { username: "admin", password: PASSWORD, remember: false, confirmation: PASSWORD });
    assert.equal(again.status, 409);

    const login = await h.ok("/auth/login", undefined, { username: "admin", password: PASSWORD, remember: false });
    assert.notEqual(login.token, session.token);
    assert.deepEqual(await h.ok("/auth/session", login.token), { user: session.user });
    assert.deepEqual(await h.ok("/auth/session", session.token), { user: session.user });
  });

  test("unknown names get one message whatever the name", async () => {
    const h = await Harness.start();
    const answers = await Promise.all(
      ["nobody", "x", "", "someone-else-entirely"].map((username) => h.call("/auth/username", undefined, { username })),
    );
    for (const answer of answers) assert.equal(answer.status, 404);
    assert.equal(new Set(answers.map((a) => a.body.message)).size, 1);
    assert.ok(answers[0].body.message.length > 0);
  });

  test("password rules at setup", async () => {
    const h = await Harness.start();
    const cases = [
      { password: "a".repeat(11), confirmation: "a".repeat(11), status: 400, why: "11 characters" },
      { password: "a".repeat(129), confirmation: "a".repeat(129), status: 400, why: "129 characters" },
      { password: "a".repeat(12), confirmation: "a".repeat(12) + "b", status: 400, why: "confirmation differs" },
      { password: "a".repeat(12), confirmation: "A".repeat(12), status: 400, why: "confirmation differs in case" },
    ];
    for (const c of cases) {
      const answer = await h.call("/auth/setup", undefined, { username: "admin", password: c.password, remember: false, confirmation: c.confirmation });
      assert.equal(answer.status, c.status, c.why);
      assert.ok(answer.body.message, c.why);
    }
    const mismatch = await h.call("/auth/setup", undefined, { username: "admin", password: "a".repeat(12), remember: false, confirmation: "b".repeat(12) });
    assert.equal(mismatch.body.message, "Passwords do not match.");
    // None of the refusals set a password.
    assert.equal((await h.ok("/auth/username", undefined, { username: "admin" })).needsPassword, true);
    await h.ok("/auth/setup", undefined, { username: "admin", password: "b".repeat(128), remember: false, confirmation: "b".repeat(128) });
    await h.ok("/auth/login", undefined, { username: "admin", password: "b".repeat(128), remember: false });
  });

  test("wrong passwords fail and a name is locked after five failures", async () => {
    const h = await Harness.start();
    await h.people("alice", "bob");
    for (let i = 0; i < 5; i += 1) {
      const answer = await h.call("/auth/login", undefined, { username: "alice", password: "wrong password!", remember: false });
      assert.equal(answer.status, 401);
    }
    const locked = await h.call("/auth/login", undefined, { username: "alice", password: PASSWORD, remember: false });
    assert.equal(locked.status, 429);
    assert.match(locked.body.message, /Try again/);
    // The lock belongs to that name only, whatever its letter case.
    assert.equal((await h.call("/auth/login", undefined, { username: "ALICE", password: PASSWORD, remember: false })).status, 429);
    await h.ok("/auth/login", undefined, { username: "bob", password: PASSWORD, remember: false });
  });

  test("a flood of unknown names cannot push an account's lock out of the limiter", async () => {
    const h = await Harness.start();
    await h.people("alice");
    for (let i = 0; i < 5; i += 1) {
      await h.call("/auth/login", undefined, { username: "alice", password: "wrong password!", remember: false });
    }
    // Unknown names are refused at once, so filling the limiter costs next to nothing.
    for (let i = 0; i < h.store.limiter.maxEntries + 10; i += 1) {
      await assert.rejects(h.store.login(`nobody${i}`, "wrong password!", false), { status: 401 });
    }
    assert.ok(h.store.limiter.size <= h.store.limiter.maxEntries + 1);
    assert.equal((await h.call("/auth/login", undefined, { username: "alice", password: PASSWORD, remember: false })).status, 429);
  });

  test("names no account can have never reach the limiter", async () => {
    const h = await Harness.start();
    for (const username of ["n".repeat(25), "x".repeat(1024 * 1024)]) {
      const answer = await h.call("/auth/login", undefined, { username, password: "wrong password!", remember: false });
      assert.equal(answer.status, 400);
      assert.equal(answer.body.message, "Usernames must be 3 to 24 characters.");
    }
    assert.equal(h.store.limiter.size, 0);
  });

  test("a successful sign-in clears earlier failures", async () => {
    const h = await Harness.start();
    await h.people("alice");
    for (let round = 0; round < 3; round += 1) {
      for (let i = 0; i < 4; i += 1) {
        assert.equal((await h.call("/auth/login", undefined, { username: "alice", password: "nope", remember: false })).status, 401);
      }
      await h.ok("/auth/login", undefined, { username: "alice", password: PASSWORD, remember: false });
    }
  });

  test("logout ends only that session", async () => {
    const h = await Harness.start();
    await h.people("alice");
    const first = await h.signIn("alice");
    const second = await h.signIn("alice");
    await h.ok("/auth/logout", first.token, {});
    assert.equal((await h.call("/state", first.token)).status, 401);
    assert.equal((await h.call("/auth/logout", first.token, {})).status, 401);
    await h.ok("/state", second.token);
  });

  test("a disabled account cannot sign in and its sessions end; enabling lets it back", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    const admin = await h.admin();
    await h.ok("/admin/accounts/manage", admin, { id: alice.user.id, action: "disable" });
    assert.equal((await h.call("/state", alice.token)).status, 401);
    const login = await h.call("/auth/login", undefined, { username: "alice", password: PASSWORD, remember: false });
    assert.equal(login.status, 403);
    assert.equal((await h.call("/auth/username", undefined, { username: "alice" })).status, 403);
    assert.equal((await h.ok("/admin/state", admin)).users.find((u: any) => u.id === alice.user.id).disabled, true);

    await h.ok("/admin/accounts/manage", admin, { id: alice.user.id, action: "enable" });
    assert.equal((await h.call("/state", alice.token)).status, 401, "old sessions stay ended");
    await h.ok("/auth/login", undefined, { username: "alice", password: PASSWORD, remember: false });
  });

  test("a reset account sets a new password at its next sign-in", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    const admin = await h.admin();
    await h.ok("/admin/accounts/manage", admin, { id: alice.user.id, action: "reset" });
    assert.equal((await h.call("/state", alice.token)).status, 401);
    assert.equal((await h.ok("/auth/username", undefined, { username: "alice" })).needsPassword, true);
    assert.equal((await h.call("/auth/login", undefined, { username: "alice", password: PASSWORD, remember: false })).status, 400);
    const user = (await h.ok("/admin/state", admin)).users.find((u: any) => u.id === alice.user.id);
    assert.equal(user.hasPassword, false);
    const fresh = "a brand new password";
    await h.ok("/auth/setup", undefined, { username: "alice", password: fresh, remember: false, confirmation: fresh });
    assert.equal((await h.call("/auth/login", undefined, { username: "alice", password: PASSWORD, remember: false })).status, 401);
  });

  test("administrator accounts are not changed by the console", async () => {
    const h = await Harness.start();
    const admin = await h.admin();
    const state = await h.ok("/admin/state", admin);
    const self = state.users.find((u: any) => u.username === "admin");
    for (const action of ["reset", "disable"]) {
      assert.equal((await h.call("/admin/accounts/manage", admin, { id: self.id, action })).status, 400);
    }
    await h.ok("/state", admin);
  });
});

describe("account creation", () => {
  test("usernames: length, case-insensitive uniqueness, service spelling", async () => {
    const h = await Harness.start();
    const admin = await h.admin();
    const cases: [string, number][] = [
      ["ab", 400],
      ["abc", 200],
      ["x".repeat(24), 200],
      ["y".repeat(25), 400],
      ["ABC", 409],
      ["Admin", 409],
      [" padded", 400],
      ["tab\there", 400],
      ["Zoë", 200],
    ];
    for (const [username, status] of cases) {
      const answer = await h.call("/admin/accounts", admin, { username });
      assert.equal(answer.status, status, JSON.stringify(username));
      if (status !== 200) assert.ok(answer.body.message);
    }
    assert.deepEqual(await h.ok("/auth/username", undefined, { username: "zoË" }), { username: "Zoë", needsPassword: true });
  });
});

describe("token check", () => {
  const requests: [string, unknown?][] = [
    ["/auth/session"],
    ["/auth/logout", {}],
    ["/state"],
    ["/messages?type=text&target=ch1"],
    ["/messages", { type: "text", target: "ch1", body: "hi" }],
    ["/messages/manage", { type: "text", target: "ch1", postId: 1, action: "delete" }],
    ["/friends", { username: "admin" }],
    ["/friends/respond", { id: "r1", accept: true }],
    ["/communities", { name: "x" }],
    ["/channels", { name: "x", kind: "TEXT", communityId: "c1" }],
    ["/invites", { communityId: "c1", target: "u1" }],
    ["/invites/accept", { postId: 1 }],
    ["/voice/token", { channelId: "ch1" }],
    ["/voice", { action: "leave" }],
    ["/profile/avatar/u1/1"],
    ["/profile/avatar", { image: null }],
    ["/admin/state"],
    ["/admin/accounts", { username: "someone" }],
    ["/admin/accounts/manage", { id: "u1", action: "disable" }],
    ["/admin/communities/manage", { id: "c1", action: "delete" }],
    ["/admin/channels/manage", { id: "ch1", action: "delete" }],
  ];

  test("every request but sign-in needs a valid bearer token", async () => {
    const h = await Harness.start();
    const forged = "A".repeat(43);
    for (const [path, body] of requests) {
      for (const token of [undefined, forged]) {
        const answer = await h.call(path, token, body);
        assert.equal(answer.status, 401, `${path} with ${token ? "a forged" : "no"} token`);
        assert.equal(typeof answer.body.message, "string");
      }
    }
    const raw = await fetch(`${h.url}/state`, { headers: { Authorization: "Basic abc" } });
    assert.equal(raw.status, 401);
    // Nothing was changed by the refused requests.
    const admin = await h.admin();
    assert.deepEqual((await h.ok("/admin/state", admin)).users.map((u: any) => u.username), ["admin"]);
  });

  test("administration requests need an administrator", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    for (const [path, body] of requests.filter(([path]) => path.startsWith("/admin"))) {
      const answer = await h.call(path, alice.token, body);
      assert.equal(answer.status, 403, path);
      assert.ok(answer.body.message);
    }
    assert.equal((await h.ok("/admin/state", await h.admin())).users.length, 2);
  });
});

describe("sign-in limiter", () => {
  test("entries expire after the window and their number is bounded", () => {
    let now = 0;
    const limiter = new SignInLimiter(5, 1000, () => now, 100);
    for (let i = 0; i < 60; i += 1) limiter.fail(`name${i}`);
    assert.equal(limiter.size, 60);
    now = 1000;
    limiter.fail("late");
    assert.equal(limiter.size, 1, "failures older than the window are gone");
    for (let i = 0; i < 250; i += 1) limiter.fail(`flood${i}`);
    assert.equal(limiter.size, 100);
  });

  test("a locked name stays locked for its window while others come and go", () => {
    let now = 0;
    const limiter = new SignInLimiter(5, 1000, () => now, 100);
    for (let i = 0; i < 5; i += 1) limiter.fail("alice");
    now = 400;
    for (let i = 0; i < 20; i += 1) limiter.fail(`other${i}`);
    assert.equal(limiter.retryAfter("alice"), 600);
    now = 1000;
    assert.equal(limiter.retryAfter("alice"), 0);
  });
});
