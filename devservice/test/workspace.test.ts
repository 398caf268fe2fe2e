import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { connect } from "node:net";
import { describe, test } from "node:test";
import { deflateSync } from "node:zlib";
import { Harness, LiveClient, pngChunk, pngImage, settle, type PngOptions } from "./helpers.ts";

describe("friends", () => {
  test("request, pending directions, accept and decline", async () => {
    const h = await Harness.start();
    const [alice, bob, carol] = await h.people("alice", "bob", "carol");
    await h.ok("/friends", alice.token, { username: "BOB" });
    await h.ok("/friends", carol.token, { username: "alice" });

    const aliceView = (await h.ok("/state", alice.token)).relationships;
    assert.deepEqual(
      aliceView.map((r: any) => [r.peer.username, r.accepted, r.incoming]),
      [["bob", false, false], ["carol", false, true]],
    );
    assert.deepEqual(Object.keys(aliceView[0].peer).sort(), ["avatarVersion", "id", "online", "username"]);

    const refusals: [string, string, number][] = [
      [alice.token, "bob", 409], // already asked
      [bob.token, "alice", 409], // asked by the other side
      [alice.token, "Alice", 400], // oneself
      [alice.token, "nobody", 404],
    ];
    for (const [token, username, status] of refusals) {
      assert.equal((await h.call("/friends", token, { username })).status, status, username);
    }

    const incoming = aliceView[1];
    assert.equal((await h.call("/friends/respond", carol.token, { id: incoming.id, accept: true })).status, 404, "the sender cannot accept");
    await h.ok("/friends/respond", alice.token, { id: incoming.id, accept: true });
    assert.equal((await h.call("/friends/respond", alice.token, { id: incoming.id, accept: true })).status, 404, "already answered");
    const bobRequest = (await h.ok("/state", bob.token)).relationships[0];
    await h.ok("/friends/respond", bob.token, { id: bobRequest.id, accept: false });

    assert.deepEqual(
      (await h.ok("/state", alice.token)).relationships.map((r: any) => [r.peer.username, r.accepted]),
      [["carol", true]],
    );
    assert.deepEqual((await h.ok("/state", bob.token)).relationships, []);
    // After a decline a new request may be sent.
    await h.ok("/friends", bob.token, { username: "alice" });
  });
});

describe("communities and channels", () => {
  test("creating a community answers it with a text channel first, and one per owner", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    const community = await h.ok("/communities", alice.token, { name: "  Spaced name " });
    assert.equal(typeof community.id, "string");
    assert.equal(community.name, "  Spaced name ");
    assert.equal(community.ownerId, alice.user.id);
    assert.equal(community.channels[0].kind, "TEXT");
    assert.deepEqual(community.members.map((m: any) => m.id), [alice.user.id]);
    assert.deepEqual((await h.ok("/state", alice.token)).communities, [community]);
    assert.equal((await h.call("/communities", alice.token, { name: "Second" })).status, 409);
    assert.ok((await h.ok("/communities", (await h.admin()), { name: "n".repeat(60) })).id);
  });

  test("only the owner or an administrator adds channels", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    const community = await h.ok("/communities", alice.token, { name: "Team" });
    await h.befriend(alice, bob);
    await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });
    const invite = (await h.ok(`/messages?type=dm&target=${bob.user.id}`, alice.token)).posts[0];
    await h.ok("/invites/accept", bob.token, { postId: invite.id });

    assert.equal((await h.call("/channels", bob.token, { name: "bob's", kind: "TEXT", communityId: community.id })).status, 403);
    await h.ok("/channels", alice.token, { name: "music", kind: "VOICE", communityId: community.id });
    await h.ok("/channels", await h.admin(), { communityId: community.id, name: "announcements", kind: "TEXT" });
    const channels = (await h.ok("/state", bob.token)).communities[0].channels;
    assert.deepEqual(channels.slice(-2).map((c: any) => [c.name, c.kind]), [["music", "VOICE"], ["announcements", "TEXT"]]);
  });
});

describe("invitations", () => {
  test("an invitation is a post that joins its community", async () => {
    const h = await Harness.start();
    const [alice, bob, carol] = await h.people("alice", "bob", "carol");
    const community = await h.ok("/communities", alice.token, { name: "Team" });
    await h.befriend(alice, bob);

    const refusals: [string, object, number][] = [
      [alice.token, { communityId: community.id }, 400],
      [alice.token, { communityId: community.id, target: carol.user.id }, 403],
      [bob.token, { communityId: community.id, target: alice.user.id }, 403],
      [alice.token, { communityId: community.id, target: alice.user.id }, 403],
    ];
    for (const [token, body, status] of refusals) {
      assert.equal((await h.call("/invites", token, body)).status, status, JSON.stringify(body));
    }

    await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });
    const post = (await h.ok(`/messages?type=dm&target=${alice.user.id}`, bob.token)).posts[0];
    assert.deepEqual(post.invite, { id: community.id, name: "Team" });
    assert.equal(post.author.id, alice.user.id);

    assert.equal((await h.call("/invites/accept", carol.token, { postId: post.id })).status, 404, "not in that conversation");
    assert.deepEqual(await h.ok("/invites/accept", bob.token, { postId: post.id }), { communityId: community.id });
    assert.deepEqual(await h.ok("/invites/accept", bob.token, { postId: post.id }), { communityId: community.id }, "again, already a member");
    const members = (await h.ok("/state", bob.token)).communities[0].members.map((m: any) => m.id);
    assert.deepEqual(members, [alice.user.id, bob.user.id]);
    assert.equal((await h.call("/invites", alice.token, { communityId: community.id, target: bob.user.id })).status, 409);

    const plain = await h.ok("/messages", bob.token, { type: "dm", target: alice.user.id, body: "thanks" });
    assert.deepEqual(plain, {});
    const thanks = (await h.ok(`/messages?type=dm&target=${alice.user.id}`, bob.token)).posts[1];
    assert.equal((await h.call("/invites/accept", bob.token, { postId: thanks.id })).status, 400);
    assert.equal((await h.call("/messages/manage", alice.token, { type: "dm", target: bob.user.id, postId: post.id, action: "edit", body: "x" })).status, 400);
  });

  test("deleting the community removes its invitations", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    const community = await h.ok("/communities", alice.token, { name: "Short-lived" });
    await h.befriend(alice, bob);
    await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });
    await h.ok("/admin/communities/manage", await h.admin(), { id: community.id, action: "delete" });
    const post = (await h.ok(`/messages?type=dm&target=${alice.user.id}`, bob.token)).posts[0];
    assert.equal(post.invite, undefined);
    assert.equal(typeof post.deletedAt, "string");
    assert.notEqual((await h.call("/invites/accept", bob.token, { postId: post.id })).status, 200);
    assert.deepEqual((await h.ok("/state", alice.token)).communities, []);
    // The owner may found a new one.
    await h.ok("/communities", alice.token, { name: "Again" });
  });

  test("a removal outweighs the invitations sent before it; a new one admits again", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    const community = await h.ok("/communities", alice.token, { name: "Team" });
    await h.befriend(alice, bob);
    const latestInvite = async () => (await h.ok(`/messages?type=dm&target=${alice.user.id}`, bob.token)).posts.filter((p: any) => p.invite).at(-1);
    await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });
    const old = await latestInvite();
    await h.ok("/invites/accept", bob.token, { postId: old.id });
    await h.ok("/admin/communities/manage", await h.admin(), { id: community.id, action: "remove-member", userId: bob.user.id });

    const again = await h.call("/invites/accept", bob.token, { postId: old.id });
    assert.equal(again.status, 403);
    assert.match(again.body.message, /removed/);
    assert.deepEqual((await h.ok("/state", bob.token)).communities, []);

    await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });
    const fresh = await latestInvite();
    assert.notEqual(fresh.id, old.id);
    assert.deepEqual(await h.ok("/invites/accept", bob.token, { postId: fresh.id }), { communityId: community.id });
    // Back in, the old one changes nothing either way.
    assert.equal((await h.call("/invites/accept", bob.token, { postId: old.id })).status, 200);
  });
});

function decodeJwt(token: string, secret: string) {
  const [header, payload, signature] = token.split(".");
  const expected = createHmac("sha256", secret).update(`${header}.${payload}`).digest("base64url");
  return {
    header: JSON.parse(Buffer.from(header, "base64url").toString()),
    payload: JSON.parse(Buffer.from(payload, "base64url").toString()),
    valid: signature === expected,
  };
}

describe("voice", () => {
  const fixture = {
    accounts: [{ username: "alice" }, { username: "bob" }, { username: "carol" }],
    communities: [{
      name: "Team", owner: "alice", members: ["bob"],
      channels: [{ name: "general", kind: "TEXT" as const }, { name: "talk", kind: "VOICE" as const }, { name: "quiet", kind: "VOICE" as const }],
    }],
  };

  test("the token is a signed grant of the channel's room to the user's id", async () => {
    const secret = "test-secret-that-is-long-enough";
    const h = await Harness.start({ fixture, voice: { url: "wss://media.example.test", apiKey: "APItest", apiSecret: secret } });
    const alice = await h.signIn("alice");
    const carol = await h.signIn("carol");
    const [text, talk, quiet] = (await h.ok("/state", alice.token)).communities[0].channels;
    const answer = await h.ok("/voice/token", alice.token, { channelId: talk.id });
    assert.equal(answer.url, "wss://media.example.test");
    const jwt = decodeJwt(answer.token, secret);
    assert.equal(jwt.valid, true);
    assert.deepEqual(jwt.header, { alg: "HS256", typ: "JWT" });
    assert.equal(jwt.payload.iss, "APItest");
    assert.equal(jwt.payload.sub, alice.user.id);
    assert.equal(jwt.payload.video.roomJoin, true);
    assert.ok(jwt.payload.exp > Date.now() / 1000);
    const other = decodeJwt((await h.ok("/voice/token", alice.token, { channelId: quiet.id })).token, secret);
    assert.notEqual(other.payload.video.room, jwt.payload.video.room);

    assert.equal((await h.call("/voice/token", alice.token, { channelId: text.id })).status, 400);
    assert.equal((await h.call("/voice/token", carol.token, { channelId: talk.id })).status, 403);
  });

  test("without a secret the token request fails clearly", async () => {
    const h = await Harness.start({ fixture, voice: { url: "ws://127.0.0.1:7880", apiKey: "APItest" } });
    const alice = await h.signIn("alice");
    const talk = (await h.ok("/state", alice.token)).communities[0].channels[1];
    const answer = await h.call("/voice/token", alice.token, { channelId: talk.id });
    assert.equal(answer.status, 503);
    assert.match(answer.body.message, /secret/);
  });

  test("sync and leave keep each member's call in the state and signal the community", async () => {
    const h = await Harness.start({ fixture });
    const alice = await h.signIn("alice");
    const bob = await h.signIn("bob");
    const carol = await h.signIn("carol");
    const [text, talk] = (await h.ok("/state", alice.token)).communities[0].channels;
    const bobLive = new LiveClient(h.url, bob.token);
    await bobLive.waitFrames(1);
    await settle();
    const seen = bobLive.frames.length;

    await h.ok("/voice", alice.token, { action: "sync", channelId: talk.id, deafened: true });
    await bobLive.waitFrames(seen + 1);
    const state = await h.ok("/state", bob.token);
    const member = state.communities[0].members.find((m: any) => m.id === alice.user.id);
    assert.deepEqual(member.call, { channelId: talk.id, deafened: true, muted: false });
    assert.equal(state.communities[0].members.find((m: any) => m.id === bob.user.id).call, undefined);
    assert.deepEqual((await h.ok("/state", alice.token)).call, { channelId: talk.id, deafened: true, muted: false });

    assert.equal((await h.call("/voice", alice.token, { action: "sync", channelId: text.id, deafened: false })).status, 400);
    assert.equal((await h.call("/voice", carol.token, { action: "sync", channelId: talk.id, deafened: false })).status, 403);
    assert.equal((await h.call("/voice", alice.token, { action: "sync", channelId: talk.id })).status, 400);

    await h.ok("/voice", alice.token, { action: "leave" });
    await bobLive.waitFrames(seen + 2);
    assert.equal((await h.ok("/state", bob.token)).communities[0].members[0].call, undefined);
    assert.equal((await h.ok("/state", alice.token)).call, null);
    bobLive.close();
  });

  test("removing a member or deleting the channel ends their call", async () => {
    const h = await Harness.start({ fixture });
    const admin = await h.admin();
    const alice = await h.signIn("alice");
    const bob = await h.signIn("bob");
    const community = (await h.ok("/state", alice.token)).communities[0];
    const [, talk, quiet] = community.channels;
    await h.ok("/voice", bob.token, { action: "sync", channelId: talk.id, deafened: false });
    await h.ok("/admin/communities/manage", admin, { id: community.id, action: "remove-member", userId: bob.user.id });
    assert.equal((await h.ok("/state", bob.token)).call, null);
    assert.deepEqual((await h.ok("/state", bob.token)).communities, []);

    await h.ok("/voice", alice.token, { action: "sync", channelId: quiet.id, deafened: false });
    await h.ok("/admin/channels/manage", admin, { id: quiet.id, action: "delete" });
    assert.equal((await h.ok("/state", alice.token)).call, null);
  });
});

const png = (options: PngOptions = {}) => pngImage(options).toString("base64");

/** The file with one chunk's data replaced (its checksum made right again), or the chunk dropped. */
function withChunk(file: Buffer, type: string, data: Buffer | null): Buffer {
  const parts: Buffer[] = [file.subarray(0, 8)];
  for (let at = 8; at < file.length; ) {
    const length = file.readUInt32BE(at);
    const chunk = file.subarray(at, at + 12 + length);
    if (chunk.toString("latin1", 4, 8) !== type) parts.push(chunk);
    else if (data) parts.push(pngChunk(type, data));
    at += 12 + length;
  }
  return Buffer.concat(parts);
}

describe("profile photo", () => {
  test("upload, read by version, replace and remove", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    const image = png();
    const first = await h.ok("/profile/avatar", alice.token, { image });
    assert.equal(first.user.id, alice.user.id);
    assert.ok(first.user.avatarVersion);
    assert.deepEqual(await h.ok(`/profile/avatar/${alice.user.id}/${first.user.avatarVersion}`, bob.token), { image });
    assert.deepEqual((await h.ok("/auth/session", alice.token)).user, first.user);

    const second = await h.ok("/profile/avatar", alice.token, { image: png({ seed: 1 }) });
    assert.notEqual(second.user.avatarVersion, first.user.avatarVersion);
    assert.equal((await h.call(`/profile/avatar/${alice.user.id}/${first.user.avatarVersion}`, bob.token)).status, 404);

    const removed = await h.ok("/profile/avatar", alice.token, { image: null });
    assert.ok(!removed.user.avatarVersion);
    assert.equal((await h.call(`/profile/avatar/${alice.user.id}/${second.user.avatarVersion}`, bob.token)).status, 404);
    const third = await h.ok("/profile/avatar", alice.token, { image });
    assert.ok(![first, second].some((a) => a.user.avatarVersion === third.user.avatarVersion), "versions are never reused");
  });

  test("only 256 × 256 PNG images up to 1 MiB", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    const gif = Buffer.from("GIF89a" + "x".repeat(40)).toString("base64");
    const cases: [string, string][] = [
      [png({ width: 255 }), "width 255"],
      [png({ height: 512 }), "height 512"],
      [gif, "a GIF"],
      [`data:image/png;base64,${png()}`, "a data address"],
      ["!!!not base64!!!", "not Base64"],
      ["", "empty"],
      [png({ size: 1024 * 1024 + 1 }), "over 1 MiB"],
    ];
    for (const [image, why] of cases) {
      const answer = await h.call("/profile/avatar", alice.token, { image });
      assert.equal(answer.status, 400, why);
      assert.ok(answer.body.message, why);
    }
    assert.equal((await h.ok("/auth/session", alice.token)).user.avatarVersion, 0);
    await h.ok("/profile/avatar", alice.token, { image: png({ size: 1024 * 1024 }) });
  });

  test("a photo is decoded whole: what a decoder refuses is refused and nothing is stored", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    const good = pngImage();
    const headerOnly = Buffer.concat([good.subarray(0, 33), Buffer.alloc(64)]);
    const flipped = Buffer.from(good);
    flipped[good.length - 20] ^= 0xff; // inside the image data: its checksum no longer holds
    const iend = good.length - 12;
    const shortData = withChunk(pngImage({ height: 255 }), "IHDR", good.subarray(16, 29));
    const bomb = withChunk(good, "IDAT", deflateSync(Buffer.alloc(64 * 1024 * 1024)));
    const cases: [Buffer, string][] = [
      [headerOnly, "a header and nothing else"],
      [flipped, "a chunk whose checksum does not hold"],
      [good.subarray(0, iend), "no end chunk"],
      [Buffer.concat([good, Buffer.from("trailing")]), "bytes after the end chunk"],
      [Buffer.concat([good.subarray(0, iend), pngChunk("ABCD", Buffer.from("x")), good.subarray(iend)]), "an unknown critical chunk"],
      [pngImage({ filter: 5 }), "a row filter that does not exist"],
      [shortData, "fewer rows than the header says"],
      [bomb, "far more pixel data than the header says"],
      [withChunk(good, "IDAT", Buffer.from("not a zlib stream")), "image data that does not inflate"],
      [withChunk(good, "IDAT", null), "no image data"],
      [withChunk(pngImage({ colour: 3 }), "PLTE", null), "a palette image without a palette"],
      [pngImage({ colour: 2, depth: 4 }), "a bit depth the colour type does not allow"],
    ];
    for (const [file, why] of cases) {
      const answer = await h.call("/profile/avatar", alice.token, { image: file.toString("base64") });
      assert.equal(answer.status, 400, why);
      assert.match(answer.body.message, /PNG/, why);
    }
    assert.equal((await h.ok("/auth/session", alice.token)).user.avatarVersion, 0);

    const valid: [PngOptions, string][] = [
      [{}, "RGBA"],
      [{ colour: 2, depth: 16 }, "16-bit RGB"],
      [{ colour: 3, depth: 1 }, "a 1-bit palette"],
      [{ colour: 0, depth: 2 }, "2-bit grey"],
      [{ colour: 4 }, "grey and alpha"],
      [{ interlaced: true }, "interlaced"],
      ...[1, 2, 3, 4].map((filter): [PngOptions, string] => [{ filter }, `row filter ${filter}`]),
    ];
    for (const [options, why] of valid) {
      const answer = await h.call("/profile/avatar", alice.token, { image: png(options) });
      assert.equal(answer.status, 200, `${why}: ${answer.body.message}`);
    }
  });

  test("changes of one person's photo take effect in the order they arrived", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    const { hostname, port } = new URL(h.url);
    // The photo's request arrives first but its body takes its time; the removal is quick.
    const body = JSON.stringify({ image: png({ size: 512 * 1024 }) });
    const socket = connect(Number(port), hostname);
    await new Promise((resolve) => socket.once("connect", resolve));
    const reply = new Promise<string>((resolve) => {
      let text = "";
      socket.on("data", (d) => (text += d.toString()));
      socket.on("end", () => resolve(text));
    });
    socket.write(
      `POST /profile/avatar HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${alice.token}\r\nContent-Type: application/json\r\n` +
        `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body.slice(0, 1000)}`,
    );
    await settle(100);
    const removal = h.call("/profile/avatar", alice.token, { image: null });
    await settle(500);
    socket.write(body.slice(1000));
    assert.match(await reply, /^HTTP\/1\.1 200 /);
    assert.equal((await removal).status, 200);
    assert.equal((await h.ok("/auth/session", alice.token)).user.avatarVersion, 0, "the later removal holds");
  });
});

describe("administration", () => {
  test("the state lists accounts and communities with their shapes", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    const community = await h.ok("/communities", alice.token, { name: "Team" });
    await h.befriend(alice, bob);
    await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });
    await h.ok("/invites/accept", bob.token, { postId: (await h.ok(`/messages?type=dm&target=${bob.user.id}`, alice.token)).posts[0].id });
    await h.ok("/admin/accounts", await h.admin(), { username: "newcomer" });

    const state = await h.ok("/admin/state", await h.admin());
    assert.deepEqual(state.users.map((u: any) => [u.username, u.admin, u.disabled, u.hasPassword]), [
      ["admin", true, false, true],
      ["alice", false, false, true],
      ["bob", false, false, true],
      ["newcomer", false, false, false],
    ]);
    assert.deepEqual(state.communities, [{
      id: community.id,
      name: "Team",
      ownerId: alice.user.id,
      owner: { username: "alice" },
      channels: community.channels.map((c: any) => ({ id: c.id, name: c.name, kind: c.kind })),
      members: [{ user: { id: alice.user.id, username: "alice" } }, { user: { id: bob.user.id, username: "bob" } }],
    }]);
  });

  test("community and channel changes", async () => {
    const h = await Harness.start();
    const admin = await h.admin();
    const [alice, bob] = await h.people("alice", "bob");
    const community = await h.ok("/communities", alice.token, { name: "Team" });
    await h.befriend(alice, bob);
    await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });
    const invite = (await h.ok(`/messages?type=dm&target=${bob.user.id}`, alice.token)).posts[0];
    await h.ok("/invites/accept", bob.token, { postId: invite.id });
    const textChannel = community.channels[0];
    await h.ok("/messages", bob.token, { type: "text", target: textChannel.id, body: "hello" });

    await h.ok("/admin/communities/manage", admin, { action: "rename", id: community.id, name: "Renamed" });
    assert.equal((await h.ok("/state", bob.token)).communities[0].name, "Renamed");
    assert.deepEqual((await h.ok(`/messages?type=dm&target=${alice.user.id}`, bob.token)).posts[0].invite, { id: community.id, name: "Renamed" });

    await h.ok("/admin/channels/manage", admin, { action: "rename", id: textChannel.id, name: "lobby" });
    assert.equal((await h.ok("/state", bob.token)).communities[0].channels[0].name, "lobby");

    const refusals: [string, object, number][] = [
      ["/admin/communities/manage", { id: community.id, action: "remove-member", userId: alice.user.id }, 400],
      ["/admin/communities/manage", { id: community.id, action: "remove-member", userId: "u999" }, 404],
      ["/admin/communities/manage", { id: "c999", action: "delete" }, 404],
      ["/admin/communities/manage", { action: "rename", id: community.id, name: "" }, 400],
      ["/admin/communities/manage", { action: "rename", id: community.id, name: "n".repeat(61) }, 400],
      ["/admin/communities/manage", { id: community.id, action: "archive" }, 400],
      ["/admin/channels/manage", { action: "rename", id: textChannel.id, name: "c".repeat(61) }, 400],
      ["/admin/channels/manage", { id: "ch999", action: "delete" }, 404],
      ["/admin/accounts/manage", { id: "u999", action: "disable" }, 404],
      ["/admin/accounts/manage", { id: bob.user.id, action: "promote" }, 400],
    ];
    for (const [path, body, status] of refusals) {
      const answer = await h.call(path, admin, body);
      assert.equal(answer.status, status, JSON.stringify(body));
      assert.ok(answer.body.message);
    }

    await h.ok("/admin/communities/manage", admin, { id: community.id, action: "remove-member", userId: bob.user.id });
    assert.deepEqual((await h.ok("/state", bob.token)).communities, []);
    assert.equal((await h.call(`/messages?type=text&target=${textChannel.id}`, bob.token)).status, 403);

    await h.ok("/admin/channels/manage", admin, { id: textChannel.id, action: "delete" });
    assert.equal((await h.call(`/messages?type=text&target=${textChannel.id}`, alice.token)).status, 404);
    assert.ok(!(await h.ok("/state", alice.token)).communities[0].channels.some((c: any) => c.id === textChannel.id));
  });

  test("changes signal the people they concern", async () => {
    const h = await Harness.start();
    const admin = await h.admin();
    const [alice, bob] = await h.people("alice", "bob");
    const community = await h.ok("/communities", alice.token, { name: "Team" });
    const aliceLive = new LiveClient(h.url, alice.token);
    const bobLive = new LiveClient(h.url, bob.token);
    await aliceLive.waitFrames(1);
    await bobLive.waitFrames(1);
    await settle();
    const [a0, b0] = [aliceLive.frames.length, bobLive.frames.length];
    await h.ok("/admin/communities/manage", admin, { action: "rename", id: community.id, name: "Renamed" });
    await aliceLive.waitFrames(a0 + 1);
    await settle();
    assert.equal(bobLive.frames.length, b0, "bob is not in that community");
    aliceLive.close();
    bobLive.close();
  });
});
