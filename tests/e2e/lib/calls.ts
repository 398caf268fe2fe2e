import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { browserArgs, chromiumPath } from "./browser.ts";
import { repoRoot } from "./paths.ts";

// Calls run only inside a private network namespace with nothing but loopback up; the
// browser then has to be allowed to use loopback addresses for WebRTC.
export const callBrowserArgs = [
  ...browserArgs,
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--allow-loopback-in-peer-connection",
  "--disable-features=WebRtcHideLocalIpsWithMdns",
  "--autoplay-policy=no-user-gesture-required",
  ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
];

// Refuses to go on outside a private namespace, so that no test packet can leave loopback.
export async function assertPrivateNetwork(): Promise<void> {
  const { networkInterfaces } = await import("node:os");
  const others = Object.keys(networkInterfaces()).filter((name) => name !== "lo");
  if (others.length > 0) {
    throw new Error(`calls must run in a private network namespace with only lo; found ${others.join(", ")}`);
  }
}

export function launchCallBrowser(): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: callBrowserArgs });
}

// The page's side of a call, over the media client's UMD build from the interface's own
// dependencies. Plain script text, so that the test runner's compiler adds nothing.
const harnessScript = String.raw`(() => {
  const LK = window.LivekitClient;
  const events = [];
  let room = null;
  const sourceName = (publication) => publication.source;
  const publicationOf = (identity, source) => {
    const participant = room && room.getParticipantByIdentity(identity);
    return participant ? participant.getTrackPublication(source) : undefined;
  };
  window.harness = {
    events,
    async join(url, token, options) {
      room = new LK.Room({
        adaptiveStream: false,
        dynacast: true,
        publishDefaults: { simulcast: true },
        videoCaptureDefaults: { resolution: { width: 1280, height: 720, frameRate: 24 } },
        ...(options || {}),
      });
      for (const name of ["ParticipantConnected", "ParticipantDisconnected", "TrackPublished", "TrackUnpublished",
        "TrackSubscribed", "TrackUnsubscribed", "TrackMuted", "TrackUnmuted", "ActiveSpeakersChanged",
        "Disconnected", "Reconnecting", "Reconnected", "SignalReconnecting", "ConnectionStateChanged"]) {
        room.on(LK.RoomEvent[name], (...args) => {
          const who = args.find((a) => a && typeof a === "object" && "identity" in a);
          events.push({ name, identity: who ? who.identity : undefined, at: performance.now(),
            detail: name === "Disconnected" || name === "ConnectionStateChanged" ? String(args[0]) : undefined });
        });
      }
      room.on(LK.RoomEvent.TrackSubscribed, (track) => {
        if (track.kind === "audio" || track.kind === "video") {
          const element = track.attach();
          element.muted = track.kind === "video";
          document.body.appendChild(element);
        }
      });
      const started = performance.now();
      await room.connect(url, token);
      return { sid: room.localParticipant.sid, identity: room.localParticipant.identity, ms: performance.now() - started };
    },
    state: () => (room ? room.state : "none"),
    async microphone(enabled) { await room.localParticipant.setMicrophoneEnabled(enabled); },
    async camera(enabled) { await room.localParticipant.setCameraEnabled(enabled); },
    async screen(enabled) { await room.localParticipant.setScreenShareEnabled(enabled, { audio: true }); },
    async unpublish(source) {
      const publication = room.localParticipant.getTrackPublication(source);
      if (publication && publication.track) await room.localParticipant.unpublishTrack(publication.track);
    },
    async leave() { if (room) await room.disconnect(); },
    dropSignal() { room.simulateScenario("signal-reconnect"); },
    remotes() {
      if (!room) return [];
      return [...room.remoteParticipants.values()].map((p) => ({
        identity: p.identity,
        sid: p.sid,
        speaking: p.isSpeaking,
        tracks: [...p.trackPublications.values()].map((t) => ({ source: sourceName(t), kind: t.kind, muted: t.isMuted, subscribed: t.isSubscribed })),
      }));
    },
    speakers: () => (room ? room.activeSpeakers.map((p) => p.identity) : []),
    // The kinds of the media sections that the server's offers have given this page to receive.
    subscriberSections() {
      const subscriber = room && room.engine.pcManager && room.engine.pcManager.subscriber;
      return subscriber ? subscriber.getTransceivers().map((t) => t.receiver.track.kind) : [];
    },
    // Asks the media server for a remote video at the size it would be shown at, or for none.
    showVideo(identity, source, size) {
      const publication = publicationOf(identity, source);
      if (!publication) return false;
      publication.setEnabled(size !== null);
      if (size) publication.setVideoDimensions(size);
      return true;
    },
    // What the browser decoded of one remote track: audio energy or video frames.
    async received(identity, source) {
      const publication = publicationOf(identity, source);
      const track = publication && publication.track;
      const receiver = track && track.receiver;
      if (!receiver) return null;
      const report = await receiver.getStats();
      let result = null;
      report.forEach((entry) => {
        if (entry.type === "inbound-rtp") {
          result = {
            packets: entry.packetsReceived || 0,
            audioEnergy: entry.totalAudioEnergy || 0,
            samples: entry.totalSamplesReceived || 0,
            framesDecoded: entry.framesDecoded || 0,
            width: entry.frameWidth || 0,
            height: entry.frameHeight || 0,
          };
        }
      });
      return result;
    },
  };
})();`;

export interface CallPageServer {
  url: string;
  close(): Promise<void>;
}

// Serves the call page and the media client on loopback.
export async function serveCallPage(): Promise<CallPageServer> {
  const client = await readFile(join(repoRoot, "ui", "node_modules", "livekit-client", "dist", "livekit-client.umd.js"));
  const page = `<!doctype html><html><head><meta charset="utf-8"><title>call</title></head><body>
<script src="/livekit-client.umd.js"></script><script src="/harness.js"></script></body></html>`;
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://x").pathname;
    if (path === "/") response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" }).end(page);
    else if (path === "/livekit-client.umd.js") response.writeHead(200, { "Content-Type": "text/javascript" }).end(client);
    else if (path === "/harness.js") response.writeHead(200, { "Content-Type": "text/javascript" }).end(harnessScript);
    else response.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

export interface Received {
  packets: number;
  audioEnergy: number;
  samples: number;
  framesDecoded: number;
  width: number;
  height: number;
}

export interface RemoteView {
  identity: string;
  sid: string;
  speaking: boolean;
  tracks: { source: string; kind: string; muted: boolean; subscribed: boolean }[];
}

// One person in a call: a browser context with the call page.
export class CallPage {
  private constructor(readonly page: Page) {}

  static async open(browser: Browser, pageUrl: string): Promise<CallPage> {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(pageUrl);
    await page.waitForFunction(() => "harness" in window);
    return new CallPage(page);
  }

  join(url: string, token: string, options?: Record<string, unknown>): Promise<{ sid: string; identity: string; ms: number }> {
    return this.page.evaluate(([u, t, o]) => (window as any).harness.join(u, t, o), [url, token, options] as const);
  }

  state(): Promise<string> {
    return this.page.evaluate(() => (window as any).harness.state());
  }

  microphone(enabled: boolean): Promise<void> {
    return this.page.evaluate((e) => (window as any).harness.microphone(e), enabled);
  }

  camera(enabled: boolean): Promise<void> {
    return this.page.evaluate((e) => (window as any).harness.camera(e), enabled);
  }

  screen(enabled: boolean): Promise<void> {
    return this.page.evaluate((e) => (window as any).harness.screen(e), enabled);
  }

  unpublish(source: string): Promise<void> {
    return this.page.evaluate((s) => (window as any).harness.unpublish(s), source);
  }

  leave(): Promise<void> {
    return this.page.evaluate(() => (window as any).harness.leave());
  }

  dropSignal(): Promise<void> {
    return this.page.evaluate(() => (window as any).harness.dropSignal());
  }

  remotes(): Promise<RemoteView[]> {
    return this.page.evaluate(() => (window as any).harness.remotes());
  }

  speakers(): Promise<string[]> {
    return this.page.evaluate(() => (window as any).harness.speakers());
  }

  showVideo(identity: string, source: string, size: { width: number; height: number } | null): Promise<boolean> {
    return this.page.evaluate(([i, s, z]) => (window as any).harness.showVideo(i, s, z), [identity, source, size] as const);
  }

  received(identity: string, source: string): Promise<Received | null> {
    return this.page.evaluate(([i, s]) => (window as any).harness.received(i, s), [identity, source] as const);
  }

  subscriberSections(): Promise<string[]> {
    return this.page.evaluate(() => (window as any).harness.subscriberSections());
  }

  events(): Promise<{ name: string; identity?: string; at: number; detail?: string }[]> {
    return this.page.evaluate(() => (window as any).harness.events);
  }

  close(): Promise<void> {
    return this.page.context().close();
  }
}

// Polls until the check answers a value that is not false, null or undefined.
export async function eventually<T>(what: string, check: () => Promise<T>, timeoutMs = 15_000): Promise<NonNullable<T>> {
  const deadline = Date.now() + timeoutMs;
  let last: T | undefined;
  while (Date.now() < deadline) {
    last = await check();
    if (last !== false && last !== null && last !== undefined) return last as NonNullable<T>;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`timed out waiting for ${what}; last seen: ${JSON.stringify(last)}`);
}
