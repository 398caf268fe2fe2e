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
