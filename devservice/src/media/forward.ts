import type { MediaStreamTrack, RTCRtpReceiver, RTCRtpSender, RtpPacket } from "werift";

// Simulcast layers from the lowest to the best, as the media client names them.
const LAYER_ORDER = ["q", "h", "f"];
// A layer silent this long is gone; one must arrive this long before it is chosen over others.
const LAYER_STALE_MS = 500;
const LAYER_STEADY_MS = 1000;
const KEYFRAME_REQUEST_GAP_MS = 300;
const AUDIO_LEVEL_URI = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
// Louder than -50 dBov counts as speech; Chromium marks silence as 127.
const SPEAKING_DBOV = 50;
const SPEAKING_HOLD_MS = 800;

/**
 * Time from a packet's arrival at the forwarder (after decryption) to its sending being
 * done, kept only for the benchmark (ORVEX_MEDIA_BENCH=1): microseconds, a bounded sample.
 */
export const forwardingDelays: number[] = [];
const MEASURE = process.env.ORVEX_MEDIA_BENCH === "1";
const MAX_DELAY_SAMPLES = 200_000;

/** True when a VP8 RTP payload starts a key frame (RFC 7741). */
export function isVp8KeyFrame(payload: Buffer): boolean {
  if (payload.length < 2) return false;
  const first = payload[0];
  const startOfPartition = (first & 0x10) !== 0 && (first & 0x07) === 0;
  if (!startOfPartition) return false;
  let offset = 1;
  if (first & 0x80) {
    const extension = payload[offset++];
    if (extension & 0x80) offset += (payload[offset] & 0x80) ? 2 : 1;
    if (extension & 0x40) offset += 1;
    if (extension & 0x30) offset += 1;
  }
  return offset < payload.length && (payload[offset] & 0x01) === 0;
}

/**
 * The sender's bandwidth estimator keeps a record of every packet it sends, as its pruning
 * never removes one: megabytes per forwarded stream within minutes. Forwarding never reads its
 * estimate (layers follow what arrives), so the estimator does nothing here.
 */
export function switchOffEstimator(sender: RTCRtpSender): void {
  Object.assign(sender.senderBWE, { rtpPacketSent() {}, receiveTWCC() {} });
}

/** One subscriber's copy of a published track. */
export class Downtrack {
  /** The simulcast layer this subscriber gets now; undefined until its first key frame. */
  private layer: string | undefined;
  private stopped = false;
  forwarded = 0;

  constructor(readonly sender: RTCRtpSender, private readonly source: PublishedMedia) {
    switchOffEstimator(sender);
    source.attach(this);
    sender.onPictureLossIndication.subscribe(() => source.requestKeyFrame());
  }

  get kind(): "audio" | "video" {
    return this.source.kind;
  }

  /** Forwards a packet of one layer; a switch to the wanted layer waits for its key frame. */
  write(packet: RtpPacket, rid: string, wanted: string | undefined, keyFrame: boolean, arrived = 0n): void {
    if (this.stopped) return;
    if (this.source.kind === "video" && rid !== this.layer) {
      if (rid !== wanted) return;
      if (!keyFrame) {
        this.source.requestKeyFrame();
        return;
      }
      // The new layer has its own numbering; the sender carries on from where it was.
      if (this.layer !== undefined || this.forwarded > 0) this.sender.replaceRTP(packet.header);
      this.layer = rid;
    }
    const copy = packet.clone();
    // Extension ids belong to the publisher's negotiation; the sender writes its own.
    copy.header.extensions = [];
    this.forwarded += 1;
    if (arrived > 0n && forwardingDelays.length < MAX_DELAY_SAMPLES) {
      this.sender.sendRtp(copy).then(
        () => forwardingDelays.push(Number(process.hrtime.bigint() - arrived) / 1000),
        () => {},
      );
      return;
    }
    this.sender.sendRtp(copy).catch(() => {});
  }

  stop(): void {
    this.stopped = true;
    this.source.detach(this);
  }
}

interface Layer {
  rid: string;
  track: MediaStreamTrack;
  firstPacketAt: number;
  lastPacketAt: number;
}

/**
 * A published track as it arrives from its publisher, with every simulcast layer; forwards
 * the best layer that arrives steadily to each subscriber, and measures the audio level.
 */
export class PublishedMedia {
  private readonly layers = new Map<string, Layer>();
  private readonly downtracks = new Set<Downtrack>();
  private wanted: string | undefined;
  private lastKeyFrameRequest = 0;
  private loudUntil = 0;
  private loudestDbov = 127;
  received = 0;

  constructor(
    readonly trackSid: string,
    /** The publisher's own id of the track (its msid), which its later offers repeat. */
    readonly cid: string,
    readonly kind: "audio" | "video",
    private readonly receiver: RTCRtpReceiver,
    private readonly now: () => number = Date.now,
  ) {}

  addLayer(track: MediaStreamTrack): void {
    const rid = track.rid ?? "";
    if (this.layers.get(rid)?.track === track) return;
    const layer: Layer = { rid, track, firstPacketAt: 0, lastPacketAt: 0 };
    this.layers.set(rid, layer);
    track.onReceiveRtp.subscribe((packet, extensions) => this.receive(layer, packet, extensions as Record<string, unknown> | undefined));
  }

  attach(downtrack: Downtrack): void {
    this.downtracks.add(downtrack);
    this.lastKeyFrameRequest = 0;
    this.requestKeyFrame();
  }

  detach(downtrack: Downtrack): void {
    this.downtracks.delete(downtrack);
  }

  /** Packets sent on to the subscribers it has now, and how many those are. */
  forwarding(): { forwarded: number; subscribers: number } {
    let forwarded = 0;
    for (const downtrack of this.downtracks) forwarded += downtrack.forwarded;
    return { forwarded, subscribers: this.downtracks.size };
  }

  /** The audio level for the speaker list: 0 when silent, else up to 1. */
  level(): number {
    if (this.now() > this.loudUntil) return 0;
    return Math.max(0.01, Math.pow(10, -this.loudestDbov / 20));
  }

  requestKeyFrame(): void {
    if (this.kind !== "video") return;
    const now = this.now();
    if (now - this.lastKeyFrameRequest < KEYFRAME_REQUEST_GAP_MS) return;
    this.lastKeyFrameRequest = now;
    const layer = this.wanted !== undefined ? this.layers.get(this.wanted) : undefined;
    const ssrc = layer?.track.ssrc ?? layer?.track.header?.ssrc;
    if (ssrc !== undefined) this.receiver.sendRtcpPLI(ssrc).catch(() => {});
  }

  private receive(layer: Layer, packet: RtpPacket, extensions: Record<string, unknown> | undefined): void {
    const now = this.now();
    // A layer that paused counts as new again when it comes back.
    if (now - layer.lastPacketAt > LAYER_STALE_MS) layer.firstPacketAt = now;
    layer.lastPacketAt = now;
    this.received += 1;
    const arrived = MEASURE ? process.hrtime.bigint() : 0n;
    if (this.kind === "audio") {
      this.measure(extensions, now);
      for (const downtrack of this.downtracks) downtrack.write(packet, layer.rid, undefined, false, arrived);
      return;
    }
    const wanted = this.chooseLayer(now);
    if (wanted !== this.wanted) {
      this.wanted = wanted;
      this.lastKeyFrameRequest = 0;
      this.requestKeyFrame();
    }
    const keyFrame = layer.rid === wanted && isVp8KeyFrame(packet.payload);
    for (const downtrack of this.downtracks) downtrack.write(packet, layer.rid, wanted, keyFrame, arrived);
  }

  /** The best layer that has been arriving for a while; a layer that stops is dropped at once. */
  private chooseLayer(now: number): string | undefined {
    let best: Layer | undefined;
    for (const layer of this.layers.values()) {
      if (now - layer.lastPacketAt > LAYER_STALE_MS) continue;
      const steady = now - layer.firstPacketAt >= LAYER_STEADY_MS || layer.rid === this.wanted;
      if (!steady && best) continue;
      if (!best || LAYER_ORDER.indexOf(layer.rid) > LAYER_ORDER.indexOf(best.rid)) best = layer;
    }
    return best?.rid ?? this.wanted;
  }

  private measure(extensions: Record<string, unknown> | undefined, now: number): void {
    const level = extensions?.[AUDIO_LEVEL_URI] as { level?: number } | undefined;
    if (typeof level?.level !== "number") return;
    if (level.level < SPEAKING_DBOV) {
      if (now > this.loudUntil) this.loudestDbov = level.level;
      else this.loudestDbov = Math.min(this.loudestDbov, level.level);
      this.loudUntil = now + SPEAKING_HOLD_MS;
    }
  }

  stop(): void {
    for (const downtrack of [...this.downtracks]) downtrack.stop();
    this.layers.clear();
  }
}
