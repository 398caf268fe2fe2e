import type { MediaStreamTrack, RTCRtpReceiver, RTCRtpSender, RtpPacket } from "werift";

// Simulcast layers from the lowest to the best, as the media client names them.
const LAYER_ORDER = ["q", "h", "f"];
// A layer silent this long is gone; one must arrive this long before it is chosen over others.
const LAYER_STALE_MS = 500;
const LAYER_STEADY_MS = 1000;
const KEYFRAME_REQUEST_GAP_MS = 300;
// The media client's qualities, LOW to OFF.
const QUALITY_OFF = 3;
const AUDIO_LEVEL_URI = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
// Louder than -50 dBov counts as speech; Chromium marks silence as 127.
const SPEAKING_DBOV = 50;
const SPEAKING_HOLD_MS = 800;

/**
 * Where a measurement may listen: `delay` hears, in microseconds, the time from each packet's
 * arrival at the forwarder (after decryption) to its sending being done. Nothing listens in
 * the service itself; the media benchmark installs one.
 */
export const forwardingProbe: { delay?: (microseconds: number) => void } = {};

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

/** What a subscriber asks of a video track: nothing while `disabled`, else layers up to `best` (in `LAYER_ORDER`). */
export interface LayerLimit {
  disabled: boolean;
  best: number;
}

const NO_LIMIT: LayerLimit = { disabled: false, best: LAYER_ORDER.length - 1 };

/**
 * The limit that a subscriber's track settings set, as the media client sends them: a shown
 * video asks for its size on the screen and gets the smallest layer that covers it (the best
 * one when none does); otherwise it asks for a quality.
 */
export function layerLimit(
  settings: { disabled: boolean; quality: number; width: number; height: number },
  layers: readonly { quality: number; width: number; height: number }[],
): LayerLimit {
  const sized = settings.width > 0 || settings.height > 0;
  if (settings.disabled || (settings.quality === QUALITY_OFF && !sized)) return { disabled: true, best: NO_LIMIT.best };
  let best = Math.min(Math.max(settings.quality, 0), NO_LIMIT.best);
  if (sized) {
    const covering = [...layers]
      .sort((a, b) => a.quality - b.quality)
      .find((layer) => layer.width >= settings.width && layer.height >= settings.height);
    best = covering ? Math.min(covering.quality, NO_LIMIT.best) : NO_LIMIT.best;
  }
  return { disabled: false, best };
}

/** One subscriber's copy of a published track. */
export class Downtrack {
  /** The simulcast layer this subscriber gets now; undefined until its first key frame. */
  private layer: string | undefined;
  /** The layer chosen for this subscriber, which it switches to at that layer's next key frame. */
  wanted: string | undefined;
  limit: LayerLimit = NO_LIMIT;
  private stopped = false;
  private readonly pictureLoss: { unSubscribe(): void };
  forwarded = 0;

  constructor(
    readonly sender: RTCRtpSender,
    private readonly source: PublishedMedia,
    /** The sender carried another track before; this one carries on from its numbering. */
    private readonly continues = false,
  ) {
    switchOffEstimator(sender);
    source.attach(this);
    this.pictureLoss = sender.onPictureLossIndication.subscribe(() => source.requestKeyFrame(this.layer ?? this.wanted));
  }

  get kind(): "audio" | "video" {
    return this.source.kind;
  }

  /** Sets what the subscriber asks for; a paused video starts again at a key frame. */
  limitTo(limit: LayerLimit): void {
    if (limit.disabled && !this.limit.disabled) this.layer = undefined;
    this.limit = limit;
  }

  /** Forwards a packet of one layer; a switch to the wanted layer waits for its key frame. */
  write(packet: RtpPacket, rid: string, wanted: string | undefined, keyFrame: boolean, arrived = 0n): void {
    if (this.stopped) return;
    if (this.source.kind === "video" && this.limit.disabled) return;
    if (this.source.kind === "video" && rid !== this.layer) {
      if (rid !== wanted) return;
      if (!keyFrame) {
        this.source.requestKeyFrame(rid);
        return;
      }
      // The new layer has its own numbering; the sender carries on from where it was.
      if (this.layer !== undefined || this.forwarded > 0 || this.continues) this.sender.replaceRTP(packet.header);
      this.layer = rid;
    } else if (this.forwarded === 0 && this.continues) {
      this.sender.replaceRTP(packet.header);
    }
    const copy = packet.clone();
    // Extension ids belong to the publisher's negotiation; the sender writes its own.
    copy.header.extensions = [];
    this.forwarded += 1;
    const probe = forwardingProbe.delay;
    if (arrived > 0n && probe) {
      this.sender.sendRtp(copy).then(
        () => probe(Number(process.hrtime.bigint() - arrived) / 1000),
        () => {},
      );
      return;
    }
    this.sender.sendRtp(copy).catch(() => {});
  }

  stop(): void {
    this.stopped = true;
    this.pictureLoss.unSubscribe();
    this.source.detach(this);
  }
}

interface Layer {
  rid: string;
  /** Its place in `LAYER_ORDER`; -1 for a track without layers. */
  rank: number;
  track: MediaStreamTrack;
  firstPacketAt: number;
  lastPacketAt: number;
}

/**
 * A published track as it arrives from its publisher, with every simulcast layer; forwards to
 * each subscriber the best layer within its limit that arrives steadily, and measures the
 * audio level.
 */
export class PublishedMedia {
  private readonly layers = new Map<string, Layer>();
  private readonly downtracks = new Set<Downtrack>();
  private readonly lastKeyFrameRequest = new Map<string, number>();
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
    const layer: Layer = { rid, rank: LAYER_ORDER.indexOf(rid), track, firstPacketAt: 0, lastPacketAt: 0 };
    this.layers.set(rid, layer);
    track.onReceiveRtp.subscribe((packet, extensions) => this.receive(layer, packet, extensions as Record<string, unknown> | undefined));
  }

  attach(downtrack: Downtrack): void {
    this.downtracks.add(downtrack);
    // Its first packet asks for a key frame of its layer at once.
    this.lastKeyFrameRequest.clear();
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

  requestKeyFrame(rid: string | undefined): void {
    if (this.kind !== "video" || rid === undefined) return;
    const now = this.now();
    if (now - (this.lastKeyFrameRequest.get(rid) ?? -Infinity) < KEYFRAME_REQUEST_GAP_MS) return;
    this.lastKeyFrameRequest.set(rid, now);
    const layer = this.layers.get(rid);
    const ssrc = layer?.track.ssrc ?? layer?.track.header?.ssrc;
    if (ssrc !== undefined) this.receiver.sendRtcpPLI(ssrc).catch(() => {});
  }

  private receive(layer: Layer, packet: RtpPacket, extensions: Record<string, unknown> | undefined): void {
    const now = this.now();
    // A layer that paused counts as new again when it comes back.
    if (now - layer.lastPacketAt > LAYER_STALE_MS) layer.firstPacketAt = now;
    layer.lastPacketAt = now;
    this.received += 1;
    const arrived = forwardingProbe.delay ? process.hrtime.bigint() : 0n;
    if (this.kind === "audio") {
      this.measure(extensions, now);
      for (const downtrack of this.downtracks) downtrack.write(packet, layer.rid, undefined, false, arrived);
      return;
    }
    let keyFrame: boolean | undefined;
    // Subscribers mostly ask alike: a choice is made again only for another question.
    let askedBest = Number.NaN;
    let askedCurrent: string | undefined;
    let wanted: string | undefined;
    for (const downtrack of this.downtracks) {
      if (downtrack.limit.best !== askedBest || downtrack.wanted !== askedCurrent) {
        askedBest = downtrack.limit.best;
        askedCurrent = downtrack.wanted;
        wanted = this.chooseLayer(now, askedBest, askedCurrent);
      }
      downtrack.wanted = wanted;
      if (layer.rid === wanted) keyFrame ??= isVp8KeyFrame(packet.payload);
      downtrack.write(packet, layer.rid, wanted, layer.rid === wanted && keyFrame === true, arrived);
    }
  }

  /**
   * The best layer up to `best` that has been arriving for a while, else one that has just
   * come, else the lowest above it; a layer that stops is dropped at once. `current` counts
   * as steady, so a subscriber does not switch back and forth.
   */
  private chooseLayer(now: number, best: number, current: string | undefined): string | undefined {
    let steady: Layer | undefined;
    let fresh: Layer | undefined;
    let above: Layer | undefined;
    for (const layer of this.layers.values()) {
      if (now - layer.lastPacketAt > LAYER_STALE_MS) continue;
      if (layer.rank > best) {
        if (!above || layer.rank < above.rank) above = layer;
      } else if (now - layer.firstPacketAt >= LAYER_STEADY_MS || layer.rid === current) {
        if (!steady || layer.rank > steady.rank) steady = layer;
      } else if (!fresh || layer.rank > fresh.rank) {
        fresh = layer;
      }
    }
    return (steady ?? fresh ?? above)?.rid ?? current;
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
