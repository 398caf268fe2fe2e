import { StrictMode } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Track } from "livekit-client";
import type { WorkspaceState } from "../api/service";
import { FakeTrack, type FakeRoom } from "../test/fakeRoom";
import { FakeService, alice, community } from "../workspace/testService";
import { Workspace } from "../workspace/Workspace";
import { CallPortrait } from "./CallPortrait";
import { RemoteAudio, VideoTrackView } from "./mediaElements";
import { inSession } from "../test/session";

const media = vi.hoisted(() => ({ rooms: [] as FakeRoom[] }));

// The real engine, over fake rooms.
vi.mock("livekit-client", async (importOriginal) => {
  const actual = await importOriginal<typeof import("livekit-client")>();
  const { FakeRoom } = await import("../test/fakeRoom");
  class Room extends FakeRoom {
    constructor(options: ConstructorParameters<typeof FakeRoom>[0]) {
      super(options, "u-alice");
      media.rooms.push(this);
    }
    static getLocalDevices = async () => [];
  }
  return { ...actual, Room };
});

vi.mock("../api/live", () => ({
  LiveConnection: class {
    start() {}
    stop() {}
  },
}));

let service: FakeService;

beforeEach(() => {
  service = new FakeService();
  service.on("POST /voice/token", () => ({ status: 200, body: { url: "wss://media.test", token: "room-token" } }));
  service.on("POST /voice", () => ({ status: 200, body: {} }));
  service.on("GET /messages", () => ({ status: 200, body: { posts: [], hasMore: false } }));
  vi.stubGlobal("fetch", service.fetch);
  media.rooms.length = 0;
  window.localStorage.clear();
  vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const channels = [
  { id: "t1", name: "general", kind: "TEXT" as const },
  { id: "v1", name: "Lounge", kind: "VOICE" as const },
  { id: "v2", name: "Studio", kind: "VOICE" as const },
];

function reducedMotion(reduce: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduce && query === "(prefers-reduced-motion: reduce)" }));
}

async function showCommunity(state: Partial<WorkspaceState> = {}, strict = false) {
  service.state = {
    communities: [community("c1", "u-alice", channels, ["u-alice", "u-bob", "u-carol"])],
    relationships: [],
    call: null,
    ...state,
  };
  const workspace = inSession(<Workspace />, { user: alice });
  render(strict ? <StrictMode>{workspace}</StrictMode> : workspace);
  const rail = await screen.findByRole("button", { name: "Community c1" });
  fireEvent.click(rail);
}

const voiceRow = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const dock = () => document.querySelector<HTMLDialogElement>("dialog.voice-dock");
// jsdom has no style sheet, so the closed dialog of the tray counts as hidden there.
const tray = () => within(screen.getByRole("group", { name: "Voice call controls", hidden: true }));
const room = () => media.rooms[media.rooms.length - 1];
const portraits = () =>
  Array.from(document.querySelectorAll(".voice-portraits .call-portrait")).map((portrait) => portrait.getAttribute("aria-label"));

async function join(name = "Lounge") {
  fireEvent.click(voiceRow(name));
  await waitFor(() => expect(tray().queryByRole("button", { name: "Leave call", hidden: true })).not.toBeNull());
  await waitFor(() => expect(voiceRow(name).disabled).toBe(false));
}

async function roomChange(change: (room: FakeRoom) => void) {
  await act(async () => change(room()));
}

describe("joining from the sidebar", () => {
  it("a voice row joins its channel and shows the tray with the call's members", async () => {
    await showCommunity();
    expect(dock()).toBeNull();
    expect(voiceRow("Lounge").title).toBe("Join voice channel");
    await join();
    expect(JSON.parse(service.sent("POST /voice/token")[0].bodyText!)).toEqual({ channelId: "v1" });
    await roomChange((room) => room.addRemote("u-bob"));

    expect(dock()!.dataset).toMatchObject({ open: "true", expanded: "false" });
    expect(dock()!.open).toBe(false);
    expect(portraits()).toEqual(["alice · In call", "bob · In call"]);
    expect(voiceRow("Lounge").className).toBe("row selected");
    expect(voiceRow("Lounge").title).toBe("Open call");
    expect(screen.getByText("Community c1 · 2 in call")).toBeTruthy();
  });

  // StrictMode sets the engine up, tears it down and sets it up again before any join.
  it("under StrictMode a join opens one room and the call shows", async () => {
    await showCommunity({}, true);
    await join();
    expect(media.rooms).toHaveLength(1);
    await roomChange((room) => room.addRemote("u-bob"));
    expect(portraits()).toEqual(["alice · In call", "bob · In call"]);
  });

  it("rows and controls are disabled with a spinner while a voice action runs, and a press then does nothing", async () => {
    await showCommunity();
    await join();
    service.hold("POST /voice/token");
    fireEvent.click(voiceRow("Studio"));
    await waitFor(() => expect(voiceRow("Studio").disabled).toBe(true));
    expect(voiceRow("Lounge").disabled).toBe(true);
    expect(voiceRow("Studio").querySelector(".spinner")).not.toBeNull();
    fireEvent.click(voiceRow("Lounge"));
    expect(service.sent("POST /voice/token")).toHaveLength(2);
    service.release("POST /voice/token", 0, { url: "wss://media.test", token: "t2" });
    await waitFor(() => expect(voiceRow("Studio").disabled).toBe(false));
    expect(voiceRow("Studio").title).toBe("Open call");
  });

  it("the call's own row opens the call view and sends nothing", async () => {
    await showCommunity();
    await join();
    fireEvent.click(voiceRow("Lounge"));
    await waitFor(() => expect(dock()!.dataset.expanded).toBe("true"));
    expect(dock()!.open).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Collapse call" }));
    // Only the join's own state report may follow.
    const voiceRequests = service.requests.filter((request) => request.path.startsWith("/voice"));
    expect(voiceRequests.filter((request) => request.path === "/voice/token")).toHaveLength(1);
    expect(voiceRequests.some((request) => request.bodyText!.includes("leave"))).toBe(false);
  });

  it("a failing join shows the service's text and no call", async () => {
    await showCommunity();
    service.fail("POST /voice/token", 403, "You cannot join this channel.");
    fireEvent.click(voiceRow("Lounge"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("You cannot join this channel."));
    expect(dock()).toBeNull();
    expect(voiceRow("Lounge").disabled).toBe(false);
  });
});

describe("the five controls", () => {
  const control = (name: string) => tray().getByRole<HTMLButtonElement>("button", { name, hidden: true });

  it("start as microphone on, headphones on, camera and screen off", async () => {
    await showCommunity();
    await join();
    const described = ["Mute", "Deafen", "Camera", "Share screen", "Leave call"].map((name) => {
      const button = control(name);
      return [name, button.title, button.getAttribute("aria-pressed"), button.querySelector("svg")!.classList[1]];
    });
    expect(described).toEqual([
      ["Mute", "Mute", "false", "lucide-mic"],
      ["Deafen", "Deafen", "false", "lucide-headphones"],
      ["Camera", "Turn on camera", "false", "lucide-video-off"],
      ["Share screen", "Share a screen or window", "false", "lucide-screen-share"],
      ["Leave call", "Leave call", null, "lucide-phone-off"],
    ]);
    expect(control("Leave call").className).toBe("icon danger");
  });

  it("turn into their other state after each press, and deafened the microphone waits for undeafen", async () => {
    await showCommunity();
    await join();
    const press = async (name: string, next: string) => {
      fireEvent.click(control(name));
      await waitFor(() => expect(control(next).disabled).toBe(false));
    };
    await press("Camera", "Camera");
    expect([control("Camera").title, control("Camera").getAttribute("aria-pressed")]).toEqual(["Turn off camera", "true"]);
    await press("Share screen", "Share screen");
    expect(control("Share screen").title).toBe("Stop screen sharing");
    expect(control("Share screen").querySelector("svg")!.classList[1]).toBe("lucide-screen-share-off");

    await press("Deafen", "Undeafen");
    const microphone = control("Unmute");
    expect([microphone.title, microphone.disabled, microphone.getAttribute("aria-pressed")]).toEqual([
      "Undeafen to use your microphone",
      true,
      "true",
    ]);
    expect(control("Undeafen").getAttribute("aria-pressed")).toBe("true");
    expect(portraits()[0]).toBe("alice · Deafened · Camera on · Sharing screen");
    await press("Undeafen", "Mute");
    expect(room().localParticipant.calls).toEqual([
      "microphone true",
      "camera true",
      "screen true with audio",
      "microphone false",
      "microphone true",
    ]);
  });

  it("a refresh follows a control that worked, not one that failed, whose text shows in the view", async () => {
    await showCommunity();
    await join();
    await waitFor(() => expect(service.sent("GET /state")).toHaveLength(2));
    room().localParticipant.camera.fail(new Error("Could not start video source"));
    fireEvent.click(voiceRow("Lounge"));
    fireEvent.click(control("Camera"));
    await waitFor(() =>
      expect(document.querySelector(".voice-error[role=alert] span")?.textContent).toBe("Could not start video source"),
    );
    expect(service.sent("GET /state")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss call message" }));
    expect(document.querySelector(".voice-error")).toBeNull();

    fireEvent.click(control("Mute"));
    await waitFor(() => expect(service.sent("GET /state")).toHaveLength(3));
  });

  it("collapsed, a control's failure shows in the workspace's notice bar instead", async () => {
    await showCommunity();
    await join();
    room().localParticipant.screen.fail(new Error("Permission denied"));
    fireEvent.click(control("Share screen"));
    const alert = await screen.findByRole("alert");
    expect(alert.className).toBe("notice");
    expect(document.querySelector(".voice-error")).toBeNull();
  });
});

describe("expanding and collapsing", () => {
  it("Escape collapses the expanded view, which closes 440 ms later and gives the focus back", async () => {
    await showCommunity();
    await join();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(tray().getByRole("button", { name: "Expand call", hidden: true }));
    expect(dock()!.open).toBe(true);

    const cancel = new Event("cancel", { cancelable: true });
    act(() => void dock()!.dispatchEvent(cancel));
    expect(cancel.defaultPrevented).toBe(true);
    expect(dock()!.dataset.expanded).toBe("false");
    act(() => vi.advanceTimersByTime(439));
    expect(dock()!.open).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(dock()!.open).toBe(false);
    expect(document.activeElement).toBe(tray().getByRole("button", { name: "Expand call", hidden: true }));
  });

  it("Escape on the collapsed tray does nothing", async () => {
    await showCommunity();
    await join();
    const cancel = new Event("cancel", { cancelable: true });
    act(() => void dock()!.dispatchEvent(cancel));
    expect(cancel.defaultPrevented).toBe(true);
    expect(dock()!.dataset).toMatchObject({ open: "true", expanded: "false" });
  });

  it("expanding again during the collapse keeps the view open", async () => {
    await showCommunity();
    await join();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const expand = () => tray().getByRole("button", { name: /(Expand|Collapse) call/, hidden: true });
    fireEvent.click(expand());
    fireEvent.click(expand());
    act(() => vi.advanceTimersByTime(300));
    fireEvent.click(expand());
    act(() => vi.advanceTimersByTime(1000));
    expect(dock()!.open).toBe(true);
    expect(dock()!.dataset.expanded).toBe("true");
  });

  it("leaving collapses the view, tells the service, and the dock fades out over 450 ms", async () => {
    await showCommunity();
    await join();
    fireEvent.click(voiceRow("Lounge"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    fireEvent.click(tray().getByRole("button", { name: "Leave call", hidden: true }));
    await act(async () => {
      for (let turn = 0; turn < 10; turn++) await new Promise((resolve) => setImmediate(resolve));
    });
    expect(service.sent("POST /voice").map((request) => JSON.parse(request.bodyText!))).toContainEqual({ action: "leave" });
    expect(dock()!.dataset).toMatchObject({ open: "false", expanded: "false" });
    expect(dock()!.hasAttribute("inert")).toBe(true);
    act(() => vi.advanceTimersByTime(440));
    expect(dock()!.open).toBe(false);
    act(() => vi.advanceTimersByTime(10));
    expect(dock()).toBeNull();
  });

  it("with reduced motion the modal closes and the dock goes at once", async () => {
    reducedMotion(true);
    await showCommunity();
    await join();
    fireEvent.click(voiceRow("Lounge"));
    expect(dock()!.open).toBe(true);
    fireEvent.click(tray().getByRole("button", { name: "Collapse call", hidden: true }));
    expect(dock()!.open).toBe(false);
    await roomChange((room) => room.dropByServer());
    expect(dock()).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe(
      "You were disconnected from the voice channel. Join again to reconnect.",
    );
  });

  it("a new call within the fade keeps the dock and shows the new channel", async () => {
    await showCommunity();
    await join("Lounge");
    const first = dock();
    service.hold("POST /voice/token");
    fireEvent.click(voiceRow("Studio"));
    await waitFor(() => expect(dock()!.dataset.open).toBe("false"));
    expect(document.querySelector(".voice-portraits")!.getAttribute("aria-label")).toBe("Participants in Lounge");
    service.release("POST /voice/token", 0, { url: "wss://media.test", token: "t2" });
    await waitFor(() => expect(dock()!.dataset.open).toBe("true"));
    expect(dock()).toBe(first);
    expect(document.querySelector(".voice-portraits")!.getAttribute("aria-label")).toBe("Participants in Studio");
  });

  it("the call's channel leaving the workspace collapses and fades the view, but its audio plays on", async () => {
    await showCommunity();
    await join();
    await roomChange((room) => room.addRemote("u-bob"));
    fireEvent.click(voiceRow("Lounge"));
    await waitFor(() => expect(dock()!.open).toBe(true));

    service.state.communities[0].channels = channels.filter((channel) => channel.id !== "v1");
    fireEvent.click(tray().getByRole("button", { name: "Mute", hidden: true }));
    await waitFor(() => expect(dock()!.dataset.open).toBe("false"));
    expect(dock()!.dataset.expanded).toBe("false");
    expect(document.querySelectorAll("audio")).toHaveLength(1);
  });
});

describe("who is shown and heard", () => {
  it("tiles only the community's members who are in the room; a stranger is only heard", async () => {
    await showCommunity();
    await join();
    await roomChange((room) => {
      room.addRemote("u-carol");
      room.addRemote("u-stranger");
    });
    expect(portraits()).toEqual(["alice · In call", "carol · In call"]);
    expect(screen.getByText("Community c1 · 2 in call")).toBeTruthy();
    expect(document.querySelectorAll("audio")).toHaveLength(2);
  });

  it("takes the others' deafened state from the service and the rest from the room", async () => {
    const state = {
      communities: [
        {
          ...community("c1", "u-alice", channels),
          members: [
            { id: "u-alice", username: "alice", online: true },
            { id: "u-bob", username: "bob", online: true, call: { channelId: "v1", deafened: true, muted: true } },
            { id: "u-carol", username: "carol", online: true, call: { channelId: "v1", deafened: false, muted: true } },
          ],
        },
      ],
    };
    await showCommunity(state);
    await join();
    await roomChange((room) => {
      room.addRemote("u-bob", []);
      room.addRemote("u-carol", [Track.Source.Microphone]).isSpeaking = true;
      room.emit("activeSpeakersChanged");
    });
    expect(portraits()).toEqual(["alice · In call", "bob · Deafened", "carol · Speaking"]);
    expect(document.querySelectorAll(".call-portrait.speaking")).toHaveLength(1);
  });

  it("mirrors only one's own camera, and shows screens unmirrored while they are shared", async () => {
    await showCommunity();
    await join();
    fireEvent.click(tray().getByRole("button", { name: "Camera", hidden: true }));
    await waitFor(() => expect(document.querySelectorAll(".voice-camera video")).toHaveLength(1));
    await roomChange((room) => room.addRemote("u-bob", [Track.Source.Microphone, Track.Source.Camera, Track.Source.ScreenShare]));

    const tiles = Array.from(document.querySelectorAll(".voice-person")).map((tile) => [
      tile.className,
      tile.querySelector("video")?.className,
    ]);
    expect(tiles).toEqual([
      ["voice-person has-camera", "media-video mirrored"],
      ["voice-person has-camera", "media-video"],
    ]);
    const screens = Array.from(document.querySelectorAll(".screen-tile")).map((tile) => [
      tile.querySelector("header")!.textContent,
      tile.querySelector("video")!.className,
    ]);
    expect(screens).toEqual([["bob · Screen", "media-video"]]);
    expect(document.querySelector(".screen-stage")!.hasAttribute("inert")).toBe(true);

    await roomChange((room) => {
      const bob = room.remoteParticipants.get("u-bob")!;
      bob.setSource(Track.Source.ScreenShare, false);
      room.emit("trackUnpublished");
    });
    expect(document.querySelector(".screen-stage")).toBeNull();
  });

  it("deafened, every remote audio element is muted at volume 0, also after the call audio starts", async () => {
    await showCommunity();
    await join();
    await roomChange((room) => {
      room.addRemote("u-bob");
      room.addRemote("u-carol");
      room.canPlaybackAudio = false;
      room.emit("audioPlaybackChanged");
    });
    const volumes = () =>
      Array.from(room().remoteParticipants.values()).map((participant) => {
        const track = participant.getTrackPublication(Track.Source.Microphone)!.track!;
        return [track.volume, (track.attached[0] as HTMLAudioElement).muted];
      });
    expect(volumes()).toEqual([[1, false], [1, false]]);

    fireEvent.click(tray().getByRole("button", { name: "Deafen", hidden: true }));
    await waitFor(() => expect(volumes()).toEqual([[0, true], [0, true]]));
    fireEvent.click(screen.getByRole("button", { name: "Enable call audio", hidden: true }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Enable call audio", hidden: true })).toBeNull());
    expect(volumes()).toEqual([[0, true], [0, true]]);

    fireEvent.click(tray().getByRole("button", { name: "Undeafen", hidden: true }));
    await waitFor(() => expect(volumes()).toEqual([[1, false], [1, false]]));
  });

  it("a refused call audio start shows its text and keeps the button", async () => {
    await showCommunity();
    await join();
    await roomChange((room) => {
      room.canPlaybackAudio = false;
      room.audioGate.fail(new DOMException("play() failed because the user didn't interact", "NotAllowedError"));
      room.emit("audioPlaybackChanged");
    });
    fireEvent.click(screen.getByRole("button", { name: "Enable call audio", hidden: true }));
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe("play() failed because the user didn't interact"),
    );
    expect(screen.getByRole("button", { name: "Enable call audio", hidden: true })).toBeTruthy();
  });

  it("the heading reads RECONNECTING while the room reconnects", async () => {
    await showCommunity();
    await join();
    expect(document.querySelector(".voice-heading .eyebrow")!.textContent).toBe("LIVE CALL");
    await roomChange((room) => {
      room.state = "reconnecting" as FakeRoom["state"];
      room.emit("connectionStateChanged");
    });
    expect(document.querySelector(".voice-heading .eyebrow")!.textContent).toBe("RECONNECTING");
  });
});

describe("portraits", () => {
  const call = { channelId: "v1", deafened: false, muted: false, camera: false, sharing: false, speaking: false };
  it.each([
    [{}, "ann · In call", null],
    [{ muted: true }, "ann · Muted", "lucide-mic-off"],
    [{ muted: true, deafened: true }, "ann · Deafened", "lucide-headphone-off"],
    [{ speaking: true, camera: true }, "ann · Speaking · Camera on", null],
    [{ sharing: true }, "ann · In call · Sharing screen", null],
  ])("%o reads %s", (state, label, badge) => {
    render(<CallPortrait member={{ id: "u-ann", username: "ann", call: { ...call, ...state } }} />);
    const portrait = screen.getByRole("img");
    expect([portrait.getAttribute("aria-label"), portrait.title]).toEqual([label, label]);
    expect(portrait.querySelector(".portrait-status svg")?.classList[1] ?? null).toBe(badge);
  });
});

describe("media elements", () => {
  it("a video re-attaches only when its track changes", () => {
    const first = new FakeTrack("video", "a");
    const second = new FakeTrack("video", "b");
    const view = render(<VideoTrackView track={first} />);
    const video = document.querySelector("video")!;
    view.rerender(<VideoTrackView track={first} mirror />);
    expect(first.attached).toEqual([video]);
    view.rerender(<VideoTrackView track={second} />);
    expect([first.attached, second.attached]).toEqual([[], [video]]);
    expect(video.muted).toBe(true);
    view.unmount();
    expect(second.attached).toEqual([]);
  });

  it("remote audio follows its muted flag with the element and the track's volume", () => {
    const track = new FakeTrack("audio", "a");
    const view = render(<RemoteAudio track={track} muted />);
    const audio = document.querySelector("audio")!;
    expect([audio.muted, track.volume, track.attached]).toEqual([true, 0, [audio]]);
    view.rerender(<RemoteAudio track={track} muted={false} />);
    expect([audio.muted, track.volume, track.attached]).toEqual([false, 1, [audio]]);
  });
});
