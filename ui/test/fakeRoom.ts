// A stand-in for the media library's room: the operations the voice engine and
// the call view use, each one answering at once unless a test holds it.
import { ConnectionState, RoomEvent, Track, type Room, type RoomOptions } from "livekit-client";
import { deferred, type Deferred } from "./deferred";

type Handler = (...args: unknown[]) => void;

// An operation that resolves at once, fails, or waits for the test.
class Gate {
  private held: Deferred<void>[] = [];
  private holding = false;
  failure: unknown = undefined;

  hold() {
    this.holding = true;
  }

  fail(failure: unknown) {
    this.failure = failure;
  }

  async pass(): Promise<void> {
    if (this.holding) {
      const wait = deferred<void>();
      this.held.push(wait);
      await wait.promise;
    }
    if (this.failure !== undefined) throw this.failure;
  }

  get waiting(): number {
    return this.held.length;
  }

  release(failure?: unknown) {
    this.holding = false;
    for (const wait of this.held.splice(0)) {
      if (failure === undefined) wait.resolve();
      else wait.reject(failure);
    }
  }
}

export class FakeTrack {
  attached: HTMLMediaElement[] = [];
  volume: number | undefined;
  stopped = false;
  constructor(readonly kind: "audio" | "video", readonly sid: string) {}

  stop() {
    this.stopped = true;
  }

  attach(element: HTMLMediaElement) {
    this.attached.push(element);
    return element;
  }

  detach(element: HTMLMediaElement) {
    this.attached = this.attached.filter((item) => item !== element);
    return element;
  }

  setVolume(volume: number) {
    this.volume = volume;
  }
}

export class FakePublication {
  constructor(
    readonly source: Track.Source,
    readonly trackSid: string,
    public track: FakeTrack | undefined,
    public isMuted = false,
  ) {}

  get kind() {
    return this.source === Track.Source.Microphone || this.source === Track.Source.ScreenShareAudio
      ? Track.Kind.Audio
      : Track.Kind.Video;
  }
}

let nextSid = 1;

export class FakeParticipant {
  isSpeaking = false;
  trackPublications = new Map<string, FakePublication>();

  constructor(readonly identity: string) {}

  getTrackPublication(source: Track.Source) {
    for (const publication of this.trackPublications.values()) if (publication.source === source) return publication;
    return undefined;
  }

  get audioTrackPublications() {
    return new Map([...this.trackPublications].filter(([, publication]) => publication.kind === Track.Kind.Audio));
  }

  get isMicrophoneEnabled() {
    return !(this.getTrackPublication(Track.Source.Microphone)?.isMuted ?? true);
  }

  get isCameraEnabled() {
    return !(this.getTrackPublication(Track.Source.Camera)?.isMuted ?? true);
  }

  get isScreenShareEnabled() {
    return this.getTrackPublication(Track.Source.ScreenShare) !== undefined;
  }

  // Publishes (or unmutes) a source with a fresh track; off mutes it, or drops a screen share.
  setSource(source: Track.Source, enabled: boolean, track?: FakeTrack) {
    const existing = this.getTrackPublication(source);
    if (!enabled) {
      if (!existing) return;
      if (source === Track.Source.ScreenShare) this.trackPublications.delete(existing.trackSid);
      else existing.isMuted = true;
      return;
    }
    if (existing) {
      existing.isMuted = false;
      return;
    }
    const sid = track?.sid ?? "TR_" + nextSid++;
    const kind = source === Track.Source.Microphone || source === Track.Source.ScreenShareAudio ? "audio" : "video";
    this.trackPublications.set(sid, new FakePublication(source, sid, track ?? new FakeTrack(kind, sid)));
  }
}

const freshTrack = (kind: "audio" | "video") => new FakeTrack(kind, "TR_" + nextSid++);

export class FakeLocalParticipant extends FakeParticipant {
  microphone = new Gate();
  camera = new Gate();
  screen = new Gate();
  // The publication of a capture that has opened, which the library defers until it is connected.
  publishing = new Gate();
  calls: string[] = [];
  // Every capture opened, as the library opens them: through createTracks and createScreenTracks.
  opened: FakeTrack[] = [];

  // As in the library, turning on a source without a publication opens a capture first; the
  // source's gate stands for the wait of the capture.
  private async turn(source: Track.Source, enabled: boolean, gate: Gate, open: () => Promise<FakeTrack[]>) {
    if (enabled && !this.getTrackPublication(source)) {
      const [track] = await open();
      await this.publishing.pass();
      this.setSource(source, true, track);
      return;
    }
    await gate.pass();
    this.setSource(source, enabled);
  }

  async createTracks(options: { audio?: unknown; video?: unknown }) {
    const audio = Boolean(options.audio);
    await (audio ? this.microphone : this.camera).pass();
    const tracks = [freshTrack(audio ? "audio" : "video")];
    this.opened.push(...tracks);
    return tracks;
  }

  async createScreenTracks(options?: { audio?: boolean }) {
    await this.screen.pass();
    const tracks = options?.audio ? [freshTrack("video"), freshTrack("audio")] : [freshTrack("video")];
    this.opened.push(...tracks);
    return tracks;
  }

  async setMicrophoneEnabled(enabled: boolean) {
    this.calls.push("microphone " + enabled);
    await this.turn(Track.Source.Microphone, enabled, this.microphone, () => this.createTracks({ audio: true }));
  }

  async setCameraEnabled(enabled: boolean) {
    this.calls.push("camera " + enabled);
    await this.turn(Track.Source.Camera, enabled, this.camera, () => this.createTracks({ video: true }));
  }

  async setScreenShareEnabled(enabled: boolean, options?: { audio?: boolean }) {
    this.calls.push("screen " + enabled + (options?.audio ? " with audio" : ""));
    await this.turn(Track.Source.ScreenShare, enabled, this.screen, () => this.createScreenTracks(options));
  }
}

export class FakeRoom {
  state = ConnectionState.Disconnected;
  canPlaybackAudio = true;
  localParticipant: FakeLocalParticipant;
  remoteParticipants = new Map<string, FakeParticipant>();
  connected: { url: string; token: string } | null = null;
  disconnects = 0;
  switches: string[] = [];
  connectGate = new Gate();
  disconnectGate = new Gate();
  audioGate = new Gate();
  switchFailures = new Map<string, unknown>();
  private handlers = new Map<string, Handler[]>();

  constructor(
    readonly options: RoomOptions,
    identity: string,
  ) {
    this.localParticipant = new FakeLocalParticipant(identity);
  }

  on(event: string, handler: Handler) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), handler]);
    return this;
  }

  emit(event: RoomEvent | string, ...args: unknown[]) {
    for (const handler of this.handlers.get(event) ?? []) handler(...args);
  }

  async connect(url: string, token: string) {
    this.state = ConnectionState.Connecting;
    await this.connectGate.pass();
    this.connected = { url, token };
    this.state = ConnectionState.Connected;
  }

  async disconnect() {
    this.disconnects += 1;
    await this.disconnectGate.pass();
    this.state = ConnectionState.Disconnected;
  }

  async switchActiveDevice(kind: string, deviceId: string) {
    this.switches.push(kind + " " + deviceId);
    const failure = this.switchFailures.get(kind);
    if (failure !== undefined) throw failure;
    return true;
  }

  // As the library's: a start that changes the playback status says so.
  async startAudio() {
    await this.audioGate.pass();
    if (this.canPlaybackAudio) return;
    this.canPlaybackAudio = true;
    this.emit(RoomEvent.AudioPlaybackStatusChanged, true);
  }

  getParticipantByIdentity(identity: string) {
    if (identity === this.localParticipant.identity) return this.localParticipant;
    return this.remoteParticipants.get(identity);
  }

  // A remote person who arrives with the given sources published.
  addRemote(identity: string, sources: Track.Source[] = [Track.Source.Microphone]) {
    const participant = new FakeParticipant(identity);
    for (const source of sources) participant.setSource(source, true);
    this.remoteParticipants.set(identity, participant);
    this.emit(RoomEvent.ParticipantConnected, participant);
    return participant;
  }

  // What the media server's own end of the call looks like to the room.
  dropByServer() {
    this.state = ConnectionState.Disconnected;
    this.emit(RoomEvent.Disconnected);
  }

  asRoom(): Room {
    return this as unknown as Room;
  }
}

// Every room the engine creates, newest last.
export class FakeRooms {
  rooms: FakeRoom[] = [];
  prepare: ((room: FakeRoom) => void) | undefined;

  constructor(readonly identity = "u-alice") {}

  create = (options: RoomOptions): Room => {
    const room = new FakeRoom(options, this.identity);
    this.prepare?.(room);
    this.rooms.push(room);
    return room.asRoom();
  };

  get last(): FakeRoom {
    return this.rooms[this.rooms.length - 1];
  }
}
