import {
  DisconnectReason,
  LeaveRequest,
  LeaveRequest_Action,
  ParticipantInfo,
  ParticipantInfo_State,
  ParticipantPermission,
  Room as RoomInfo,
  SignalResponse,
  SpeakerInfo,
  TrackInfo,
  TrackSource,
} from "@livekit/protocol";
import { randomBytes } from "node:crypto";
import type { PublishedMedia } from "./forward.ts";
import type { MediaGrant } from "./token.ts";

export function newSid(prefix: "PA_" | "TR_" | "RM_"): string {
  return prefix + randomBytes(9).toString("base64url").replace(/[-_]/g, "x");
}

/** The signalling side of one participant, as the room sees it. */
export interface ParticipantLink {
  send(response: SignalResponse): void;
  /** Another participant's track came or went; the link updates its subscriptions. */
  tracksChanged(): void;
  /** The room is done with this participant: close everything. */
  close(): void;
  /** The media of one of this participant's published tracks, once it arrives. */
  published(trackSid: string): PublishedMedia | undefined;
}

export class Participant {
  readonly sid = newSid("PA_");
  readonly joinedAt = Date.now();
  readonly tracks = new Map<string, TrackInfo>();
  version = 1;
  state = ParticipantInfo_State.JOINED;
  speaking = false;
  audioLevel = 0;

  constructor(readonly grant: MediaGrant, readonly link: ParticipantLink) {}

  get identity(): string {
    return this.grant.identity;
  }

  info(): ParticipantInfo {
    return new ParticipantInfo({
      sid: this.sid,
      identity: this.grant.identity,
      name: this.grant.name,
      state: this.state,
      tracks: [...this.tracks.values()],
      joinedAt: BigInt(Math.floor(this.joinedAt / 1000)),
      joinedAtMs: BigInt(this.joinedAt),
      version: this.version,
      isPublisher: this.tracks.size > 0,
      permission: new ParticipantPermission({
        canSubscribe: this.grant.canSubscribe,
        canPublish: this.grant.canPublish,
        canPublishData: this.grant.canPublishData,
      }),
    });
  }

  /** Muted as the service reports it: no microphone, or a muted one. */
  get microphoneMuted(): boolean {
    const microphone = [...this.tracks.values()].find((t) => t.source === TrackSource.MICROPHONE);
    return !microphone || microphone.muted;
  }
}

export interface RoomEvents {
  /** Someone joined, left, or changed their microphone's mute state. */
  participantChanged(room: string, identity: string): void;
}

/** One media room: its participants, their published tracks and who speaks. */
export class MediaRoom {
  readonly sid = newSid("RM_");
  readonly createdAt = Date.now();
  readonly participants = new Map<string, Participant>();

  constructor(readonly name: string, private readonly events: RoomEvents) {}

  info(): RoomInfo {
    return new RoomInfo({
      sid: this.sid,
      name: this.name,
      creationTime: BigInt(Math.floor(this.createdAt / 1000)),
      creationTimeMs: BigInt(this.createdAt),
      numParticipants: this.participants.size,
    });
  }

  byIdentity(identity: string): Participant | undefined {
    return [...this.participants.values()].find((p) => p.identity === identity);
  }

  others(participant: Participant): Participant[] {
    return [...this.participants.values()].filter((p) => p !== participant);
  }

  /**
   * Adds a participant, replacing one of the same identity: a client that came back, or the
   * same person in another window, which is told so and stops rather than coming back itself.
   */
  join(participant: Participant): Participant | undefined {
    const previous = this.byIdentity(participant.identity);
    // The newcomer is in before the previous one goes, so the person never counts as gone.
    this.participants.set(participant.sid, participant);
    if (previous) {
      previous.link.send(
        new SignalResponse({
          message: {
            case: "leave",
            value: new LeaveRequest({ canReconnect: false, reason: DisconnectReason.DUPLICATE_IDENTITY, action: LeaveRequest_Action.DISCONNECT }),
          },
        }),
      );
      this.take(previous, DisconnectReason.DUPLICATE_IDENTITY);
    }
    this.announce(participant);
    this.events.participantChanged(this.name, participant.identity);
    return previous;
  }

  /** Takes a participant out and tells the others; answers false when it was gone already. */
  remove(participant: Participant, reason: DisconnectReason): boolean {
    if (!this.take(participant, reason)) return false;
    this.events.participantChanged(this.name, participant.identity);
    return true;
  }

  private take(participant: Participant, reason: DisconnectReason): boolean {
    if (this.participants.get(participant.sid) !== participant) return false;
    this.participants.delete(participant.sid);
    participant.state = ParticipantInfo_State.DISCONNECTED;
    participant.version += 1;
    const info = participant.info();
    info.disconnectReason = reason;
    info.tracks = [];
    // A replacement of the same identity is not told of its predecessor: the client takes
    // updates of its own identity for its own.
    const update = new SignalResponse({ message: { case: "update", value: { participants: [info] } } });
    for (const other of this.participants.values()) if (other.identity !== participant.identity) other.link.send(update);
    if (participant.speaking) {
      participant.speaking = false;
      this.sendSpeakers([participant]);
    }
    participant.link.close();
    for (const other of this.participants.values()) other.link.tracksChanged();
    return true;
  }

  /** Tells the others of a change of this participant, with a newer version. */
  announce(participant: Participant): void {
    participant.version += 1;
    this.broadcast(participant, new SignalResponse({ message: { case: "update", value: { participants: [participant.info()] } } }));
  }

  publish(participant: Participant, track: TrackInfo): void {
    participant.tracks.set(track.sid, track);
    if (participant.state === ParticipantInfo_State.JOINED) participant.state = ParticipantInfo_State.ACTIVE;
    this.announce(participant);
    for (const other of this.others(participant)) other.link.tracksChanged();
    if (track.source === TrackSource.MICROPHONE) this.events.participantChanged(this.name, participant.identity);
  }

  unpublish(participant: Participant, trackSid: string): void {
    const track = participant.tracks.get(trackSid);
    if (!track) return;
    participant.tracks.delete(trackSid);
    this.announce(participant);
    for (const other of this.others(participant)) other.link.tracksChanged();
    if (track.source === TrackSource.MICROPHONE) this.events.participantChanged(this.name, participant.identity);
  }

  mute(participant: Participant, trackSid: string, muted: boolean): void {
    const track = participant.tracks.get(trackSid);
    if (!track || track.muted === muted) return;
    track.muted = muted;
    this.announce(participant);
    if (track.source === TrackSource.MICROPHONE) this.events.participantChanged(this.name, participant.identity);
  }

  /** Sets who speaks now; only the participants whose state changed are sent. */
  updateSpeakers(levels: Map<Participant, number>): void {
    const changed: Participant[] = [];
    for (const participant of this.participants.values()) {
      const level = participant.microphoneMuted ? 0 : levels.get(participant) ?? 0;
      const speaking = level > 0;
      participant.audioLevel = level;
      if (speaking !== participant.speaking) {
        participant.speaking = speaking;
        changed.push(participant);
      }
    }
    if (changed.length) this.sendSpeakers(changed);
  }

  private sendSpeakers(changed: Participant[]): void {
    const speakers = changed.map((p) => new SpeakerInfo({ sid: p.sid, level: p.audioLevel, active: p.speaking }));
    const message = new SignalResponse({ message: { case: "speakersChanged", value: { speakers } } });
    for (const participant of this.participants.values()) participant.link.send(message);
  }

  private broadcast(except: Participant, message: SignalResponse): void {
    for (const participant of this.participants.values()) {
      if (participant !== except) participant.link.send(message);
    }
  }

  /** Every published track of everyone but this participant. */
  tracksFor(participant: Participant): { owner: Participant; track: TrackInfo }[] {
    return this.others(participant).flatMap((owner) => [...owner.tracks.values()].map((track) => ({ owner, track })));
  }
}
