import {
  AddTrackRequest,
  DisconnectReason,
  JoinResponse,
  LeaveRequest,
  LeaveRequest_Action,
  ServerInfo,
  ServerInfo_Edition,
  SessionDescription,
  SignalRequest,
  SignalResponse,
  SignalTarget,
  TrackInfo,
  TrackSource,
  TrackType,
  TrickleRequest,
} from "@livekit/protocol";
import { isIPv6 } from "node:net";
import {
  RTCPeerConnection,
  useAbsSendTime,
  useAudioLevelIndication,
  useNACK,
  useOPUS,
  usePLI,
  useREMB,
  useRepairedRtpStreamId,
  useSdesMid,
  useSdesRTPStreamId,
  useTransportWideCC,
  useTWCC,
  useVP8,
  type RTCIceCandidate,
  type RTCRtpTransceiver,
} from "werift";
import { WebSocket } from "ws";
import { endConnection, frameRefusal, POLICY_VIOLATION, refusal } from "./bounds.ts";
import { Downtrack, layerLimit, PublishedMedia } from "./forward.ts";
import { MediaRoom, newSid, Participant, type ParticipantLink } from "./room.ts";
import { addressCandidatesOnly, candidateAddress, mediaSections, namesAddress, sends, withoutInactiveSources, type MediaSection } from "./sdp.ts";
import type { MediaGrant } from "./token.ts";

export const SERVER_VERSION = "1.9.0";
const SERVER_PROTOCOL = 16;

export interface SessionTiming {
  /** Seconds between the client's pings, and without one after which it counts as gone. */
  pingInterval: number;
  pingTimeout: number;
  /** How long a participant whose signal connection closed stays in the room for a resume. */
  graceMs: number;
  /** How long the client may take to answer an offer of the server. */
  answerTimeoutMs: number;
}

export interface SessionOptions extends SessionTiming {
  /** The only address that the peer connections bind to and announce. */
  advertise: string;
  autoSubscribe: boolean;
  /** An unexpected fault, for the server's log; never carries a token. */
  fault(what: string, error: unknown): void;
  closed(session: SignalSession): void;
}

function peerConnection(advertise: string): RTCPeerConnection {
  return new RTCPeerConnection({
    codecs: {
      audio: [useOPUS()],
      video: [useVP8({ rtcpFeedback: [useNACK(), usePLI(), useREMB(), useTWCC()] })],
    },
    headerExtensions: {
      audio: [useSdesMid(), useAudioLevelIndication()],
      video: [useSdesMid(), useSdesRTPStreamId(), useRepairedRtpStreamId(), useTransportWideCC(), useAbsSendTime()],
    },
    iceServers: [],
    // No address of the machine is gathered; only the advertised one, bound as it is.
    iceUseIpv4: false,
    iceUseIpv6: false,
    iceUseTcp: false,
    iceAdditionalHostAddresses: [advertise],
    iceInterfaceAddresses: isIPv6(advertise) ? { udp6: advertise } : { udp4: advertise },
    bundlePolicy: "max-bundle",
  });
}

interface Subscription {
  transceiver: RTCRtpTransceiver;
  downtrack: Downtrack;
}

interface BoundTrack {
  info: TrackInfo;
  media: PublishedMedia;
}

/**
 * One participant's signal connection and its two peer connections: the publisher (the
 * client offers, the server answers) and the subscriber (the server offers what others
 * publish, the client answers).
 */
export class SignalSession implements ParticipantLink {
  readonly participant: Participant;
  private readonly publisher: RTCPeerConnection;
  private readonly subscriber: RTCPeerConnection;
  private readonly pending = new Map<string, TrackInfo>();
  private readonly bound = new Map<string, BoundTrack>();
  private readonly subscriptions = new Map<string, Subscription>();
  // Subscriber sections left inactive, and the last offer sent before each went inactive.
  private readonly idle: { transceiver: RTCRtpTransceiver; offerBefore: number }[] = [];
  private answeredOffer = 0;
  private readonly chosen = new Set<string>();
  private lastSections: MediaSection[] = [];
  private publisherQueue: Promise<void> = Promise.resolve();
  private subscriberOffer: { id: number; timer: NodeJS.Timeout } | undefined;
  private subscriberAgain = false;
  private offerId = 0;
  private lastHeard = Date.now();
  private readonly liveness: NodeJS.Timeout;
  private grace: NodeJS.Timeout | undefined;
  private closed = false;

  constructor(
    private ws: WebSocket,
    private readonly room: MediaRoom,
    grant: MediaGrant,
    private readonly options: SessionOptions,
  ) {
    this.participant = new Participant(grant, this);
    this.publisher = peerConnection(options.advertise);
    this.subscriber = peerConnection(options.advertise);
    this.publisher.onIceCandidate.subscribe((c) => this.trickle(c, SignalTarget.PUBLISHER));
    this.subscriber.onIceCandidate.subscribe((c) => this.trickle(c, SignalTarget.SUBSCRIBER));
    this.liveness = setInterval(() => {
      if (Date.now() - this.lastHeard > options.pingTimeout * 1000) this.ws.terminate();
    }, 1000);
    this.liveness.unref();
    this.listen(ws);
  }

  /** Sends the join answer and enters the room. */
  start(): void {
    const others = this.room.others(this.participant).filter((p) => p.identity !== this.participant.identity);
    this.send(
      new SignalResponse({
        message: {
          case: "join",
          value: new JoinResponse({
            room: this.room.info(),
            participant: this.participant.info(),
            otherParticipants: others.map((p) => p.info()),
            serverVersion: SERVER_VERSION,
            serverInfo: new ServerInfo({ edition: ServerInfo_Edition.Standard, version: SERVER_VERSION, protocol: SERVER_PROTOCOL }),
            iceServers: [],
            subscriberPrimary: false,
            pingInterval: this.options.pingInterval,
            pingTimeout: this.options.pingTimeout,
          }),
        },
      }),
    );
    this.room.join(this.participant);
    this.tracksChanged();
  }

  private listen(ws: WebSocket): void {
    ws.on("message", (data, isBinary) => {
      this.lastHeard = Date.now();
      if (!isBinary) return;
      const refused = frameRefusal(ws, data as Buffer);
      if (refused) {
        if (ws.readyState === WebSocket.OPEN) endConnection(ws, POLICY_VIOLATION, refused);
        return;
      }
      let request: SignalRequest;
      try {
        request = SignalRequest.fromBinary(new Uint8Array(data as Buffer));
      } catch {
        return; // A frame that is not a request changes nothing.
      }
      try {
        this.handle(request);
      } catch (error) {
        this.options.fault("signal request", error);
      }
    });
    ws.on("error", () => ws.terminate());
    ws.on("close", () => {
      if (this.ws !== ws || this.closed) return;
      // The client may come back; until then the others keep seeing it.
      this.grace = setTimeout(() => this.room.remove(this.participant, DisconnectReason.SIGNAL_CLOSE), this.options.graceMs);
    });
  }

  send(response: SignalResponse): void {
    if (this.ws.readyState === WebSocket.OPEN) this.ws.send(response.toBinary());
  }

  private handle(request: SignalRequest): void {
    const refused = refusal(request, this.pending.size);
    if (refused) {
      this.send(refused);
      return;
    }
    const message = request.message;
    switch (message.case) {
      case "offer":
        this.onPublisherOffer(message.value);
        break;
      case "answer":
        this.onSubscriberAnswer(message.value);
        break;
      case "trickle":
        this.onTrickle(message.value);
        break;
      case "addTrack":
        this.onAddTrack(message.value);
        break;
      case "mute":
        this.room.mute(this.participant, message.value.sid, message.value.muted);
        break;
      case "subscription": {
        // Only tracks that exist are kept, and choices of tracks that have gone are let go.
        const existing = new Set(this.room.tracksFor(this.participant).map(({ track }) => track.sid));
        for (const sid of this.chosen) if (!existing.has(sid)) this.chosen.delete(sid);
        for (const sid of message.value.trackSids) {
          if (!existing.has(sid)) continue;
          if (message.value.subscribe) this.chosen.add(sid);
          else this.chosen.delete(sid);
        }
        this.tracksChanged();
        break;
      }
      case "trackSetting": {
        // What a subscriber shows of a video: its size there, or hidden.
        const tracks = new Map(this.room.tracksFor(this.participant).map(({ track }) => [track.sid, track]));
        for (const sid of message.value.trackSids) {
          const track = tracks.get(sid);
          const subscription = this.subscriptions.get(sid);
          if (track?.type === TrackType.VIDEO && subscription) subscription.downtrack.limitTo(layerLimit(message.value, track.layers));
        }
        break;
      }
      case "leave":
        this.room.remove(this.participant, DisconnectReason.CLIENT_INITIATED);
        break;
      case "ping":
        this.send(new SignalResponse({ message: { case: "pong", value: message.value } }));
        break;
      case "pingReq":
        this.send(
          new SignalResponse({
            message: { case: "pongResp", value: { lastPingTimestamp: message.value.timestamp, timestamp: BigInt(Date.now()) } },
          }),
        );
        break;
      default:
        break; // Layers and metadata change nothing here.
    }
  }

  private onAddTrack(request: AddTrackRequest): void {
    if (!this.participant.grant.canPublish || !request.cid || this.pending.has(request.cid)) return;
    const video = request.type === TrackType.VIDEO;
    const info = new TrackInfo({
      sid: newSid("TR_"),
      type: request.type,
      name: request.name,
      source: request.source,
      muted: request.muted,
      width: request.width,
      height: request.height,
      simulcast: request.layers.length > 1,
      layers: request.layers,
      mimeType: video ? "video/VP8" : "audio/opus",
      stream: request.stream,
      disableDtx: request.disableDtx,
      stereo: request.stereo,
    });
    this.pending.set(request.cid, info);
    this.send(new SignalResponse({ message: { case: "trackPublished", value: { cid: request.cid, track: info } } }));
    // The offer carrying this track may have come first.
    this.bindTracks(this.lastSections);
  }

  private onPublisherOffer(offer: SessionDescription): void {
    this.publisherQueue = this.publisherQueue.then(async () => {
      if (this.closed) return;
      try {
        await this.publisher.setRemoteDescription({ type: "offer", sdp: addressCandidatesOnly(offer.sdp) });
        this.lastSections = mediaSections(offer.sdp);
        this.bindTracks(this.lastSections);
        await this.publisher.setLocalDescription(await this.publisher.createAnswer());
        const sdp = this.publisher.localDescription?.sdp ?? "";
        this.send(new SignalResponse({ message: { case: "answer", value: { type: "answer", sdp, id: offer.id } } }));
      } catch (error) {
        if (!this.closed) this.options.fault("publisher offer", error);
      }
    });
  }

  /** Matches the offer's sending sections to announced tracks; sections that stopped sending unpublish theirs. */
  private bindTracks(sections: MediaSection[]): void {
    for (const [mid, bound] of [...this.bound]) {
      const section = sections.find((s) => s.mid === mid);
      if (section && sends(section) && section.trackId === bound.media.cid) continue;
      this.bound.delete(mid);
      bound.media.stop();
      this.room.unpublish(this.participant, bound.info.sid);
    }
    for (const section of sections) {
      if (!sends(section) || !section.trackId || this.bound.has(section.mid)) continue;
      const info = this.pending.get(section.trackId);
      const transceiver = this.publisher.getTransceivers().find((t) => t.mid === section.mid);
      if (!info || !transceiver) continue;
      this.pending.delete(section.trackId);
      const kind = info.type === TrackType.VIDEO ? "video" : "audio";
      const media = new PublishedMedia(info.sid, section.trackId, kind, transceiver.receiver);
      for (const track of transceiver.receiver.tracks) media.addLayer(track);
      transceiver.onTrack.subscribe((track) => media.addLayer(track));
      info.mid = section.mid;
      this.bound.set(section.mid, { info, media });
      this.room.publish(this.participant, info);
    }
  }

  published(trackSid: string): PublishedMedia | undefined {
    for (const bound of this.bound.values()) if (bound.info.sid === trackSid) return bound.media;
    return undefined;
  }

  /** Microphone level for the speaker list. */
  microphoneLevel(): number {
    let level = 0;
    for (const bound of this.bound.values()) {
      if (bound.media.kind === "audio" && bound.info.source === TrackSource.MICROPHONE && !bound.info.muted) {
        level = Math.max(level, bound.media.level());
      }
    }
    return level;
  }

  /** Brings the subscriber connection in line with what the others publish. */
  tracksChanged(): void {
    if (this.closed || !this.participant.grant.canSubscribe) return;
    const wanted = new Map<string, { ownerSid: string; media: PublishedMedia }>();
    for (const { owner, track } of this.room.tracksFor(this.participant)) {
      if (!this.options.autoSubscribe && !this.chosen.has(track.sid)) continue;
      const media = owner.link.published(track.sid);
      if (media) wanted.set(track.sid, { ownerSid: owner.sid, media });
    }
    let changed = false;
    for (const [sid, subscription] of [...this.subscriptions]) {
      if (wanted.has(sid)) continue;
      subscription.downtrack.stop();
      // Stopping a transceiver leaves a port-0 section in the bundle, which the browser refuses
      // later, and ends the browser's track for good. An inactive section keeps its track, so it
      // carries the next track of its kind once the browser has taken it as inactive.
      subscription.transceiver.direction = "inactive";
      this.idle.push({ transceiver: subscription.transceiver, offerBefore: this.offerId });
      this.subscriptions.delete(sid);
      changed = true;
    }
    for (const [sid, { ownerSid, media }] of wanted) {
      if (this.subscriptions.has(sid)) continue;
      const reusable = this.idle.findIndex((idle) => idle.transceiver.kind === media.kind && idle.offerBefore < this.answeredOffer);
      const transceiver =
        reusable >= 0 ? this.idle.splice(reusable, 1)[0].transceiver : this.subscriber.addTransceiver(media.kind, { direction: "sendonly" });
      transceiver.direction = "sendonly";
      const sender = transceiver.sender;
      sender.streamId = `${ownerSid}|${sid}`;
      Object.assign(sender, { trackId: sid });
      this.subscriptions.set(sid, { transceiver, downtrack: new Downtrack(sender, media, reusable >= 0) });
      changed = true;
    }
    if (changed) this.offerToSubscriber();
  }

  private offerToSubscriber(): void {
    if (this.closed) return;
    if (this.subscriberOffer) {
      this.subscriberAgain = true;
      return;
    }
    const id = ++this.offerId;
    const timer = setTimeout(() => {
      // A client that never answers cannot receive anything; let it go like a lost connection.
      if (this.subscriberOffer?.id === id) this.ws.terminate();
    }, this.options.answerTimeoutMs);
    this.subscriberOffer = { id, timer };
    (async () => {
      await this.subscriber.setLocalDescription(await this.subscriber.createOffer());
      const sdp = withoutInactiveSources(this.subscriber.localDescription?.sdp ?? "");
      this.send(new SignalResponse({ message: { case: "offer", value: { type: "offer", sdp, id } } }));
    })().catch((error) => {
      if (!this.closed) this.options.fault("subscriber offer", error);
    });
  }

  private onSubscriberAnswer(answer: SessionDescription): void {
    const offer = this.subscriberOffer;
    if (!offer || (answer.id !== 0 && answer.id !== offer.id)) return;
    clearTimeout(offer.timer);
    this.subscriber
      .setRemoteDescription({ type: "answer", sdp: addressCandidatesOnly(answer.sdp) })
      .then(() => {
        this.answeredOffer = Math.max(this.answeredOffer, offer.id);
      })
      .catch((error) => {
        if (!this.closed) this.options.fault("subscriber answer", error);
      })
      .finally(() => {
        if (this.subscriberOffer !== offer) return;
        this.subscriberOffer = undefined;
        if (this.subscriberAgain) {
          this.subscriberAgain = false;
          this.offerToSubscriber();
        }
      });
  }

  private onTrickle(request: TrickleRequest): void {
    let candidate: { candidate?: string; sdpMid?: string; sdpMLineIndex?: number };
    try {
      candidate = JSON.parse(request.candidateInit);
    } catch {
      return;
    }
    if (typeof candidate?.candidate !== "string" || candidate.candidate === "") return;
    // Looking a name up (mDNS by multicast above all) would send packets off this machine.
    if (!namesAddress(candidate.candidate)) return;
    const pc = request.target === SignalTarget.SUBSCRIBER ? this.subscriber : this.publisher;
    pc.addIceCandidate(candidate as never).catch(() => {});
  }

  private trickle(candidate: RTCIceCandidate | undefined, target: SignalTarget): void {
    if (!candidate) return;
    const init = candidate.toJSON();
    if (candidateAddress(init.candidate) !== this.options.advertise) return;
    this.send(new SignalResponse({ message: { case: "trickle", value: { candidateInit: JSON.stringify(init), target } } }));
  }

  /** The same participant came back on a new signal connection. */
  get waitingForResume(): boolean {
    return this.grace !== undefined;
  }

  /** The server takes this participant out of the room and tells its client so. */
  disconnect(reason: DisconnectReason): void {
    this.send(
      new SignalResponse({
        message: { case: "leave", value: new LeaveRequest({ canReconnect: false, reason, action: LeaveRequest_Action.DISCONNECT }) },
      }),
    );
    this.room.remove(this.participant, reason);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    clearInterval(this.liveness);
    clearTimeout(this.grace);
    if (this.subscriberOffer) clearTimeout(this.subscriberOffer.timer);
    for (const subscription of this.subscriptions.values()) subscription.downtrack.stop();
    for (const bound of this.bound.values()) bound.media.stop();
    this.subscriptions.clear();
    this.bound.clear();
    this.publisher.close().catch(() => {});
    this.subscriber.close().catch(() => {});
    if (this.ws.readyState === WebSocket.OPEN) this.ws.close(1000);
    this.options.closed(this);
  }
}
