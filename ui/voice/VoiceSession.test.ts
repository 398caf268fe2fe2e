import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConnectionState, RoomEvent, Track } from "livekit-client";
import { ApiError } from "../api/request";
import { FakeRooms } from "../test/fakeRoom";
import { FakeService } from "../workspace/testService";
import { defaultDevices } from "./callState";
import { DEVICE_STORAGE_KEY } from "./deviceChoice";
import {
  DEVICE_NOT_OPENED,
  DISCONNECTED_NOTICE,
  JOINED_MICROPHONE_OFF,
  mediaOf,
  ROOM_OPTIONS,
  SAVED_DEVICE_UNAVAILABLE,
  UNDEAFEN_MICROPHONE_OFF,
  VoiceSession,
  type VoiceEnvironment,
} from "./VoiceSession";

let service: FakeService;
let rooms: FakeRooms;
let notices: string[];
let storage: Storage;
let listings: boolean[];

// Lets fetch answers, their JSON bodies and the promise chains behind them run.
async function settle() {
  for (let turn = 0; turn < 12; turn++) await new Promise((resolve) => setImmediate(resolve));
}

function environment(): VoiceEnvironment {
  return {
    createRoom: rooms.create,
    listDevices: async (requestPermissions) => {
      listings.push(requestPermissions);
      const label = listings.length === 1 ? "Desk microphone" : "Listing " + listings.length;
      return [{ deviceId: "mic-1", kind: "audioinput", label, groupId: "g" } as MediaDeviceInfo];
    },
    storage: () => storage,
  };
}

function engine() {
  const session = new VoiceSession("voice-token", (text) => notices.push(text), environment());
  session.setUp();
  return session;
}

const media = (session: VoiceSession) => mediaOf(session, session.renderState());
const syncs = () => service.sent("POST /voice").map((request) => JSON.parse(request.bodyText!));
const tokenRequests = () => service.sent("POST /voice/token").map((request) => JSON.parse(request.bodyText!));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  service = new FakeService();
  service.on("POST /voice/token", (request) => ({
    status: 200,
    body: { url: "wss://media.test", token: "room-token-" + JSON.parse(request.bodyText!).channelId },
  }));
  service.on("POST /voice", () => ({ status: 200, body: {} }));
  vi.stubGlobal("fetch", service.fetch);
  rooms = new FakeRooms("u-alice");
  notices = [];
  listings = [];
  storage = window.localStorage;
  storage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function joined(session: VoiceSession, channelId: string | number = "v1") {
  await session.control({ action: "join", channelId });
  return rooms.last;
}

describe("joining", () => {
  it("connects a room with the call options, opens the microphone and reports the call", async () => {
    const session = engine();
    const room = await joined(session, "v1");

    expect(tokenRequests()).toEqual([{ channelId: "v1" }]);
    expect(room.options).toEqual(ROOM_OPTIONS);
    expect(room.connected).toEqual({ url: "wss://media.test", token: "room-token-v1" });
    expect(room.localParticipant.calls).toEqual(["microphone true"]);
    expect(room.switches).toEqual([]);
    expect(media(session)).toMatchObject({
      channelId: "v1",
      deafened: false,
      call: { channelId: "v1", deafened: false, muted: false, camera: false, sharing: false, speaking: false },
    });
    expect(listings).toEqual([false, false]);

    await vi.advanceTimersByTimeAsync(179);
    expect(syncs()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs()).toEqual([{ action: "sync", channelId: "v1", deafened: false }]);
    expect(service.sent("POST /voice")[0].authorization).toBe("Bearer voice-token");
  });

  it("does nothing when asked to join the channel of the current call", async () => {
    const session = engine();
    await joined(session, "v1");
    const revision = session.renderState().revision;
    await session.control({ action: "join", channelId: "v1" });
    expect(tokenRequests()).toHaveLength(1);
    expect(rooms.rooms).toHaveLength(1);
    expect(session.renderState().revision).toBe(revision);
  });

  it("ends the old call before asking for the new channel, without telling the service", async () => {
    const session = engine();
    const first = await joined(session, "v1");
    first.disconnectGate.hold();
    const second = session.control({ action: "join", channelId: "v2" });
    await settle();
    expect(media(session).channelId).toBeNull();
    expect(tokenRequests()).toHaveLength(1);

    first.disconnectGate.release();
    await second;
    expect(tokenRequests()).toEqual([{ channelId: "v1" }, { channelId: "v2" }]);
    expect(media(session).channelId).toBe("v2");
    await vi.advanceTimersByTimeAsync(1000);
    expect(syncs().filter((body) => body.action === "leave")).toEqual([]);
  });

  it("switches each saved device in kind order before opening the microphone", async () => {
    storage.setItem(DEVICE_STORAGE_KEY, JSON.stringify({ videoinput: "cam-9", audioinput: "mic-2" }));
    const session = engine();
    const room = await joined(session);
    expect(room.switches).toEqual(["audioinput mic-2", "videoinput cam-9"]);
  });

  it("goes on with the system default when a saved device fails to switch", async () => {
    storage.setItem(DEVICE_STORAGE_KEY, JSON.stringify({ audioinput: "gone", audiooutput: "gone", videoinput: "cam" }));
    rooms.prepare = (room) => {
      room.switchFailures.set("audioinput", new Error("OverconstrainedError"));
      room.switchFailures.set("audiooutput", new Error("cannot switch audio output"));
    };
    const session = engine();
    const room = await joined(session);
    expect(room.switches).toEqual(["audioinput gone", "audiooutput gone", "videoinput cam"]);
    expect(notices).toEqual([SAVED_DEVICE_UNAVAILABLE, SAVED_DEVICE_UNAVAILABLE]);
    expect(media(session).channelId).toBe("v1");
  });

  it("joins with the microphone off when it cannot be opened, and ignores a refused audio start", async () => {
    rooms.prepare = (room) => {
      room.localParticipant.microphone.fail(new Error("Permission denied"));
      room.audioGate.fail(new Error("play() failed"));
      room.canPlaybackAudio = false;
    };
    const session = engine();
    await joined(session);
    expect(notices).toEqual([JOINED_MICROPHONE_OFF]);
    expect(media(session)).toMatchObject({ channelId: "v1", needsAudio: true, call: { muted: true } });
  });

  it("rejects with the service's error when the token request fails and stays out of any call", async () => {
    const session = engine();
    await joined(session, "v1");
    service.fail("POST /voice/token", 403, "You are not a member of this community.");
    await expect(session.control({ action: "join", channelId: "v2" })).rejects.toEqual(
      new ApiError("You are not a member of this community.", 403),
    );
    expect(rooms.rooms).toHaveLength(1);
    expect(media(session).channelId).toBeNull();
  });

  it("disconnects the new room and rejects with the library's text when connecting fails", async () => {
    rooms.prepare = (room) => room.connectGate.fail(new Error("could not establish signal connection"));
    const session = engine();
    await expect(session.control({ action: "join", channelId: "v1" })).rejects.toThrow(
      "could not establish signal connection",
    );
    expect(rooms.last.disconnects).toBe(1);
    expect(media(session).channelId).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(syncs()).toEqual([]);
  });
});

describe("a join overtaken by another join, a leave or the teardown", () => {
  const interruptions = [
    { name: "a leave", interrupt: (session: VoiceSession) => session.control({ action: "leave" }) },
    { name: "another join", interrupt: (session: VoiceSession) => session.control({ action: "join", channelId: "v2" }) },
    { name: "the teardown", interrupt: (session: VoiceSession) => session.tearDown() },
  ];

  it.each(interruptions)("while it waits for the token: no room is created ($name)", async ({ interrupt }) => {
    service.hold("POST /voice/token");
    const session = engine();
    const first = session.control({ action: "join", channelId: "v1" });
    await settle();
    const during = interrupt(session);
    service.release("POST /voice/token", 0, { url: "wss://media.test", token: "late" });
    if (service.sent("POST /voice/token").length > 1) {
      service.release("POST /voice/token", 1, { url: "wss://media.test", token: "room-token-v2" });
    }
    await first;
    await during;
    expect(rooms.rooms.some((room) => room.connected?.token === "late")).toBe(false);
  });

  it("while its old room disconnects: no room is created", async () => {
    const session = engine();
    const old = await joined(session, "v1");
    old.disconnectGate.hold();
    const replacing = session.control({ action: "join", channelId: "v2" });
    await settle();
    session.tearDown();
    old.disconnectGate.release();
    await replacing;
    expect(tokenRequests()).toEqual([{ channelId: "v1" }, { channelId: "v2" }]);
    expect(rooms.rooms).toHaveLength(1);
  });

  it.each(interruptions)("while it connects: the new room is disconnected again ($name)", async ({ interrupt }) => {
    rooms.prepare = (room) => {
      if (rooms.rooms.length === 0) room.connectGate.hold();
    };
    const session = engine();
    const first = session.control({ action: "join", channelId: "v1" });
    await settle();
    const pending = rooms.rooms[0];
    const during = interrupt(session);
    pending.connectGate.release();
    await first;
    await during;
    expect(pending.disconnects).toBe(1);
    expect(media(session).room).not.toBe(pending.asRoom());
    expect(pending.localParticipant.calls).toEqual([]);
  });

  it("while it connects and the connect then fails: the join still rejects", async () => {
    rooms.prepare = (room) => room.connectGate.hold();
    const session = engine();
    const first = session.control({ action: "join", channelId: "v1" });
    await settle();
    const leaving = session.control({ action: "leave" });
    rooms.last.connectGate.release(new Error("signal closed"));
    await expect(first).rejects.toThrow("signal closed");
    await leaving;
    expect(rooms.last.disconnects).toBe(1);
  });

  it.each([
    ...interruptions.map((each) => ({ ...each, notice: [] as string[] })),
    { name: "the server's end", interrupt: () => rooms.rooms[0].dropByServer(), notice: [DISCONNECTED_NOTICE] },
  ])(
    "while it opens the microphone: the join ends with the room, and the capture that arrives later is stopped ($name)",
    async ({ interrupt, notice }) => {
      rooms.prepare = (room) => {
        if (rooms.rooms.length === 0) room.localParticipant.microphone.hold();
      };
      const session = engine();
      const first = session.control({ action: "join", channelId: "v1" });
      await settle();
      const pending = rooms.rooms[0];
      expect(pending.localParticipant.microphone.waiting).toBe(1);
      const during = interrupt(session);
      await first;
      await during;
      expect(pending.localParticipant.microphone.waiting).toBe(1);
      expect(pending.disconnects).toBeGreaterThanOrEqual(1);
      expect(pending.state).toBe(ConnectionState.Disconnected);

      pending.localParticipant.microphone.release();
      await settle();
      expect(pending.localParticipant.opened.map((track) => track.stopped)).toEqual([true]);
      expect(notices).toEqual(notice);
      await vi.advanceTimersByTimeAsync(2000);
      expect(syncs().filter((body) => body.action === "sync" && body.channelId === "v1")).toEqual([]);
    },
  );

  it("a capture that fails after the room ended shows no notice of the join", async () => {
    rooms.prepare = (room) => room.localParticipant.microphone.hold();
    const session = engine();
    const join = session.control({ action: "join", channelId: "v1" });
    await settle();
    rooms.last.dropByServer();
    await join;
    rooms.last.localParticipant.microphone.release(new Error("publishing rejected as engine not connected within timeout"));
    await settle();
    expect(notices).toEqual([DISCONNECTED_NOTICE]);
  });

  it("a room dropped by the server during the device steps is not kept", async () => {
    rooms.prepare = (room) => room.audioGate.hold();
    const session = engine();
    const join = session.control({ action: "join", channelId: "v1" });
    await settle();
    rooms.last.dropByServer();
    rooms.last.audioGate.release();
    await join;
    expect(notices).toEqual([DISCONNECTED_NOTICE]);
    expect(media(session).channelId).toBeNull();
    expect(rooms.last.disconnects).toBe(1);
  });
});

describe("leaving", () => {
  it("disconnects, then tells the service", async () => {
    const session = engine();
    const room = await joined(session);
    room.disconnectGate.hold();
    const leaving = session.control({ action: "leave" });
    await settle();
    expect(media(session).channelId).toBeNull();
    expect(syncs()).toEqual([]);
    room.disconnectGate.release();
    await leaving;
    expect(syncs()).toEqual([{ action: "leave" }]);
  });

  it("sends the leave also without a call, and rejects when it fails, with the call gone all the same", async () => {
    const session = engine();
    await session.control({ action: "leave" });
    expect(syncs()).toEqual([{ action: "leave" }]);

    await joined(session);
    service.fail("POST /voice", 500, "Voice service unavailable.");
    await expect(session.control({ action: "leave" })).rejects.toThrow("Voice service unavailable.");
    expect(media(session).call).toBeNull();
  });

  it("cancels a pending report", async () => {
    const session = engine();
    await joined(session);
    await session.control({ action: "leave" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(syncs()).toEqual([{ action: "leave" }]);
  });
});

describe("the call controls", () => {
  it("refuse without a call, or while the room is disconnected, but run while it reconnects", async () => {
    const session = engine();
    await expect(session.control({ action: "mute", muted: true })).rejects.toThrow("Join a voice channel first.");
    const room = await joined(session);
    room.state = ConnectionState.Disconnected;
    await expect(session.control({ action: "camera", enabled: true })).rejects.toThrow("Join a voice channel first.");
    room.state = ConnectionState.Reconnecting;
    expect(media(session).reconnecting).toBe(true);
    await session.control({ action: "camera", enabled: true });
    expect(media(session).call?.camera).toBe(true);
  });

  it("mute, camera and screen share reach the room; screen share asks for the screen's audio", async () => {
    const session = engine();
    const room = await joined(session);
    await session.control({ action: "mute", muted: true });
    await session.control({ action: "camera", enabled: true });
    await session.control({ action: "screen-share", enabled: true });
    expect(room.localParticipant.calls).toEqual([
      "microphone true",
      "microphone false",
      "camera true",
      "screen true with audio",
    ]);
    expect(media(session).call).toMatchObject({ muted: true, camera: true, sharing: true });
  });

  it.each([
    { microphone: "on", mutedFirst: false, afterUndeafen: false },
    { microphone: "off", mutedFirst: true, afterUndeafen: true },
  ])("deafen and undeafen with the microphone $microphone", async ({ mutedFirst, afterUndeafen }) => {
    const session = engine();
    await joined(session);
    if (mutedFirst) await session.control({ action: "mute", muted: true });

    await session.control({ action: "deafen", deafened: true });
    expect(media(session)).toMatchObject({ deafened: true, call: { deafened: true, muted: true } });
    await expect(session.control({ action: "mute", muted: false })).rejects.toThrow(
      "Undeafen before using your microphone.",
    );
    expect(media(session).call?.muted).toBe(true);

    await session.control({ action: "deafen", deafened: false });
    expect(media(session)).toMatchObject({ deafened: false, call: { deafened: false, muted: afterUndeafen } });
  });

  it("stays undeafened when the microphone cannot be turned off to deafen", async () => {
    const session = engine();
    const room = await joined(session);
    room.localParticipant.microphone.fail(new Error("track ended"));
    await expect(session.control({ action: "deafen", deafened: true })).rejects.toThrow("track ended");
    expect(media(session).deafened).toBe(false);
  });

  it("undeafens even when the microphone does not open again", async () => {
    const session = engine();
    const room = await joined(session);
    await session.control({ action: "deafen", deafened: true });
    room.localParticipant.microphone.fail(new Error("NotReadableError"));
    await session.control({ action: "deafen", deafened: false });
    expect(notices).toEqual([UNDEAFEN_MICROPHONE_OFF]);
    expect(media(session)).toMatchObject({ deafened: false, call: { muted: true } });
  });

  it("report the deafened state as it is when the report goes out", async () => {
    const session = engine();
    await joined(session);
    await vi.advanceTimersByTimeAsync(180);
    await session.control({ action: "deafen", deafened: true });
    await vi.advanceTimersByTimeAsync(180);
    expect(syncs()).toEqual([
      { action: "sync", channelId: "v1", deafened: false },
      { action: "sync", channelId: "v1", deafened: true },
    ]);
  });
});

describe("a control whose room ends while it waits", () => {
  it.each([
    { name: "unmute", request: { action: "mute", muted: false } as const, gate: "microphone", captures: 1 },
    { name: "camera", request: { action: "camera", enabled: true } as const, gate: "camera", captures: 1 },
    { name: "screen share", request: { action: "screen-share", enabled: true } as const, gate: "screen", captures: 2 },
  ] as const)("$name ends with the room without an error, and its late capture is stopped", async ({ request, gate, captures }) => {
    rooms.prepare = (room) => room.localParticipant.microphone.fail(new Error("NotAllowedError"));
    const session = engine();
    const room = await joined(session);
    room.localParticipant.microphone.failure = undefined;
    room.localParticipant[gate].hold();
    const control = session.control(request);
    await settle();
    room.dropByServer();
    await expect(control).resolves.toBeUndefined();
    expect(room.localParticipant[gate].waiting).toBe(1);

    room.localParticipant[gate].release();
    await settle();
    const late = room.localParticipant.opened;
    expect(late.map((track) => track.stopped)).toEqual(Array(captures).fill(true));
    expect(notices).toEqual([JOINED_MICROPHONE_OFF, DISCONNECTED_NOTICE]);
    expect(media(session).call).toBeNull();
  });

  it("a capture that opened but waits for its publication is stopped when the room ends", async () => {
    const session = engine();
    const room = await joined(session);
    room.localParticipant.publishing.hold();
    const camera = session.control({ action: "camera", enabled: true });
    await settle();
    const [opened] = room.localParticipant.opened.slice(-1);
    expect(opened.stopped).toBe(false);
    room.dropByServer();
    await camera;
    expect(opened.stopped).toBe(true);
  });
});

describe("a media failure without a message", () => {
  const empty = () => Object.assign(new Error(""), { name: "OverconstrainedError" });

  it.each([
    { name: "an empty one gets ours", failure: empty(), text: DEVICE_NOT_OPENED },
    { name: "one with a message keeps it", failure: new Error("Permission denied"), text: "Permission denied" },
  ])("rejects a control and a device switch with a text: $name", async ({ failure, text }) => {
    const session = engine();
    const room = await joined(session);
    room.localParticipant.camera.fail(failure);
    await expect(session.control({ action: "camera", enabled: true })).rejects.toThrow(text);
    room.switchFailures.set("audioinput", failure);
    await expect(session.selectDevice("audioinput", "gone")).rejects.toThrow(text);
  });

  it("makes the device notice say what failed", async () => {
    const session = engine();
    const room = await joined(session);
    room.emit(RoomEvent.MediaDevicesError, empty());
    room.emit(RoomEvent.MediaDevicesError, new Error("Requested device not found"));
    expect(notices).toEqual(["Media device error: " + DEVICE_NOT_OPENED, "Media device error: Requested device not found"]);
  });
});

describe("the state report", () => {
  it("sends one report 180 ms after the last of a burst of room events", async () => {
    const session = engine();
    const room = await joined(session);
    await vi.advanceTimersByTimeAsync(180);
    expect(syncs()).toHaveLength(1);

    const burst = [
      RoomEvent.ParticipantConnected,
      RoomEvent.TrackPublished,
      RoomEvent.TrackSubscribed,
      RoomEvent.TrackMuted,
      RoomEvent.ParticipantAttributesChanged,
    ];
    for (const event of burst) {
      room.emit(event);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(79);
    expect(syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs()).toHaveLength(2);
  });

  it("only redraws for speaker, connection and playback changes", async () => {
    const session = engine();
    const room = await joined(session);
    await vi.advanceTimersByTimeAsync(180);
    const revision = session.renderState().revision;
    room.emit(RoomEvent.ActiveSpeakersChanged, []);
    room.emit(RoomEvent.ConnectionStateChanged, ConnectionState.Reconnecting);
    room.emit(RoomEvent.AudioPlaybackStatusChanged, false);
    expect(session.renderState().revision).toBe(revision + 3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(syncs()).toHaveLength(1);
  });

  it("tries a failing report 3 more times, 600 ms apart, and shows nothing, not even for a 401", async () => {
    service.fail("POST /voice", 401, "Session expired.");
    const session = engine();
    await joined(session);
    await vi.advanceTimersByTimeAsync(180);
    expect(syncs()).toHaveLength(1);
    for (const expected of [2, 3, 4]) {
      await settle();
      await vi.advanceTimersByTimeAsync(599);
      expect(syncs()).toHaveLength(expected - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(syncs()).toHaveLength(expected);
    }
    await settle();
    await vi.advanceTimersByTimeAsync(5000);
    expect(syncs()).toHaveLength(4);
    expect(notices).toEqual([]);
  });

  it("sends nothing when the report falls due after the call was replaced", async () => {
    const session = engine();
    const room = await joined(session, "v1");
    await vi.advanceTimersByTimeAsync(180);
    room.emit(RoomEvent.TrackMuted);
    service.hold("POST /voice/token");
    const replacing = session.control({ action: "join", channelId: "v2" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(syncs()).toHaveLength(1);
    service.release("POST /voice/token", 0, { url: "wss://media.test", token: "t2" });
    await replacing;
  });

  it("does not retry once the call is gone", async () => {
    service.hold("POST /voice");
    const session = engine();
    const room = await joined(session);
    await vi.advanceTimersByTimeAsync(180);
    room.dropByServer();
    service.release("POST /voice", 0, { message: "Unavailable." }, 503);
    await settle();
    await vi.advanceTimersByTimeAsync(5000);
    expect(syncs()).toHaveLength(1);
  });
});

describe("room events", () => {
  it("a disconnection by the server ends the call with a notice and tells the service nothing", async () => {
    const session = engine();
    const room = await joined(session);
    room.dropByServer();
    expect(media(session).call).toBeNull();
    expect(notices).toEqual([DISCONNECTED_NOTICE]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(syncs()).toEqual([]);
  });

  it("a dropped room's events change nothing, but its device errors still show", async () => {
    const session = engine();
    const old = await joined(session, "v1");
    await joined(session, "v2");
    await vi.advanceTimersByTimeAsync(180);
    const revision = session.renderState().revision;
    old.emit(RoomEvent.TrackPublished);
    old.dropByServer();
    expect(session.renderState().revision).toBe(revision);
    expect(media(session).channelId).toBe("v2");
    old.emit(RoomEvent.MediaDevicesError, new Error("Requested device not found"));
    expect(notices).toEqual(["Media device error: Requested device not found"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(syncs()).toHaveLength(1);
  });
});

describe("the device choice", () => {
  it.each([
    { stored: null, choice: defaultDevices },
    { stored: JSON.stringify({ audioinput: "mic-7" }), choice: { ...defaultDevices, audioinput: "mic-7" } },
    { stored: "not json", choice: defaultDevices },
    { stored: JSON.stringify(["mic-7"]), choice: defaultDevices },
    { stored: JSON.stringify("mic-7"), choice: defaultDevices },
    {
      stored: JSON.stringify({ gain: 3, videoinput: "cam-2" }),
      choice: { ...defaultDevices, videoinput: "cam-2", gain: 3 },
    },
  ])("reads $stored", ({ stored, choice }) => {
    if (stored !== null) storage.setItem(DEVICE_STORAGE_KEY, stored);
    expect(engine().renderState().devices).toEqual(choice);
  });

  it("stores a choice made without a call in key order, with unknown keys carried along", async () => {
    storage.setItem(DEVICE_STORAGE_KEY, JSON.stringify({ gain: 3, videoinput: "cam-2" }));
    const session = engine();
    await session.selectDevice("audiooutput", "speakers-1");
    expect(storage.getItem(DEVICE_STORAGE_KEY)).toBe(
      '{"audioinput":"default","audiooutput":"speakers-1","videoinput":"cam-2","gain":3}',
    );
    expect(media(session).devices.audiooutput).toBe("speakers-1");
  });

  it("switches the running call's device first, and stores nothing when that fails", async () => {
    const session = engine();
    const room = await joined(session);
    await session.selectDevice("audioinput", "mic-2");
    expect(room.switches).toEqual(["audioinput mic-2"]);
    expect(JSON.parse(storage.getItem(DEVICE_STORAGE_KEY)!).audioinput).toBe("mic-2");

    room.switchFailures.set("videoinput", new Error("Could not start video source"));
    await expect(session.selectDevice("videoinput", "cam-3")).rejects.toThrow("Could not start video source");
    expect(JSON.parse(storage.getItem(DEVICE_STORAGE_KEY)!).videoinput).toBe("default");
    expect(media(session).devices.videoinput).toBe("default");
  });

  it("a choice made while a join runs counts for that join", async () => {
    service.hold("POST /voice/token");
    const session = engine();
    const join = session.control({ action: "join", channelId: "v1" });
    await settle();
    await session.selectDevice("videoinput", "cam-5");
    service.release("POST /voice/token", 0, { url: "wss://media.test", token: "t" });
    await join;
    expect(rooms.last.switches).toEqual(["videoinput cam-5"]);
  });

  it("keeps the choice when storage refuses to write", async () => {
    const session = new VoiceSession("voice-token", (text) => notices.push(text), {
      ...environment(),
      storage: () => ({ getItem: () => null, setItem: () => { throw new DOMException("QuotaExceededError"); } }) as unknown as Storage,
    });
    await session.selectDevice("audioinput", "mic-4");
    expect(media(session).devices.audioinput).toBe("mic-4");
  });

  it("lists devices, asking for permission only when told to", async () => {
    const session = engine();
    await session.refreshDevices(true);
    expect(listings).toEqual([false, true]);
    expect(media(session).available.map((device) => device.label)).toEqual(["Listing 2"]);
  });
});

describe("teardown", () => {
  it("disconnects the call without waiting and without telling the service, and redraws nothing after", async () => {
    const session = engine();
    const room = await joined(session);
    room.disconnectGate.hold();
    const before = session.renderState();
    session.tearDown();
    expect(room.disconnects).toBe(1);
    room.emit(RoomEvent.TrackPublished);
    await session.refreshDevices();
    expect(session.renderState()).toBe(before);
    await vi.advanceTimersByTimeAsync(2000);
    expect(syncs()).toEqual([]);
  });
});

describe("what the view reads", () => {
  it("finds participants by identity, the own one included, and speaks only with a microphone on", async () => {
    const session = engine();
    const room = await joined(session);
    const bob = room.addRemote("u-bob", [Track.Source.Microphone, Track.Source.Camera]);
    bob.isSpeaking = true;
    expect(media(session).participant("u-alice")).toBe(room.localParticipant);
    expect(media(session).participant("u-bob")).toBe(bob);
    expect(media(session).participant("u-carol")).toBeUndefined();

    room.localParticipant.isSpeaking = true;
    await session.control({ action: "mute", muted: true });
    expect(media(session).call?.speaking).toBe(false);
  });

  it("starts the room's audio on request, and does nothing without a room", async () => {
    const session = engine();
    expect(media(session).startAudio()).toBeUndefined();
    const room = await joined(session);
    room.canPlaybackAudio = false;
    await media(session).startAudio();
    expect(room.canPlaybackAudio).toBe(true);
  });
});
