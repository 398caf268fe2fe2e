import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { Participant, Room, RoomOptions } from "livekit-client";
import { getVoiceToken, leaveVoice, syncVoice, type ItemId, type SessionToken } from "../api/service";
import { callStateOf, DEVICE_KINDS, type CallState, type DeviceChoice, type DeviceKind, type VoiceControl } from "./callState";
import { readDeviceChoice, writeDeviceChoice, type StoredDeviceChoice } from "./deviceChoice";
import { livekit } from "./livekit";
import { ENDED, RoomEnd } from "./roomEnd";

export interface CallRecord {
  room: Room;
  channelId: ItemId;
  deafened: boolean;
  mutedBeforeDeafen: boolean;
}

export const ROOM_OPTIONS: RoomOptions = {
  adaptiveStream: true,
  dynacast: true,
  audioCaptureDefaults: { echoCancellation: true, noiseSuppression: true, autoGainControl: true },
  videoCaptureDefaults: { resolution: { width: 1280, height: 720, frameRate: 24 } },
  publishDefaults: { simulcast: true },
};

export const SYNC_DELAY_MS = 180;
export const SYNC_RETRY_MS = 600;
export const SYNC_RETRIES = 3;

export const SAVED_DEVICE_UNAVAILABLE = "A saved media device is unavailable. Using the system default.";
export const JOINED_MICROPHONE_OFF =
  "Joined with your microphone off. Allow microphone access and press Unmute when ready.";
export const UNDEAFEN_MICROPHONE_OFF =
  "Incoming audio is restored. Your microphone is still off because it could not be opened.";
export const DISCONNECTED_NOTICE = "You were disconnected from the voice channel. Join again to reconnect.";
export const NO_CALL = "Join a voice channel first.";
export const UNDEAFEN_FIRST = "Undeafen before using your microphone.";
// The web platform leaves some device failures without a message (an exact device that is gone).
export const DEVICE_NOT_OPENED = "The device could not be opened.";

function hasEmptyMessage(failure: unknown): boolean {
  return typeof failure === "object" && failure !== null && "message" in failure && failure.message === "";
}

// A media failure as the caller shows it: one without a message gets ours.
function spoken(failure: unknown): unknown {
  return hasEmptyMessage(failure) ? new Error(DEVICE_NOT_OPENED) : failure;
}

const FAILED = Symbol("failed");

// What the engine needs from the media library and the page, so tests can hand in fakes.
export interface VoiceEnvironment {
  createRoom(options: RoomOptions): Room;
  listDevices(requestPermissions: boolean): Promise<MediaDeviceInfo[]>;
  storage(): Storage | undefined;
}

export const browserEnvironment: VoiceEnvironment = {
  createRoom: (options) => new (livekit().Room)(options),
  listDevices: (requestPermissions) => livekit().Room.getLocalDevices(undefined, requestPermissions),
  storage: () => window.localStorage,
};

export interface VoiceRenderState {
  snapshot: Readonly<CallRecord> | null;
  revision: number;
  devices: StoredDeviceChoice;
  available: MediaDeviceInfo[];
}

// Events that may change what the service should know, and those that only change the view.
function roomEvents() {
  const { RoomEvent } = livekit();
  return {
    reported: [
      RoomEvent.ParticipantConnected,
      RoomEvent.ParticipantDisconnected,
      RoomEvent.TrackPublished,
      RoomEvent.TrackUnpublished,
      RoomEvent.TrackSubscribed,
      RoomEvent.TrackUnsubscribed,
      RoomEvent.TrackMuted,
      RoomEvent.TrackUnmuted,
      RoomEvent.LocalTrackPublished,
      RoomEvent.LocalTrackUnpublished,
      RoomEvent.ParticipantAttributesChanged,
    ],
    view: [RoomEvent.ActiveSpeakersChanged, RoomEvent.ConnectionStateChanged, RoomEvent.AudioPlaybackStatusChanged],
  } as const;
}

/**
 * The call engine of one signed-in token: at most one media room, the six call
 * controls, the state report to the service and the device choice. It draws
 * nothing; the view reads its render state through `subscribe`/`renderState`.
 */
export class VoiceSession {
  private record: CallRecord | null = null;
  private joinGeneration = 0;
  private isMounted = true;
  private syncTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly ends = new WeakMap<Room, RoomEnd>();
  // The copy that a running join reads, so a choice made during the join counts.
  private devices: StoredDeviceChoice;
  private state: VoiceRenderState;
  private listeners = new Set<() => void>();

  constructor(
    readonly token: SessionToken,
    private readonly notify: (text: string) => void,
    private readonly environment: VoiceEnvironment = browserEnvironment,
  ) {
    this.devices = readDeviceChoice(environment.storage);
    this.state = { snapshot: null, revision: 0, devices: this.devices, available: [] };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  renderState = (): VoiceRenderState => this.state;

  private writeState(change: Partial<VoiceRenderState>) {
    if (!this.isMounted) return;
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener();
  }

  private publishSnapshot() {
    this.writeState({
      snapshot: this.record ? { ...this.record } : null,
      revision: this.state.revision + 1,
    });
  }

  setUp() {
    this.isMounted = true;
    this.refreshDevices(false).catch(() => {});
  }

  tearDown() {
    this.isMounted = false;
    this.joinGeneration += 1;
    this.cancelSync();
    const old = this.record;
    this.record = null;
    if (old) void this.disconnect(old.room).catch(() => {});
  }

  // Every disconnect of the engine's own ends the room's waits and captures at once.
  private disconnect(room: Room): Promise<void> {
    this.ends.get(room)?.end();
    return room.disconnect();
  }

  // One library wait of a call: ENDED as soon as its room ends, which ends the wait too.
  private during<T>(room: Room, operation: Promise<T>): Promise<T | typeof ENDED> {
    const end = this.ends.get(room);
    return end ? end.until(operation) : operation;
  }

  control = async (request: VoiceControl): Promise<void> => {
    if (request.action === "join") return this.join(request.channelId);
    if (request.action === "leave") return this.leave();

    const record = this.record;
    if (!record || record.room.state === livekit().ConnectionState.Disconnected) throw new Error(NO_CALL);
    const local = record.room.localParticipant;
    // A control whose room ends while it waits ends with it, without an error.
    const run = <T>(operation: Promise<T>) =>
      this.during(record.room, operation).catch((failure: unknown) => {
        throw spoken(failure);
      });
    switch (request.action) {
      case "mute":
        if (record.deafened) throw new Error(UNDEAFEN_FIRST);
        if ((await run(local.setMicrophoneEnabled(!request.muted))) === ENDED) return;
        break;
      case "deafen":
        if (request.deafened) {
          const wasOff = !local.isMicrophoneEnabled;
          if ((await run(local.setMicrophoneEnabled(false))) === ENDED) return;
          record.mutedBeforeDeafen = wasOff;
          record.deafened = true;
        } else {
          // Incoming audio comes back even when the microphone will not open.
          record.deafened = false;
          const opened = await run(local.setMicrophoneEnabled(!record.mutedBeforeDeafen)).catch(() => FAILED);
          if (opened === ENDED) return;
          if (opened === FAILED) this.notify(UNDEAFEN_MICROPHONE_OFF);
        }
        break;
      case "camera":
        if ((await run(local.setCameraEnabled(request.enabled))) === ENDED) return;
        break;
      case "screen-share":
        if ((await run(local.setScreenShareEnabled(request.enabled, { audio: true }))) === ENDED) return;
        break;
      default:
        break;
    }
    this.publishSnapshot();
    this.scheduleSync(0);
  };

  private superseded(generation: number) {
    return this.joinGeneration !== generation || !this.isMounted;
  }

  private async join(channelId: ItemId) {
    if (this.record?.channelId === channelId) return;
    const generation = ++this.joinGeneration;
    const old = this.record;
    this.record = null;
    this.publishSnapshot();
    // The service is not told that the old call ended: the new join replaces it.
    if (old) await this.disconnect(old.room);

    const voiceToken = await getVoiceToken(this.token, channelId);
    if (this.superseded(generation)) return;

    const room = this.environment.createRoom(ROOM_OPTIONS);
    this.listen(room);
    try {
      await room.connect(voiceToken.url, voiceToken.token);
      if (this.superseded(generation)) {
        await this.disconnect(room);
        return;
      }
      this.record = { room, channelId, deafened: false, mutedBeforeDeafen: false };
      this.publishSnapshot();

      const ended = await this.openDevices(room);
      if (ended || this.record?.room !== room) {
        await this.disconnect(room);
        return;
      }
      this.publishSnapshot();
      this.scheduleSync(0);
      this.refreshDevices(false).catch(() => {});
    } catch (failure) {
      if (this.record?.room === room) this.record = null;
      await this.disconnect(room);
      this.publishSnapshot();
      throw failure;
    }
  }

  // The join's device steps on its connected room; true when the room ended meanwhile, which
  // ends them at once and without their notices: there is no call left to speak of.
  private async openDevices(room: Room): Promise<boolean> {
    const choice = this.devices;
    for (const kind of DEVICE_KINDS) {
      if (choice[kind] === "default") continue;
      const switched = await this.during(room, room.switchActiveDevice(kind, choice[kind])).catch(() => FAILED);
      if (switched === ENDED) return true;
      if (switched === FAILED) this.notify(SAVED_DEVICE_UNAVAILABLE);
    }
    // A refusal leaves `needsAudio` set, and the view offers to start audio.
    if ((await this.during(room, room.startAudio()).catch(() => FAILED)) === ENDED) return true;
    const opened = await this.during(room, room.localParticipant.setMicrophoneEnabled(true)).catch(() => FAILED);
    if (opened === ENDED) return true;
    if (opened === FAILED) this.notify(JOINED_MICROPHONE_OFF);
    return false;
  }

  private async leave() {
    this.joinGeneration += 1;
    const old = this.record;
    this.record = null;
    this.cancelSync();
    this.publishSnapshot();
    if (old) await this.disconnect(old.room);
    // Sent also without a call, so the service forgets a call it still lists.
    await leaveVoice(this.token);
  }

  private listen(room: Room) {
    const end = new RoomEnd(room.localParticipant);
    this.ends.set(room, end);
    const isCurrent = () => this.record?.room === room;
    const { RoomEvent } = livekit();
    const events = roomEvents();
    for (const event of events.reported) {
      room.on(event, () => {
        if (!isCurrent()) return;
        this.publishSnapshot();
        this.scheduleSync(0);
      });
    }
    for (const event of events.view) {
      room.on(event, () => {
        if (isCurrent()) this.publishSnapshot();
      });
    }
    room.on(RoomEvent.MediaDevicesError, (error: Error) => {
      this.notify("Media device error: " + (hasEmptyMessage(error) ? DEVICE_NOT_OPENED : error.message));
    });
    // The person's own leaves clear the record first, so only the server or the network gets here.
    room.on(RoomEvent.Disconnected, () => {
      end.end();
      if (!isCurrent()) return;
      this.record = null;
      this.cancelSync();
      this.publishSnapshot();
      this.notify(DISCONNECTED_NOTICE);
    });
  }

  private cancelSync() {
    if (this.syncTimer !== null) clearTimeout(this.syncTimer);
    this.syncTimer = null;
  }

  // One report per burst of changes; a failing one is tried again a few times, silently.
  private scheduleSync(attempt: number) {
    this.cancelSync();
    const reported = this.record;
    if (!reported) return;
    this.syncTimer = setTimeout(
      () => {
        this.syncTimer = null;
        if (this.record?.room !== reported.room) return;
        syncVoice(this.token, reported.channelId, reported.deafened).catch(() => {
          if (attempt < SYNC_RETRIES && this.record?.room === reported.room) this.scheduleSync(attempt + 1);
        });
      },
      attempt === 0 ? SYNC_DELAY_MS : SYNC_RETRY_MS,
    );
  }

  selectDevice = async (kind: DeviceKind, deviceId: string): Promise<void> => {
    const record = this.record;
    if (record) {
      try {
        await record.room.switchActiveDevice(kind, deviceId);
      } catch (failure) {
        throw spoken(failure);
      } finally {
        // A switch reopens the capture; one that lands after the room's end is stopped too.
        const end = this.ends.get(record.room);
        if (end?.ended) end.stopCaptures();
      }
    }
    const next: StoredDeviceChoice = { ...this.devices, [kind]: deviceId };
    this.devices = next;
    this.writeState({ devices: next });
    writeDeviceChoice(this.environment.storage, next);
  };

  refreshDevices = async (requestPermissions = false): Promise<void> => {
    const available = await this.environment.listDevices(requestPermissions);
    this.writeState({ available });
  };
}

// The engine object that the Workspace hands around as `media`.
export interface VoiceMedia {
  room: Room | null;
  call: CallState | null;
  revision: number;
  devices: DeviceChoice;
  available: MediaDeviceInfo[];
  channelId: ItemId | null;
  deafened: boolean;
  reconnecting: boolean;
  needsAudio: boolean;
  startAudio: () => Promise<void> | undefined;
  control: (request: VoiceControl) => Promise<void>;
  selectDevice: (kind: DeviceKind, deviceId: string) => Promise<void>;
  refreshDevices: (requestPermissions?: boolean) => Promise<void>;
  participant: (identity: string) => Participant | undefined;
}

// Asked at every render; without a room the media library is not needed.
function isReconnecting(room: Room | null): boolean {
  if (!room) return false;
  const { ConnectionState } = livekit();
  return room.state === ConnectionState.Reconnecting || room.state === ConnectionState.SignalReconnecting;
}

export function mediaOf(engine: VoiceSession, state: VoiceRenderState): VoiceMedia {
  const snapshot = state.snapshot;
  const room = snapshot?.room ?? null;
  return {
    room,
    call: snapshot ? callStateOf(snapshot.room.localParticipant, snapshot.channelId, snapshot.deafened) : null,
    revision: state.revision,
    devices: state.devices,
    available: state.available,
    channelId: snapshot?.channelId ?? null,
    deafened: snapshot?.deafened ?? false,
    reconnecting: isReconnecting(room),
    needsAudio: room !== null && !room.canPlaybackAudio,
    startAudio: () => room?.startAudio(),
    control: engine.control,
    selectDevice: engine.selectDevice,
    refreshDevices: engine.refreshDevices,
    participant: (identity) => room?.getParticipantByIdentity(identity),
  };
}

/**
 * One engine per token, torn down when the token changes or the Workspace goes.
 * `notify` is taken when the engine is made (the Workspace's notice setter, which
 * never changes).
 */
export function useVoiceSession(
  token: SessionToken,
  notify: (text: string) => void,
  environment: VoiceEnvironment = browserEnvironment,
): VoiceMedia {
  // Held in state, not a memo: an engine owns a room and must never be dropped and made
  // again. Making one only reads the stored device choice, so a drawing that is thrown
  // away (StrictMode draws twice) leaves nothing behind.
  const [engine, setEngine] = useState(() => new VoiceSession(token, notify, environment));
  if (engine.token !== token) setEngine(new VoiceSession(token, notify, environment));
  useEffect(() => {
    engine.setUp();
    return () => engine.tearDown();
  }, [engine]);
  const state = useSyncExternalStore(engine.subscribe, engine.renderState);
  // One value per render state, so the call's views draw only when the call changes.
  return useMemo(() => mediaOf(engine, state), [engine, state]);
}
