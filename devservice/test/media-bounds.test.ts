import { AddTrackRequest, RequestResponse_Reason, SignalRequest, SignalResponse, TrackType, UpdateSubscription, VideoLayer } from "@livekit/protocol";
import assert from "node:assert/strict";
import { after, describe, test } from "node:test";
import { WebSocket } from "ws";
import { JOIN_BURST, MAX_PENDING_TRACKS } from "../src/media/bounds.ts";
import { startService } from "../src/server.ts";
import { Store } from "../src/store.ts";
import { PASSWORD } from "./helpers.ts";

async function started(voiceChannels = 1) {
  const store = new Store();
  const service = await startService({ host: "127.0.0.1", port: 0, store, media: { port: 0, timing: { graceMs: 100 } } });
  after(() => service.close());
  const alice = store.createAccount("alice");
  const bob = store.createAccount("bob");
  const community = store.addCommunity("Team", alice.id, [bob.id]);
  const channels = Array.from({ length: voiceChannels }, (_, i) => store.addChannel(community, `talk ${i}`, "VOICE").id);
  const post = async (path: string, body: object, token?: string) => {
    const response = await fetch(service.url + path, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    return { status: response.status, body: (await response.json()) as any };
  };
  const signIn = async (username: string) => {
    const setup = await post("/auth/setup", { username, password: PASSWORD, confirmation: PASSWORD, remember: false });
    if (setup.status === 200) return setup.body as { token: string; user: { id: string } };
    return (await post("/auth/login", { username, password: PASSWORD, remember: false })).body as { token: string; user: { id: string } };
  };
  const voiceToken = async (token: string, channelId = channels[0]) => (await post("/voice/token", { channelId }, token)).body.token as string;
  const validate = async (mediaToken: string) => (await fetch(`${service.url}/rtc/validate?access_token=${encodeURIComponent(mediaToken)}`)).status;
  return { service, store, channels, post, signIn, voiceToken, validate, admin: () => signIn("admin") };
}

/** A signal connection that records what the media server sends. */
class Signal {
  readonly frames: SignalResponse[] = [];
  readonly ws: WebSocket;
  readonly closed: Promise<number>;

  constructor(url: string, token: string) {
    this.ws = new WebSocket(`${url.replace(/^http/, "ws")}/rtc?access_token=${encodeURIComponent(token)}&auto_subscribe=0`);
    this.ws.on("message", (data) => this.frames.push(SignalResponse.fromBinary(new Uint8Array(data as Buffer))));
    this.ws.on("error", () => {});
    this.closed = new Promise((resolve) => this.ws.once("close", (code) => resolve(code)));
  }

  async joined(): Promise<void> {
    await this.until((f) => f.message.case === "join");
  }

  async until(match: (f: SignalResponse) => boolean, count = 1): Promise<SignalResponse[]> {
    for (let i = 0; i < 100; i += 1) {
      const found = this.frames.filter(match);
      if (found.length >= count) return found;
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
    throw new Error(`only ${this.frames.filter(match).length} of ${count} frames arrived`);
  }

  send(message: SignalRequest["message"]): void {
    this.ws.send(new SignalRequest({ message }).toBinary());
  }

  async ping(value: bigint): Promise<void> {
    this.send({ case: "ping", value });
    await this.until((f) => f.message.case === "pong" && f.message.value === value);
  }
}

const layers = (n: number) => Array.from({ length: n }, (_, i) => new VideoLayer({ width: 320 << i, height: 180 << i }));

describe("signalling bounds", () => {
  test("track requests over a bound are refused with a reason; the rest are published", async () => {
    const { service, signIn, voiceToken } = await started();
    const alice = await signIn("alice");
    const signal = new Signal(service.url, await voiceToken(alice.token));
    await signal.joined();
    const audio = (cid: string) => new AddTrackRequest({ cid, name: "mic", type: TrackType.AUDIO });
    const cases: { why: string; request: AddTrackRequest; refused?: RegExp }[] = [
      { why: "four layers", request: new AddTrackRequest({ cid: "v4", type: TrackType.VIDEO, layers: layers(4) }), refused: /layers/ },
      { why: "three layers", request: new AddTrackRequest({ cid: "v3", type: TrackType.VIDEO, layers: layers(3) }) },
      { why: "a long name", request: new AddTrackRequest({ cid: "long", name: "n".repeat(10_000), type: TrackType.AUDIO }), refused: /names/ },
      ...Array.from({ length: MAX_PENDING_TRACKS - 1 }, (_, i) => ({ why: `track ${i}`, request: audio(`a${i}`) })),
      { why: "one pending too many", request: audio("over"), refused: /wait/ },
    ];
    for (const c of cases) signal.send({ case: "addTrack", value: c.request });
    await signal.ping(1n);
    const published = signal.frames.filter((f) => f.message.case === "trackPublished").map((f) => (f.message.value as { cid: string }).cid);
    const refusals = signal.frames.flatMap((f) => (f.message.case === "requestResponse" ? [f.message.value] : []));
    assert.deepEqual(published, cases.filter((c) => !c.refused).map((c) => c.request.cid));
    assert.deepEqual(refusals.map((r) => r.request.case === "addTrack" && r.request.value.cid), cases.filter((c) => c.refused).map((c) => c.request.cid));
    for (const [i, c] of cases.filter((c) => c.refused).entries()) {
      assert.equal(refusals[i].reason, RequestResponse_Reason.LIMIT_EXCEEDED);
      assert.match(refusals[i].message, c.refused!, c.why);
    }
    assert.equal(signal.ws.readyState, WebSocket.OPEN);
  });

  test("subscriptions keep only tracks that exist", async () => {
    const { service, signIn, voiceToken } = await started();
    const alice = await signIn("alice");
    const signal = new Signal(service.url, await voiceToken(alice.token));
    await signal.joined();
    const sids = Array.from({ length: 2000 }, (_, i) => `TR_made_up_${i}`);
    signal.send({ case: "subscription", value: new UpdateSubscription({ trackSids: sids, subscribe: true }) });
    await signal.ping(1n);
    const session = [...(service.media as any).sessions].find((s: any) => s.participant.identity === alice.user.id);
    assert.equal(session.chosen.size, 0, "no made-up track is kept");
    signal.ws.close();
  });

  test("frames no client sends close only their own session, before they are decoded", async () => {
    const { service, signIn, voiceToken } = await started();
    const [alice, bob] = [await signIn("alice"), await signIn("bob")];
    const other = new Signal(service.url, await voiceToken(bob.token));
    await other.joined();
    const frame = (message: SignalRequest["message"]) => Buffer.from(new SignalRequest({ message }).toBinary());
    const cases: { why: string; frames: Buffer[]; code: number }[] = [
      { why: "larger than any client sends", frames: [Buffer.alloc(256 * 1024)], code: 1009 },
      {
        why: "60,000 empty layers",
        frames: [frame({ case: "addTrack", value: new AddTrackRequest({ cid: "v", type: TrackType.VIDEO, layers: Array.from({ length: 60_000 }, () => new VideoLayer()) }) })],
        code: 1008,
      },
      {
        why: "8,000 track ids",
        frames: [frame({ case: "subscription", value: new UpdateSubscription({ trackSids: Array.from({ length: 8000 }, (_, i) => `TR_${i}`), subscribe: true }) })],
        code: 1008,
      },
      {
        why: "a stream of large frames past the connection's budget",
        frames: Array(24).fill(frame({ case: "updateMetadata", value: { name: "n".repeat(100_000) } as never })),
        code: 1008,
      },
    ];
    for (const [i, c] of cases.entries()) {
      const hostile = new Signal(service.url, await voiceToken(alice.token));
      await hostile.joined();
      for (const f of c.frames) hostile.ws.send(f);
      assert.equal(await hostile.closed, c.code, c.why);
      await other.ping(BigInt(i + 1));
    }
    assert.equal(other.ws.readyState, WebSocket.OPEN);
    other.ws.close();
  });

  test("one account holds a few media sessions; joining a room it is in already replaces that one", async () => {
    const { service, signIn, voiceToken, validate, channels } = await started(5);
    const alice = await signIn("alice");
    const tokens = await Promise.all(channels.map((id) => voiceToken(alice.token, id)));
    const signals = tokens.slice(0, 4).map((t) => new Signal(service.url, t));
    await Promise.all(signals.map((s) => s.joined()));
    assert.equal(await validate(tokens[4]), 429);
    const refused = new Signal(service.url, tokens[4]);
    await refused.closed;
    assert.equal(refused.frames.length, 0);
    const again = new Signal(service.url, tokens[0]);
    await again.joined();
    await signals[0].closed;
    assert.ok(signals.slice(1).every((s) => s.ws.readyState === WebSocket.OPEN));
    [again, ...signals].forEach((s) => s.ws.close());
  });

  test("joining over and over is refused past a burst, for that account only", async () => {
    const { service, signIn, voiceToken } = await started();
    const [alice, bob] = [await signIn("alice"), await signIn("bob")];
    const token = await voiceToken(alice.token);
    let last: Signal | undefined;
    for (let i = 0; i < JOIN_BURST; i += 1) {
      last = new Signal(service.url, token);
      await last.joined();
    }
    const refused = new Signal(service.url, token);
    await refused.closed;
    assert.equal(refused.frames.length, 0);
    const other = new Signal(service.url, await voiceToken(bob.token));
    await other.joined();
    [last!, other].forEach((s) => s.ws.close());
  });
});

describe("media access ends with its session", () => {
  test("ending the session takes its calls down and refuses joins with its tokens", async () => {
    const { service, signIn, voiceToken, validate, post, admin, channels } = await started();
    const room = `orvex-voice-${channels[0]}`;
    const adminToken = (await admin()).token;
    const cases: { why: string; end: (session: { token: string; user: { id: string } }) => Promise<unknown> }[] = [
      { why: "logout", end: (s) => post("/auth/logout", {}, s.token) },
      { why: "password reset", end: (s) => post("/admin/accounts/manage", { id: s.user.id, action: "reset" }, adminToken) },
    ];
    for (const c of cases) {
      const session = await signIn("bob");
      const other = await signIn("bob");
      const [inCall, unused, kept] = [await voiceToken(session.token), await voiceToken(session.token), await voiceToken(other.token)];
      const signal = new Signal(service.url, inCall);
      await signal.joined();
      await c.end(session);
      await signal.until((f) => f.message.case === "leave");
      await signal.closed;
      assert.equal(service.media!.present(room, session.user.id), false, c.why);
      assert.deepEqual([await validate(inCall), await validate(unused)], [403, 403], c.why);
      // Another session of the same person keeps its own access while it lasts.
      assert.equal(await validate(kept), c.why === "logout" ? 200 : 403, c.why);
    }
  });
});
