import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { VideoQuality } from "@livekit/protocol";
import { RTCPeerConnection, RtpHeader, RtpPacket, type MediaStreamTrack, type RTCRtpReceiver, type RTCRtpSender } from "werift";
import { Downtrack, layerLimit, PublishedMedia } from "../src/media/forward.ts";

describe("forwarding to a subscriber", () => {
  test("a forwarding sender keeps no record per sent packet", async () => {
    const subscriber = new RTCPeerConnection();
    const publisher = new RTCPeerConnection();
    try {
      const sender = subscriber.addTransceiver("video", { direction: "sendonly" }).sender;
      const receiver = publisher.addTransceiver("video", { direction: "recvonly" }).receiver;
      const downtrack = new Downtrack(sender, new PublishedMedia("TR_a", "cid", "video", receiver));
      // What the sender reports after each packet of a long call: the transport's wide sequence
      // numbers run through their whole 16-bit range and wrap.
      for (let i = 0; i < 70_000; i += 1) {
        sender.senderBWE.rtpPacketSent({ wideSeq: i % 65_536, size: 1200, sendingAtMs: i, sentAtMs: i });
      }
      const history = (sender.senderBWE as unknown as { sentInfos: Record<number, unknown> }).sentInfos;
      assert.equal(Object.keys(history).length, 0);
      downtrack.stop();
    } finally {
      await subscriber.close();
      await publisher.close();
    }
  });
});

type Handler = (packet: RtpPacket, extensions?: Record<string, unknown>) => void;
const SSRC: Record<string, number> = { q: 1, h: 2, f: 3 };
const RID_OF = new Map(Object.entries(SSRC).map(([rid, ssrc]) => [ssrc, rid]));
const CAMERA_LAYERS = [
  { quality: VideoQuality.LOW, width: 320, height: 180 },
  { quality: VideoQuality.MEDIUM, width: 640, height: 360 },
  { quality: VideoQuality.HIGH, width: 1280, height: 720 },
];

// A published camera with three layers and subscribers, on a clock of its own; what each
// subscriber's sender sends is kept as the layers' names.
function camera() {
  let clock = 0;
  const plis: number[] = [];
  const receiver = { sendRtcpPLI: async (ssrc: number) => void plis.push(ssrc) } as unknown as RTCRtpReceiver;
  const media = new PublishedMedia("TR_cam", "cid", "video", receiver, () => clock);
  const handlers = new Map<string, Handler>();
  for (const rid of Object.keys(SSRC)) {
    const track = { rid, ssrc: SSRC[rid], onReceiveRtp: { subscribe: (handler: Handler) => handlers.set(rid, handler) } };
    media.addLayer(track as unknown as MediaStreamTrack);
  }
  let sequence = 0;
  const arrive = (rid: string, keyFrame = false) => {
    const payload = Buffer.from([0x10, keyFrame ? 0x00 : 0x01, 0, 0]);
    handlers.get(rid)!(new RtpPacket(new RtpHeader({ ssrc: SSRC[rid], sequenceNumber: ++sequence }), payload));
  };
  return {
    plis,
    subscribe() {
      const sent: string[] = [];
      const sender = {
        senderBWE: {},
        onPictureLossIndication: { subscribe: () => ({ unSubscribe() {} }) },
        replaceRTP() {},
        sendRtp: async (packet: RtpPacket) => void sent.push(RID_OF.get(packet.header.ssrc)!),
      };
      return { downtrack: new Downtrack(sender as unknown as RTCRtpSender, media), sent };
    },
    /** Packets of `rids` at `at` ms: first delta frames, then a key frame of each. */
    at(at: number, rids = Object.keys(SSRC)) {
      clock = at;
      for (const rid of rids) arrive(rid);
      for (const rid of rids) arrive(rid, true);
      for (const rid of rids) arrive(rid);
    },
    /** The same every 250 ms from `from` to `to`, so that the layers are steady by then. */
    during(from: number, to: number, rids = Object.keys(SSRC)) {
      for (let at = from; at <= to; at += 250) this.at(at, rids);
    },
  };
}

const settings = (values: Partial<{ disabled: boolean; quality: VideoQuality; width: number; height: number }>) => ({
  disabled: false,
  quality: VideoQuality.HIGH,
  width: 0,
  height: 0,
  ...values,
});

describe("simulcast layers for each subscriber", () => {
  test("a subscriber gets the layer its settings ask for", () => {
    const cases: { what: string; asks?: ReturnType<typeof settings>; gets: string }[] = [
      { what: "no settings: the best", gets: "f" },
      { what: "a video shown small", asks: settings({ width: 31, height: 5 }), gets: "q" },
      { what: "a size the middle layer covers", asks: settings({ width: 600, height: 340 }), gets: "h" },
      { what: "exactly the middle layer's size", asks: settings({ width: 640, height: 360 }), gets: "h" },
      { what: "wider than the middle layer", asks: settings({ width: 641, height: 100 }), gets: "f" },
      { what: "larger than every layer", asks: settings({ width: 2560, height: 1440 }), gets: "f" },
      { what: "the low quality", asks: settings({ quality: VideoQuality.LOW }), gets: "q" },
      { what: "the medium quality", asks: settings({ quality: VideoQuality.MEDIUM }), gets: "h" },
    ];
    for (const c of cases) {
      const track = camera();
      const { downtrack, sent } = track.subscribe();
      if (c.asks) downtrack.limitTo(layerLimit(c.asks, CAMERA_LAYERS));
      track.during(0, 1500);
      sent.length = 0;
      track.at(1750);
      assert.deepEqual([...new Set(sent)], [c.gets], c.what);
      downtrack.stop();
    }
  });

  test("two subscribers of one camera get different layers at once, each from its key frame", () => {
    const track = camera();
    const small = track.subscribe();
    const large = track.subscribe();
    small.downtrack.limitTo(layerLimit(settings({ width: 160, height: 90 }), CAMERA_LAYERS));
    track.at(0);
    // Each starts at a key frame of its layer, and asked for one: the delta frame before it is not sent.
    assert.deepEqual(small.sent, ["q", "q"]);
    assert.ok(track.plis.includes(SSRC.q), `key frames asked of ${track.plis}`);
    track.during(250, 1500);
    large.sent.length = 0;
    small.sent.length = 0;
    track.at(1750);
    assert.deepEqual(new Set(small.sent), new Set(["q"]));
    assert.deepEqual(new Set(large.sent), new Set(["f"]));

    // The small one is shown larger: it keeps its layer up to the better layer's key frame.
    small.downtrack.limitTo(layerLimit(settings({ width: 1280, height: 720 }), CAMERA_LAYERS));
    small.sent.length = 0;
    track.at(2000);
    assert.deepEqual(small.sent, ["q", "q", "f", "f"]);
  });

  test("a hidden video gets nothing, and starts again at a key frame when shown", () => {
    const track = camera();
    const { downtrack, sent } = track.subscribe();
    track.during(0, 1500);
    downtrack.limitTo(layerLimit(settings({ disabled: true }), CAMERA_LAYERS));
    sent.length = 0;
    track.at(1600);
    assert.deepEqual(sent, []);
    downtrack.limitTo(layerLimit(settings({ width: 320, height: 180 }), CAMERA_LAYERS));
    track.at(1700);
    // The delta frame before the key frame is not sent.
    assert.deepEqual(sent, ["q", "q"]);
  });

  test("a layer that stops is left for the nearest one that arrives", () => {
    const track = camera();
    const { downtrack, sent } = track.subscribe();
    downtrack.limitTo(layerLimit(settings({ width: 31, height: 5 }), CAMERA_LAYERS));
    track.during(0, 1500);
    // The publisher pauses its lowest layer, as under a tight bandwidth.
    sent.length = 0;
    track.at(2500, ["h", "f"]);
    assert.deepEqual([...new Set(sent)], ["h"]);
  });
});
