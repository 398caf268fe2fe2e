import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { Harness, LiveClient, settle } from "./helpers.ts";

describe("live socket", () => {
  test("an accepted token gets one frame at once and nothing more while nothing changes", async () => {
    const h = await Harness.start();
    const admin = await h.admin();
    const live = new LiveClient(h.url, admin);
    await live.waitFrames(1);
    await settle();
    assert.equal(live.frames.length, 1);
    live.close();
  });

  test("a wrong token, a binary frame or an ended session closes with 1008", async () => {
    const h = await Harness.start();
    for (const first of ["A".repeat(43), "", "not a token"]) {
      const live = new LiveClient(h.url, first);
      assert.equal(await live.closed, 1008, JSON.stringify(first));
      assert.equal(live.frames.length, 0);
    }
    const [alice] = await h.people("alice");
    const live = new LiveClient(h.url, alice.token);
    await live.waitFrames(1);
    await h.ok("/auth/logout", alice.token, {});
    assert.equal(await live.closed, 1008);
    const again = new LiveClient(h.url, alice.token);
    assert.equal(await again.closed, 1008);
  });

  test("a valid token sent right behind a bad first frame is refused too", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    await h.befriend(alice, bob);
    const bobLive = new LiveClient(h.url, bob.token);
    await bobLive.waitFrames(1);
    await settle();
    const live = new LiveClient(h.url, "not a token");
    await live.opened;
    live.send(alice.token);
    assert.equal(await live.closed, 1008);
    await settle();
    assert.deepEqual(live.frames, []);
    assert.equal(bobLive.frames.length, 1, "no presence frames for a socket that was refused");
    assert.equal((await h.ok("/state", bob.token)).relationships[0].peer.online, false);
    bobLive.close();
  });

  test("disabling or resetting an account closes its sockets with 1008", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    const admin = await h.admin();
    const aliceLive = new LiveClient(h.url, alice.token);
    const bobLive = new LiveClient(h.url, bob.token);
    await aliceLive.waitFrames(1);
    await bobLive.waitFrames(1);
    await h.ok("/admin/accounts/manage", admin, { id: alice.user.id, action: "disable" });
    await h.ok("/admin/accounts/manage", admin, { id: bob.user.id, action: "reset" });
    assert.equal(await aliceLive.closed, 1008);
    assert.equal(await bobLive.closed, 1008);
  });

  test("a change reaches every socket of each person concerned and nobody else", async () => {
    const h = await Harness.start();
    const [alice, bob, carol] = await h.people("alice", "bob", "carol");
    await h.befriend(alice, bob);
    const aliceA = new LiveClient(h.url, alice.token);
    const aliceB = new LiveClient(h.url, (await h.signIn("alice")).token);
    const bobLive = new LiveClient(h.url, bob.token);
    const carolLive = new LiveClient(h.url, carol.token);
    for (const live of [aliceA, aliceB, bobLive, carolLive]) await live.waitFrames(1);
    await settle(); // presence frames of the others coming online
    const before = [aliceA, aliceB, bobLive, carolLive].map((l) => l.frames.length);

    await h.ok("/messages", alice.token, { type: "dm", target: bob.user.id, body: "hello" });
    await aliceA.waitFrames(before[0] + 1);
    await aliceB.waitFrames(before[1] + 1);
    await bobLive.waitFrames(before[2] + 1);
    await settle();
    assert.deepEqual(
      [aliceA, aliceB, bobLive, carolLive].map((l, i) => l.frames.length - before[i]),
      [1, 1, 1, 0],
    );
    for (const live of [aliceA, aliceB, bobLive, carolLive]) live.close();
  });

  test("one change that touches several things sends one frame per socket", async () => {
    const h = await Harness.start({
      fixture: {
        accounts: [{ username: "alice" }, { username: "bob" }],
        communities: [{ name: "Team", owner: "alice", members: ["bob"], channels: [{ name: "talk", kind: "VOICE" }] }],
      },
    });
    const alice = await h.signIn("alice");
    const bob = await h.signIn("bob");
    const community = (await h.ok("/state", alice.token)).communities[0];
    await h.ok("/voice", bob.token, { action: "sync", channelId: community.channels[0].id, deafened: false });
    const aliceLive = new LiveClient(h.url, alice.token);
    const bobLive = new LiveClient(h.url, bob.token);
    await aliceLive.waitFrames(1);
    await bobLive.waitFrames(1);
    await settle();
    const before = [aliceLive.frames.length, bobLive.frames.length];
    // Removing bob ends his call and changes the member list: both in one request.
    await h.ok("/admin/communities/manage", await h.admin(), { id: community.id, action: "remove-member", userId: bob.user.id });
    await settle();
    assert.deepEqual([aliceLive.frames.length - before[0], bobLive.frames.length - before[1]], [1, 1]);
    aliceLive.close();
    bobLive.close();
  });

  test("calls, joining by invitation and account changes signal only the people who see them", async () => {
    const h = await Harness.start({
      fixture: {
        accounts: [{ username: "alice" }, { username: "bob" }, { username: "carol" }, { username: "dave" }, { username: "erin" }],
        communities: [
          { name: "Team", owner: "alice", members: ["bob", "erin"], channels: [{ name: "general", kind: "TEXT" }, { name: "talk", kind: "VOICE" }] },
          { name: "Other", owner: "dave", members: ["alice"], channels: [{ name: "hall", kind: "TEXT" }] },
        ],
        relationships: [
          { from: "alice", to: "carol", accepted: true },
          { from: "carol", to: "dave", accepted: true },
          { from: "alice", to: "erin", accepted: true },
        ],
      },
    });
    const admin = await h.admin();
    const names = ["alice", "bob", "carol", "dave"] as const;
    const who: Record<string, { token: string; user: any }> = {};
    for (const name of names) who[name] = await h.signIn(name);
    const erin = await h.signIn("erin"); // signed in, but with no socket open
    const team = (await h.ok("/state", who.alice.token)).communities.find((c: any) => c.name === "Team");
    const talk = team.channels.find((c: any) => c.kind === "VOICE");
    const sockets: Record<string, LiveClient> = { admin: new LiveClient(h.url, admin) };
    for (const name of names) sockets[name] = new LiveClient(h.url, who[name].token);
    for (const live of Object.values(sockets)) await live.waitFrames(1);
    await settle();

    const cases: { why: string; run: () => Promise<unknown>; frames: Record<string, number> }[] = [
      {
        why: "joining a call: its community, not friends or other communities",
        run: () => h.ok("/voice", who.alice.token, { action: "sync", channelId: talk.id, deafened: false }),
        frames: { admin: 0, alice: 1, bob: 1, carol: 0, dave: 0 },
      },
      {
        why: "deafening in the call",
        run: () => h.ok("/voice", who.alice.token, { action: "sync", channelId: talk.id, deafened: true }),
        frames: { admin: 0, alice: 1, bob: 1, carol: 0, dave: 0 },
      },
      {
        why: "a sync that changes nothing",
        run: () => h.ok("/voice", who.alice.token, { action: "sync", channelId: talk.id, deafened: true }),
        frames: { admin: 0, alice: 0, bob: 0, carol: 0, dave: 0 },
      },
      {
        why: "leaving the call",
        run: () => h.ok("/voice", who.alice.token, { action: "leave" }),
        frames: { admin: 0, alice: 1, bob: 1, carol: 0, dave: 0 },
      },
      {
        why: "an invitation: the two in the direct conversation",
        run: () => h.ok("/invites", who.alice.token, { communityId: team.id, target: who.carol.user.id }),
        frames: { admin: 0, alice: 1, bob: 0, carol: 1, dave: 0 },
      },
      {
        why: "joining by invitation: the community and administrators, not the joiner's friends",
        run: async () => {
          const posts = (await h.ok(`/messages?type=dm&target=${who.alice.user.id}`, who.carol.token)).posts;
          return h.ok("/invites/accept", who.carol.token, { postId: posts.at(-1).id });
        },
        frames: { admin: 1, alice: 1, bob: 1, carol: 1, dave: 0 },
      },
      {
        why: "disabling an account without a socket: administrators only",
        run: () => h.ok("/admin/accounts/manage", admin, { id: erin.user.id, action: "disable" }),
        frames: { admin: 1, alice: 0, bob: 0, carol: 0, dave: 0 },
      },
      {
        why: "enabling it again",
        run: () => h.ok("/admin/accounts/manage", admin, { id: erin.user.id, action: "enable" }),
        frames: { admin: 1, alice: 0, bob: 0, carol: 0, dave: 0 },
      },
      {
        why: "resetting its password",
        run: () => h.ok("/admin/accounts/manage", admin, { id: erin.user.id, action: "reset" }),
        frames: { admin: 1, alice: 0, bob: 0, carol: 0, dave: 0 },
      },
    ];
    for (const c of cases) {
      const before = Object.fromEntries(Object.entries(sockets).map(([name, live]) => [name, live.frames.length]));
      await c.run();
      await settle();
      const got = Object.fromEntries(Object.entries(sockets).map(([name, live]) => [name, live.frames.length - before[name]]));
      assert.deepEqual(got, c.frames, c.why);
    }
    for (const live of Object.values(sockets)) live.close();
  });

  test("administration changes signal everyone whose view they change and nobody else", async () => {
    const h = await Harness.start({
      fixture: {
        accounts: [{ username: "alice" }, { username: "bob" }, { username: "carol" }, { username: "dave" }],
        communities: [
          { name: "Team", owner: "alice", members: ["bob"], channels: [{ name: "general", kind: "TEXT" }, { name: "talk", kind: "VOICE" }] },
          { name: "Other", owner: "dave", channels: [{ name: "hall", kind: "TEXT" }] },
        ],
        relationships: [{ from: "alice", to: "carol", accepted: true }],
        // carol is no member of Team but sees its name on this invitation.
        posts: [{ dm: ["alice", "carol"], author: "alice", invite: "Team" }],
      },
    });
    const admin = await h.admin();
    const names = ["alice", "bob", "carol", "dave"] as const;
    const who: Record<string, { token: string; user: any }> = {};
    for (const name of names) who[name] = await h.signIn(name);
    const team = (await h.ok("/admin/state", admin)).communities.find((c: any) => c.name === "Team");
    const sockets: Record<string, LiveClient> = { admin: new LiveClient(h.url, admin) };
    for (const name of names) sockets[name] = new LiveClient(h.url, who[name].token);
    for (const live of Object.values(sockets)) await live.waitFrames(1);
    await settle();

    const manage = (path: string, body: object) => () => h.ok(path, admin, body);
    const channelNamed = async (name: string) =>
      (await h.ok("/admin/state", admin)).communities.find((c: any) => c.id === team.id).channels.find((c: any) => c.name === name);
    const cases: { why: string; run: () => Promise<unknown>; frames: Record<string, number> }[] = [
      {
        why: "a new account: administrators only",
        run: manage("/admin/accounts", { username: "erin" }),
        frames: { admin: 1, alice: 0, bob: 0, carol: 0, dave: 0 },
      },
      {
        why: "a channel added by the console: the community and administrators",
        run: manage("/channels", { communityId: team.id, name: "news", kind: "TEXT" }),
        frames: { admin: 1, alice: 1, bob: 1, carol: 0, dave: 0 },
      },
      {
        why: "a channel renamed",
        run: async () => h.ok("/admin/channels/manage", admin, { action: "rename", id: (await channelNamed("news")).id, name: "updates" }),
        frames: { admin: 1, alice: 1, bob: 1, carol: 0, dave: 0 },
      },
      {
        why: "a channel deleted",
        run: async () => h.ok("/admin/channels/manage", admin, { id: (await channelNamed("updates")).id, action: "delete" }),
        frames: { admin: 1, alice: 1, bob: 1, carol: 0, dave: 0 },
      },
      {
        why: "the community renamed: also those who hold an invitation to it",
        run: manage("/admin/communities/manage", { action: "rename", id: team.id, name: "Crew" }),
        frames: { admin: 1, alice: 1, bob: 1, carol: 1, dave: 0 },
      },
      {
        why: "a member removed: the community, the removed member and administrators",
        run: manage("/admin/communities/manage", { id: team.id, action: "remove-member", userId: who.bob.user.id }),
        frames: { admin: 1, alice: 1, bob: 1, carol: 0, dave: 0 },
      },
      {
        why: "the community deleted: its members, the invitation's holders and administrators",
        run: manage("/admin/communities/manage", { id: team.id, action: "delete" }),
        frames: { admin: 1, alice: 1, bob: 0, carol: 1, dave: 0 },
      },
      {
        // carol's own socket closes; her friend sees her go offline.
        why: "an account with an open socket disabled: administrators and the friend who sees it go offline",
        run: manage("/admin/accounts/manage", { id: who.carol.user.id, action: "disable" }),
        frames: { admin: 1, alice: 1, bob: 0, carol: 0, dave: 0 },
      },
    ];
    for (const c of cases) {
      const before = Object.fromEntries(Object.entries(sockets).map(([name, live]) => [name, live.frames.length]));
      await c.run();
      await settle();
      const got = Object.fromEntries(Object.entries(sockets).map(([name, live]) => [name, live.frames.length - before[name]]));
      assert.deepEqual(got, c.frames, c.why);
    }
    assert.equal(sockets.carol.closeCode, 1008);
    assert.equal((await h.call("/state", who.carol.token)).status, 401);
    for (const live of Object.values(sockets)) live.close();
  });

  test("online follows open sockets and its change is signalled to friends", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    await h.befriend(alice, bob);
    const peerOnline = async () => (await h.ok("/state", bob.token)).relationships[0].peer.online;
    assert.equal(await peerOnline(), false);
    const bobLive = new LiveClient(h.url, bob.token);
    await bobLive.waitFrames(1);
    const aliceLive = new LiveClient(h.url, alice.token);
    await aliceLive.waitFrames(1);
    await bobLive.waitFrames(2);
    assert.equal(await peerOnline(), true);
    aliceLive.close();
    await bobLive.waitFrames(3);
    assert.equal(await peerOnline(), false);
    bobLive.close();
  });

  test("frames after the token are ignored and the socket stays open", async () => {
    const h = await Harness.start();
    const admin = await h.admin();
    const live = new LiveClient(h.url, admin);
    await live.waitFrames(1);
    live.send("ping");
    live.send("A".repeat(43));
    await settle();
    assert.equal(live.closeCode, undefined);
    assert.equal(live.frames.length, 1);
    live.close();
  });

  test("another path refuses the upgrade", async () => {
    const h = await Harness.start();
    const live = new LiveClient(h.url.replace(/$/, "/other"));
    await assert.rejects(live.opened);
  });
});
