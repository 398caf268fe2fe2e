import { DisconnectReason, LeaveRequest_Action, ParticipantInfo_State, SignalRequest, SignalResponse, SignalTarget, TrackInfo, TrackSource, TrackType } from "@livekit/protocol";
import assert from "node:assert/strict";
import { createHmac } from "node:crypto";
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { describe, test } from "node:test";
import { RTCPeerConnection } from "werift";
import { WebSocket } from "ws";
import { MediaRoom, Participant, type ParticipantLink } from "../src/media/room.ts";
import { startService } from "../src/server.ts";
import { verifyAccessToken } from "../src/media/token.ts";
import { Store, type MediaRooms } from "../src/store.ts";
import { accessToken } from "../src/voice.ts";
import { withoutInactiveSources } from "../src/media/sdp.ts";
import { Harness } from "./helpers.ts";

const keys = { apiKey: "APItest", apiSecret: "a secret of the test, long enough" };
const NOW = 1_700_000_000;

function signed(claims: Record<string, unknown>, header: Record<string, unknown> = { alg: "HS256", typ: "JWT" }, secret = keys.apiSecret): string {
  const encode = (value: object) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const unsigned = `${encode(header)}.${encode(claims)}`;
  return `${unsigned}.${createHmac("sha256", secret).update(unsigned).digest("base64url")}`;
}

describe("media access tokens", () => {
  const good = { iss: keys.apiKey, sub: "u2", name: "alice", nbf: NOW, exp: NOW + 60, video: { room: "orvex-voice-ch2", roomJoin: true } };

  test("a token from the service's own signer is accepted with its grant", () => {
    const grant = verifyAccessToken(accessToken(keys, "u2", "alice", "orvex-voice-ch2", NOW), keys, NOW);
    assert.deepEqual(grant, { identity: "u2", name: "alice", room: "orvex-voice-ch2", canPublish: true, canSubscribe: true, canPublishData: true });
  });

  test("refusals", () => {
    const token = signed(good);
    const cases: { why: string; token: string | undefined; message: RegExp; status?: number; now?: number }[] = [
      { why: "none", token: undefined, message: /required/ },
      { why: "not three parts", token: "abc.def", message: /malformed/ },
      { why: "not JSON", token: "abc.def.ghi", message: /malformed/ },
      { why: "another secret", token: signed(good, undefined, "another secret"), message: /signature/ },
      { why: "a changed claim", token: `${token.split(".")[0]}.${Buffer.from(JSON.stringify({ ...good, sub: "u1" })).toString("base64url")}.${token.split(".")[2]}`, message: /signature/ },
      { why: "no signature", token: token.replace(/\.[^.]+$/, "."), message: /signature/ },
      { why: "alg none", token: signed(good, { alg: "none" }), message: /HS256/ },
      { why: "another key", token: signed({ ...good, iss: "APIother" }), message: /another API key/ },
      { why: "expired", token: signed(good), now: NOW + 120, message: /expired/ },
      { why: "no expiry", token: signed({ ...good, exp: undefined }), message: /expired/ },
      { why: "not yet valid", token: signed({ ...good, nbf: NOW + 600 }), message: /not valid yet/ },
      { why: "no room join", token: signed({ ...good, video: { room: "r", roomJoin: false } }), message: /joining/, status: 403 },
      { why: "no room", token: signed({ ...good, video: { roomJoin: true } }), message: /no room/, status: 403 },
      { why: "no identity", token: signed({ ...good, sub: "" }), message: /identity/ },
      { why: "no name", token: signed({ ...good, name: undefined }), message: /name/ },
    ];
    for (const c of cases) {
      assert.throws(
        () => verifyAccessToken(c.token, keys, c.now ?? NOW),
        (error: any) => c.message.test(error.message) && error.status === (c.status ?? 401),
        c.why,
      );
    }
  });
});

/** A participant link that records what the room sends it. */
class RecordingLink implements ParticipantLink {
  readonly sent: SignalResponse[] = [];
  changes = 0;
  closed = false;
  send(response: SignalResponse): void {
    this.sent.push(response);
  }
  tracksChanged(): void {
    this.changes += 1;
  }
  close(): void {
    this.closed = true;
  }
  published() {
    return undefined;
  }
  updates(): { sid: string; state: ParticipantInfo_State; version: number; tracks: number }[] {
    return this.sent
      .filter((r) => r.message.case === "update")
      .flatMap((r) => (r.message.value as { participants: any[] }).participants)
      .map((p) => ({ sid: p.sid, state: p.state, version: p.version, tracks: p.tracks.length }));
  }
}

function person(identity: string) {
  const link = new RecordingLink();
  return { link, participant: new Participant({ identity, name: identity, room: "r", canPublish: true, canSubscribe: true, canPublishData: true }, link) };
}

describe("subscriber offers", () => {
  const section = (mid: string, direction: string) =>
    [`m=video 9 UDP/TLS/RTP/SAVPF 96 97`, `a=mid:${mid}`, `a=${direction}`, `a=msid:P|T${mid} T${mid}`, `a=ssrc:1${mid} cname:x`, `a=ssrc:2${mid} cname:x`, `a=ssrc-group:FID 1${mid} 2${mid}`, `a=rtcp-mux`].join("\r\n") + "\r\n";
  const offer = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\na=group:BUNDLE 0 1 2\r\n" + section("0", "sendonly") + section("1", "inactive") + section("2", "sendonly");

  test("an ended subscription's inactive section names no sources; the others keep theirs", () => {
    const lines = withoutInactiveSources(offer).split("\r\n");
    const ssrcs = lines.filter((line) => line.startsWith("a=ssrc"));
    assert.deepEqual(ssrcs, ["a=ssrc:10 cname:x", "a=ssrc:20 cname:x", "a=ssrc-group:FID 10 20", "a=ssrc:12 cname:x", "a=ssrc:22 cname:x", "a=ssrc-group:FID 12 22"]);
    // Everything else stays as it was, in order.
    assert.deepEqual(lines.filter((line) => !line.startsWith("a=ssrc")), offer.split("\r\n").filter((line) => !line.startsWith("a=ssrc")));
  });
});

describe("media room bookkeeping", () => {
  test("joins, tracks, mutes and leaves reach the others with rising versions", () => {
    const changed: string[] = [];
    const room = new MediaRoom("r", { participantChanged: (_room, identity) => changed.push(identity) });
    const alice = person("u1");
    const bob = person("u2");
    room.join(alice.participant);
    room.join(bob.participant);
    const microphone = new TrackInfo({ sid: "TR_mic", type: TrackType.AUDIO, source: TrackSource.MICROPHONE });
    assert.equal(bob.participant.microphoneMuted, true, "no microphone counts as muted");
    room.publish(bob.participant, microphone);
    assert.equal(bob.participant.microphoneMuted, false);
    room.mute(bob.participant, "TR_mic", true);
    room.mute(bob.participant, "TR_mic", true); // no change, nothing sent
    room.unpublish(bob.participant, "TR_mic");
    room.remove(bob.participant, 1);

    const seen = alice.link.updates();
    assert.deepEqual(seen.map((u) => [u.state, u.tracks]), [
      [ParticipantInfo_State.JOINED, 0],
      [ParticipantInfo_State.ACTIVE, 1],
      [ParticipantInfo_State.ACTIVE, 1],
      [ParticipantInfo_State.ACTIVE, 0],
      [ParticipantInfo_State.DISCONNECTED, 0],
    ]);
    const versions = seen.map((u) => u.version);
    assert.deepEqual(versions, [...versions].sort((a, b) => a - b));
    assert.equal(new Set(versions).size, versions.length);
    assert.equal(bob.link.updates().length, 0, "nobody is told of their own changes");
    assert.ok(bob.link.closed);
    assert.equal(room.remove(bob.participant, 1), false, "a second removal changes nothing");
    assert.deepEqual(changed, ["u1", "u2", "u2", "u2", "u2", "u2"]);
  });

  test("the same identity joining again replaces the first, which the others see leave first", () => {
    const room = new MediaRoom("r", { participantChanged() {} });
    const alice = person("u1");
    const first = person("u2");
    const again = person("u2");
    room.join(alice.participant);
    room.join(first.participant);
    room.join(again.participant);
    assert.ok(first.link.closed);
    assert.deepEqual([...room.participants.values()], [alice.participant, again.participant]);
    const last = alice.link.updates().slice(-2);
    assert.deepEqual(last.map((u) => [u.sid, u.state]), [
      [first.participant.sid, ParticipantInfo_State.DISCONNECTED],
      [again.participant.sid, ParticipantInfo_State.JOINED],
    ]);
  });

  test("only speakers whose state changed are sent, to everyone", () => {
    const room = new MediaRoom("r", { participantChanged() {} });
    const alice = person("u1");
    const bob = person("u2");
    room.join(alice.participant);
    room.join(bob.participant);
    room.publish(bob.participant, new TrackInfo({ sid: "TR_b", type: TrackType.AUDIO, source: TrackSource.MICROPHONE }));
    const speakers = (link: RecordingLink) =>
      link.sent.filter((r) => r.message.case === "speakersChanged").map((r) => (r.message.value as any).speakers.map((s: any) => [s.sid, s.active]));
    room.updateSpeakers(new Map([[bob.participant, 0.4]]));
    room.updateSpeakers(new Map([[bob.participant, 0.5]]));
    room.updateSpeakers(new Map([[alice.participant, 0.9]])); // alice has no microphone
    room.updateSpeakers(new Map());
    const expected = [[[bob.participant.sid, true]], [[bob.participant.sid, false]]];
    assert.deepEqual(speakers(alice.link), expected);
    assert.deepEqual(speakers(bob.link), expected);
  });
});

describe("call values in /state", () => {
  const fixture = {
    accounts: [{ username: "alice" }, { username: "bob" }],
    communities: [{ name: "Team", owner: "alice", members: ["bob"], channels: [{ name: "talk", kind: "VOICE" as const }, { name: "other", kind: "VOICE" as const }] }],
  };

  function fakeMedia() {
    const inRoom = new Map<string, boolean>(); // `${userId}/${channelId}` → muted
    const removed: string[] = [];
    const media: MediaRooms = {
      muted: (userId, channelId) => inRoom.get(`${userId}/${channelId}`),
      present: (userId, channelId) => inRoom.has(`${userId}/${channelId}`),
      remove: (userId, channelId) => removed.push(`${userId ?? "everyone"}/${channelId}`),
      removeEverywhere: (userId) => removed.push(`${userId}/*`),
      endSessions: () => {},
    };
    return { inRoom, removed, media };
  }

  test("muted follows the media room; dropping out of the room clears the call", async () => {
    const h = await Harness.start({ fixture });
    const { inRoom, media } = fakeMedia();
    h.store.media = media;
    const alice = await h.signIn("alice");
    const bob = await h.signIn("bob");
    const talk = (await h.ok("/state", alice.token)).communities[0].channels[0].id;
    const callIn = async (token: string) => (await h.ok("/state", token)).call;
    const memberCall = async () => (await h.ok("/state", alice.token)).communities[0].members.find((m: any) => m.id === bob.user.id).call;

    inRoom.set(`${bob.user.id}/${talk}`, true);
    h.store.mediaChanged(bob.user.id, talk);
    assert.equal(await callIn(bob.token), null, "in the room, not reported yet");
    await h.ok("/voice", bob.token, { action: "sync", channelId: talk, deafened: true });
    assert.deepEqual(await callIn(bob.token), { channelId: talk, deafened: true, muted: true });
    assert.deepEqual(await memberCall(), { channelId: talk, deafened: true, muted: true });
    inRoom.set(`${bob.user.id}/${talk}`, false);
    h.store.mediaChanged(bob.user.id, talk);
    assert.equal((await memberCall()).muted, false);
    // A change in another channel's room says nothing of this call.
    h.store.mediaChanged(bob.user.id, "ch999");
    assert.notEqual(await callIn(bob.token), null);
    inRoom.delete(`${bob.user.id}/${talk}`);
    h.store.mediaChanged(bob.user.id, talk);
    assert.equal(await callIn(bob.token), null);
    assert.equal(await memberCall(), undefined);
  });

  test("losing access takes the person out of the media rooms", async () => {
    const h = await Harness.start({ fixture });
    const { removed, media } = fakeMedia();
    h.store.media = media;
    const admin = await h.admin();
    const alice = await h.signIn("alice");
    const bob = await h.signIn("bob");
    const community = (await h.ok("/state", alice.token)).communities[0];
    const [talk, other] = community.channels.map((c: any) => c.id);
    await h.ok("/admin/communities/manage", admin, { id: community.id, action: "remove-member", userId: bob.user.id });
    assert.deepEqual(removed.splice(0), [`${bob.user.id}/${talk}`, `${bob.user.id}/${other}`]);
    await h.ok("/admin/channels/manage", admin, { id: talk, action: "delete" });
    assert.deepEqual(removed.splice(0), [`everyone/${talk}`]);
    await h.ok("/admin/accounts/manage", admin, { id: alice.user.id, action: "disable" });
    assert.deepEqual(removed.splice(0), [`${alice.user.id}/*`]);
    await h.ok("/admin/communities/manage", admin, { id: community.id, action: "delete" });
    assert.deepEqual(removed.splice(0), [`everyone/${other}`]);
  });
});

describe("media server signalling", () => {
  async function started() {
    const store = new Store();
    const service = await startService({ host: "127.0.0.1", port: 0, store, media: { port: 0, timing: { graceMs: 100 } } });
    const h = { url: service.url, store };
    const admin = store.createAccount("alice");
    const community = store.addCommunity("Team", admin.id);
    const channel = store.addChannel(community, "talk", "VOICE");
    const voice = async (token: string) => {
      const response = await fetch(`${service.url}/voice/token`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ channelId: channel.id }),
      });
      return (await response.json()) as { url: string; token: string };
    };
    const password = "a long enough password";
    const session = await (await fetch(`${service.url}/auth/setup`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: "alice", password, confirmation: password, remember: false }),
    })).json();
    return { service, h, channel, grant: await voice(session.token), userId: admin.id, bearer: session.token as string };
  }

  async function signal(url: string) {
    const ws = new WebSocket(url);
    const frames: SignalResponse[] = [];
    ws.on("message", (data) => frames.push(SignalResponse.fromBinary(new Uint8Array(data as Buffer))));
    const closed = new Promise<void>((resolve) => ws.once("close", () => resolve()));
    await new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject));
    await wait(() => frames.some((f) => f.message.case === "join"));
    return { ws, frames, closed };
  }

  async function post(service: { url: string }, path: string, token: string, body: unknown) {
    const response = await fetch(`${service.url}${path}`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    return { status: response.status, body: await response.json() };
  }

  async function wait(test: () => boolean): Promise<void> {
    for (let i = 0; i < 50 && !test(); i += 1) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(test());
  }

  test("the validate requests answer as the client expects, at the service's address and the media server's own", async () => {
    const { service, grant } = await started();
    try {
      for (const base of [service.url, service.media!.url.replace(/^ws/, "http")]) {
        const validate = async (path: string, token: string) => {
          const response = await fetch(`${base}${path}?access_token=${encodeURIComponent(token)}`);
          return { status: response.status, text: await response.text(), cors: response.headers.get("access-control-allow-origin") };
        };
        assert.equal((await validate("/rtc/validate", grant.token)).status, 200);
        const v1 = await validate("/rtc/v1/validate", grant.token);
        assert.equal(v1.status, 404);
        assert.doesNotMatch(v1.text, /requested room does not exist/);
        const bad = await validate("/rtc/v1/validate", `${grant.token}x`);
        assert.deepEqual([bad.status, bad.cors], [401, "*"]);
        assert.match(bad.text, /signature/);
      }
    } finally {
      await service.close();
    }
  });

  test("malformed frames are ignored; a closed connection leaves the room after the grace", async () => {
    const { service, grant, userId, channel } = await started();
    try {
      const ws = new WebSocket(`${grant.url}/rtc?access_token=${grant.token}&auto_subscribe=1`);
      const frames: SignalResponse[] = [];
      ws.on("message", (data) => frames.push(SignalResponse.fromBinary(new Uint8Array(data as Buffer))));
      await new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject));
      await wait(() => frames.length >= 1);
      assert.equal(frames[0].message.case, "join");
      for (const junk of [Buffer.from([0xff, 0xff, 0xff]), Buffer.alloc(0), Buffer.from("not protobuf at all")]) ws.send(junk);
      ws.send("a text frame");
      ws.send(new SignalRequest({ message: { case: "ping", value: 42n } }).toBinary());
      await wait(() => frames.some((f) => f.message.case === "pong"));
      assert.equal(frames.find((f) => f.message.case === "pong")!.message.value, 42n);
      assert.equal(service.media!.present(`orvex-voice-${channel.id}`, userId), true);
      ws.close();
      await wait(() => !service.media!.present(`orvex-voice-${channel.id}`, userId));
    } finally {
      await service.close();
    }
  });

  test("a call is reported only from inside its media room", async () => {
    const { service, grant, bearer, channel, userId } = await started();
    try {
      const sync = () => post(service, "/voice", bearer, { action: "sync", channelId: channel.id, deafened: false });
      const call = async () => (await fetch(`${service.url}/state`, { headers: { Authorization: `Bearer ${bearer}` } }).then((r) => r.json())).call;
      const refused = await sync();
      assert.deepEqual([refused.status, refused.body.message], [409, "You are not in this voice channel's call."]);
      assert.equal(await call(), null);
      const { ws } = await signal(`${grant.url}/rtc?access_token=${grant.token}`);
      assert.equal((await sync()).status, 200);
      assert.equal((await call())?.channelId, channel.id);
      ws.close();
      await wait(() => !service.media!.present(`orvex-voice-${channel.id}`, userId));
      assert.equal(await call(), null);
      assert.equal((await sync()).status, 409, "a late report of the ended call brings no ghost back");
      assert.equal(await call(), null);
    } finally {
      await service.close();
    }
  });

  test("the same person in a second window: the first is told and stops, and the call stays in /state", async () => {
    const { service, grant, bearer, channel } = await started();
    try {
      const call = async () => (await fetch(`${service.url}/state`, { headers: { Authorization: `Bearer ${bearer}` } }).then((r) => r.json())).call;
      const first = await signal(`${grant.url}/rtc?access_token=${grant.token}`);
      assert.equal((await post(service, "/voice", bearer, { action: "sync", channelId: channel.id, deafened: false })).status, 200);
      const second = await signal(`${grant.url}/rtc?access_token=${grant.token}`);
      assert.equal((await call())?.channelId, channel.id, "replaced, not gone");
      await first.closed;
      const leave = first.frames.map((f) => f.message).find((m) => m.case === "leave");
      assert.ok(leave, "the first window is told why");
      assert.deepEqual([leave.value.action, leave.value.reason, leave.value.canReconnect], [LeaveRequest_Action.DISCONNECT, DisconnectReason.DUPLICATE_IDENTITY, false]);
      assert.equal(second.ws.readyState, WebSocket.OPEN);
      assert.equal(second.frames.some((f) => f.message.case === "leave"), false);
      assert.equal(service.media!.rooms.get(`orvex-voice-${channel.id}`)?.participants.size, 1);
      assert.equal((await call())?.channelId, channel.id);
      second.ws.close();
    } finally {
      await service.close();
    }
  });

  test("candidates that name a host are never looked up: the server's sockets and candidates stay on loopback", async () => {
    const { service, grant } = await started();
    const client = new RTCPeerConnection();
    try {
      const ws = new WebSocket(`${grant.url}/rtc?access_token=${grant.token}`);
      const frames: SignalResponse[] = [];
      ws.on("message", (data) => frames.push(SignalResponse.fromBinary(new Uint8Array(data as Buffer))));
      await new Promise((resolve, reject) => ws.once("open", resolve).once("error", reject));
      await wait(() => frames.some((f) => f.message.case === "join"));

      // Chromium hides its addresses behind mDNS names while a page may not use a microphone or
      // camera, and a later offer carries the candidates it has gathered.
      client.addTransceiver("audio", { direction: "sendonly" });
      const offer = (await client.createOffer()).sdp!;
      const named = "a=candidate:1 1 udp 2122260223 0a1b2c3d-0000-4000-8000-0123456789ab.local 50000 typ host\r\n";
      const sdp = offer.replace(/(a=mid:[^\r\n]+\r\n)/, `$1${named}`);
      assert.notEqual(sdp, offer);
      ws.send(new SignalRequest({ message: { case: "offer", value: { type: "offer", sdp, id: 1 } } }).toBinary());
      await wait(() => frames.some((f) => f.message.case === "answer"));
      for (const host of ["host.local.", "printer.localdomain", "name.example"]) {
        const candidateInit = JSON.stringify({ candidate: `candidate:2 1 udp 2122260223 ${host} 50001 typ host`, sdpMid: "0", sdpMLineIndex: 0 });
        ws.send(new SignalRequest({ message: { case: "trickle", value: { candidateInit, target: SignalTarget.PUBLISHER } } }).toBinary());
      }
      ws.send(new SignalRequest({ message: { case: "ping", value: 1n } }).toBinary());
      await wait(() => frames.some((f) => f.message.case === "pong"));

      // A lookup opens a socket on every interface at once; give it the time it would take.
      for (let i = 0; i < 10; i += 1) {
        const sockets = ownUdpSockets();
        assert.ok(sockets.length > 0, "the publisher connection has its socket");
        assert.deepEqual(sockets.filter((s) => !s.loopback).map((s) => s.address), []);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      const announced = frames.flatMap((f) => {
        if (f.message.case === "trickle") return [JSON.parse(f.message.value.candidateInit).candidate as string];
        if (f.message.case === "answer") return f.message.value.sdp.split("\r\n").filter((l) => l.startsWith("a=candidate:"));
        return [];
      });
      assert.ok(announced.length > 0);
      for (const candidate of announced) assert.equal(candidate.replace(/^(a=)?candidate:/, "").split(" ")[4], "127.0.0.1", candidate);
      ws.close();
    } finally {
      await client.close();
      await service.close();
    }
  });
});

/** The UDP sockets this process holds, with the address each is bound to. */
function ownUdpSockets(): { address: string; loopback: boolean }[] {
  const own = new Set<string>();
  for (const fd of readdirSync("/proc/self/fd")) {
    try {
      const target = readlinkSync(`/proc/self/fd/${fd}`);
      if (target.startsWith("socket:[")) own.add(target.slice(8, -1));
    } catch {
      // The descriptor closed while being listed.
    }
  }
  const sockets: { address: string; loopback: boolean }[] = [];
  for (const [table, loopback] of [["udp", "0100007F"], ["udp6", "00000000000000000000000001000000"]]) {
    for (const line of readFileSync(`/proc/self/net/${table}`, "utf8").trim().split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (!own.has(fields[9])) continue;
      const [host, port] = fields[1].split(":");
      const address = table === "udp" ? `${[3, 2, 1, 0].map((i) => parseInt(host.slice(i * 2, i * 2 + 2), 16)).join(".")}:${parseInt(port, 16)}` : `[${host}]:${parseInt(port, 16)}`;
      sockets.push({ address, loopback: host === loopback });
    }
  }
  return sockets;
}
