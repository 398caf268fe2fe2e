// Calls in the interface: people in their own chromium contexts with the fake
// camera and beeping microphone join voice channels through the sidebar, against
// the development service and its media server, inside the loopback-only
// network namespace.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Locator, Page } from "playwright-core";
import {
  adminSession,
  apiSignIn,
  assertPrivateNetwork,
  buildDir,
  callBrowserArgs,
  eventually,
  screenshot,
  serviceRequest,
  signInThroughPage,
  startStack,
  type Stack,
} from "../lib/index.ts";

const PASSWORD = "voice-e2e-pass-1";

const fixture = {
  accounts: [{ username: "ada" }, { username: "bob" }, { username: "cyd" }, { username: "dee" }],
  communities: [
    {
      name: "Crew",
      owner: "ada",
      members: ["bob", "cyd", "dee"],
      channels: [
        { name: "general", kind: "TEXT" },
        { name: "Lounge", kind: "VOICE" },
        { name: "Studio", kind: "VOICE" },
      ],
    },
  ],
};

// What a page sent to "/voice", in order.
function recordVoiceReports(page: Page): unknown[] {
  const bodies: unknown[] = [];
  page.on("request", (request) => {
    if (request.method() === "POST" && new URL(request.url()).pathname === "/voice") bodies.push(request.postDataJSON());
  });
  return bodies;
}

const row = (page: Page, name: string) => page.locator(".side-content").getByRole("button", { name, exact: true });
const dock = (page: Page) => page.locator("dialog.voice-dock");
const control = (page: Page, name: string) => page.locator(".voice-tray").getByRole("button", { name, exact: true });
const portraitLabels = (page: Page) =>
  page.locator(".voice-portraits .call-portrait").evaluateAll((portraits) => portraits.map((p) => p.getAttribute("aria-label")));
const remoteAudio = (page: Page) =>
  page.evaluate(() =>
    Array.from(document.querySelectorAll<HTMLAudioElement>(".shell > div[hidden] audio")).map((audio) => ({
      muted: audio.muted,
      volume: audio.volume,
    })),
  );

// Whether a video element is showing frames that keep coming.
async function playing(video: Locator): Promise<boolean> {
  const sample = () => video.evaluate((element: HTMLVideoElement) => ({ time: element.currentTime, width: element.videoWidth, ready: element.readyState }));
  const first = await sample();
  await new Promise((resolve) => setTimeout(resolve, 400));
  const second = await sample();
  return second.ready >= 2 && second.width > 0 && second.time > first.time;
}

async function joinFromSidebar(page: Page, channel: string) {
  await row(page, channel).click();
  await page.locator(".voice-tray").getByRole("button", { name: "Leave call" }).waitFor();
  await eventually(`${channel} row enabled`, () => row(page, channel).isEnabled());
}

describe("calls in the interface", () => {
  let stack: Stack;
  let ada: Page;
  let bob: Page;
  let cyd: Page;
  let adaReports: unknown[];
  let ids: Record<string, string>;
  let studio: unknown;

  async function person(name: string, options: { reducedMotion?: "reduce" } = {}): Promise<Page> {
    const context = await stack.browser.newContext({ viewport: { width: 1200, height: 800 }, ...options });
    const page = await context.newPage();
    await page.goto(stack.app.url + "/");
    await signInThroughPage(page, name, PASSWORD);
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    await page.getByRole("button", { name: "Crew", exact: true }).click();
    return page;
  }

  before(async () => {
    await assertPrivateNetwork();
    const folder = join(buildDir(), "e2e-voice");
    mkdirSync(folder, { recursive: true });
    const fixtureFile = join(folder, "fixture.json");
    writeFileSync(fixtureFile, JSON.stringify(fixture));
    stack = await startStack({ fixture: fixtureFile, buildName: "voice", browserArgs: callBrowserArgs });
    ada = await person("ada");
    adaReports = recordVoiceReports(ada);
    bob = await person("bob");
    const admin = await adminSession(stack.service.url);
    const { answer } = await serviceRequest<{ users: { id: string; username: string }[] }>(stack.service.url, "/admin/state", admin.token);
    ids = Object.fromEntries(answer.users.map((user) => [user.username, String(user.id)]));
    const own = await apiSignIn(stack.service.url, "ada", PASSWORD);
    const state = await serviceRequest<{ communities: { channels: { id: unknown; name: string }[] }[] }>(stack.service.url, "/state", own.token);
    studio = state.answer.communities[0].channels.find((channel) => channel.name === "Studio")!.id;
  });

  after(async () => {
    await stack?.stop();
  });

  it("both join one voice channel, see each other's portrait in the tray, and read 2 in call when expanded", async () => {
    await ada.evaluate(() => {
      // Samples the tray as soon as it is inserted: it must be animating in from its closed look.
      const seen: { opacity: string; transitions: number }[] = [];
      (window as unknown as { trayStart: typeof seen }).trayStart = seen;
      const observer = new MutationObserver(() => {
        const tray = document.querySelector(".voice-tray");
        if (!tray) return;
        observer.disconnect();
        seen.push({ opacity: getComputedStyle(tray).opacity, transitions: tray.getAnimations().length });
      });
      observer.observe(document.body, { subtree: true, childList: true });
    });
    await joinFromSidebar(ada, "Lounge");
    await eventually("ada's own portrait", async () => ((await portraitLabels(ada)).length === 1 ? true : null));
    const start = await ada.evaluate(() => (window as unknown as { trayStart: { opacity: string; transitions: number }[] }).trayStart);
    assert.equal(start.length, 1);
    assert.ok(Number(start[0].opacity) < 1 && start[0].transitions > 0, JSON.stringify(start));

    await joinFromSidebar(bob, "Lounge");
    for (const page of [ada, bob]) {
      await eventually("two portraits", async () => ((await portraitLabels(page)).length === 2 ? true : null));
      const labels = await portraitLabels(page);
      assert.match(labels[0]!, /^ada · /);
      assert.match(labels[1]!, /^bob · /);
    }
    assert.equal(await row(ada, "Lounge").getAttribute("title"), "Open call");
    assert.deepEqual(await dock(ada).evaluate((element) => [element.dataset.open, element.dataset.expanded]), ["true", "false"]);
    await ada.waitForTimeout(600);
    await screenshot(ada, "voice-tray");

    await row(ada, "Lounge").click();
    await eventually("the modal call view", () => dock(ada).evaluate((element: HTMLDialogElement) => element.matches(":modal") || null));
    assert.equal(await ada.locator(".voice-heading p").textContent(), "Crew · 2 in call");
    assert.equal(await ada.locator(".voice-heading .eyebrow").textContent(), "LIVE CALL");
    assert.equal(await ada.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Collapse call");

    // Escape collapses the view and never closes the call.
    await ada.keyboard.press("Escape");
    await eventually("collapsed", () => dock(ada).evaluate((element: HTMLDialogElement) => (!element.open ? true : null)));
    assert.deepEqual(await dock(ada).evaluate((element) => [element.dataset.open, element.dataset.expanded]), ["true", "false"]);
    assert.equal(await ada.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Expand call");
  });

  it("a mute reaches the other person's portrait as Muted", async () => {
    await control(bob, "Mute").click();
    await eventually("bob muted for ada", async () => (await portraitLabels(ada))[1] === "bob · Muted" || null);
    assert.equal(await ada.locator(".voice-person").nth(1).locator(".portrait-status").count(), 1);
    await control(bob, "Unmute").click();
    await eventually("bob unmuted for ada", async () => (await portraitLabels(ada))[1] !== "bob · Muted" || null);
  });

  it("the beeping fake microphone lights speaking", async () => {
    await eventually("bob speaking for ada", () => ada.locator(".voice-person").nth(1).locator(".call-portrait.speaking").count().then((n) => n === 1 || null));
    await eventually("ada speaking for herself", () => ada.locator(".voice-person").nth(0).locator(".call-portrait.speaking").count().then((n) => n === 1 || null));
  });

  it("a camera gives the other person a tile with a playing video, mirrored only for its owner", async () => {
    await control(bob, "Camera").click();
    await row(ada, "Lounge").click();
    const bobTile = ada.locator(".voice-person").nth(1);
    await eventually("bob's camera tile", async () => ((await bobTile.getAttribute("class")) === "voice-person has-camera" ? true : null));
    const video = bobTile.locator("video");
    assert.equal(await video.getAttribute("class"), "media-video");
    await eventually("bob's video playing for ada", () => playing(video).then((yes) => yes || null));
    assert.equal(await bob.locator(".voice-person").nth(1).locator("video").getAttribute("class"), "media-video mirrored");
  });

  it("a screen share shows a Screen tile; the expanded view with two cameras and a screen", async () => {
    await control(bob, "Share screen").click();
    const tile = ada.locator(".screen-tile");
    await tile.waitFor();
    assert.equal(await tile.locator("header").textContent(), "bob · Screen");
    assert.equal(await tile.locator("video").getAttribute("class"), "media-video");
    // The stage lays out as many columns as fit; a lone share takes one of them, not the whole width.
    await ada.waitForTimeout(500);
    const layout = await ada.locator(".screen-stage").evaluate((stage) => ({
      columns: getComputedStyle(stage).gridTemplateColumns.split(" ").map(parseFloat),
      tile: stage.querySelector(".screen-tile")!.getBoundingClientRect().width,
    }));
    assert.ok(layout.columns.length >= 2, JSON.stringify(layout));
    assert.ok(layout.columns.every((width) => Math.abs(width - layout.tile) < 1), JSON.stringify(layout));
    await control(ada, "Camera").click();
    await eventually("ada's own camera", () => ada.locator(".voice-person").nth(0).locator("video.mirrored").count().then((n) => n === 1 || null));
    await eventually("both cameras playing", async () => (await playing(ada.locator(".voice-camera video").nth(0))) && (await playing(ada.locator(".voice-camera video").nth(1))) || null);
    await ada.waitForTimeout(800);
    await screenshot(ada, "voice-expanded-two-cameras-screen");
  });

  it("deafening mutes every remote audio element at volume 0, and undeafening restores them", async () => {
    await eventually("bob's audio in ada's mixer", async () => ((await remoteAudio(ada)).length >= 1 ? true : null));
    await control(ada, "Deafen").click();
    await eventually("all silent", async () => {
      const audio = await remoteAudio(ada);
      return audio.length >= 1 && audio.every((element) => element.muted && element.volume === 0) ? true : null;
    });
    assert.equal(await control(ada, "Unmute").isDisabled(), true);
    assert.equal(await control(ada, "Unmute").getAttribute("title"), "Undeafen to use your microphone");
    await control(ada, "Undeafen").click();
    await eventually("all audible", async () => {
      const audio = await remoteAudio(ada);
      return audio.length >= 1 && audio.every((element) => !element.muted && element.volume === 1) ? true : null;
    });
  });

  it("joining another channel ends the first call without a leave", async () => {
    const before = adaReports.length;
    await control(ada, "Collapse call").click();
    await joinFromSidebar(ada, "Studio");
    await eventually("ada alone in Studio", async () => {
      const labels = await portraitLabels(ada);
      return labels.length === 1 && labels[0]!.startsWith("ada · ") ? true : null;
    });
    await eventually("bob alone in Lounge", async () => ((await portraitLabels(bob)).length === 1 ? true : null));
    await eventually("the Studio report", () =>
      Promise.resolve(adaReports.slice(before).some((body) => JSON.stringify(body) === JSON.stringify({ action: "sync", channelId: studio, deafened: false })) || null),
    );
    assert.ok(!adaReports.some((body) => (body as { action: string }).action === "leave"), JSON.stringify(adaReports));
  });

  it("leaving collapses the view and sends the leave", async () => {
    await row(ada, "Studio").click();
    await eventually("expanded", () => dock(ada).evaluate((element: HTMLDialogElement) => element.open || null));
    await control(ada, "Leave call").click();
    await eventually("the leave report", () => Promise.resolve(adaReports.some((body) => JSON.stringify(body) === '{"action":"leave"}') || null));
    await dock(ada).waitFor({ state: "detached" });
    assert.equal(await row(ada, "Studio").getAttribute("title"), "Join voice channel");
  });

  it("a removal by the service ends the call with the disconnected notice", async () => {
    cyd = await person("cyd");
    await joinFromSidebar(cyd, "Lounge");
    const admin = await adminSession(stack.service.url);
    const state = await serviceRequest<{ communities: { id: string; name: string }[] }>(stack.service.url, "/admin/state", admin.token);
    const crew = state.answer.communities.find((community) => community.name === "Crew")!;
    const { status } = await serviceRequest(stack.service.url, "/admin/communities/manage", admin.token, { action: "remove-member", id: crew.id, userId: ids.cyd });
    assert.equal(status, 200);
    await cyd.getByRole("alert").filter({ hasText: "You were disconnected from the voice channel. Join again to reconnect." }).waitFor();
    await dock(cyd).waitFor({ state: "detached" });
  });

  it("with reduced motion the dock goes at once when the call ends", async () => {
    const dee = await person("dee", { reducedMotion: "reduce" });
    await joinFromSidebar(dee, "Lounge");
    await dee.evaluate(() => {
      // Whether the dock's closing look and its removal come in one batch of changes.
      const batches: string[][] = [];
      (window as unknown as { dockBatches: string[][] }).dockBatches = batches;
      new MutationObserver((records) => {
        const kinds = records.flatMap((record) => {
          if (record.type === "attributes" && (record.target as Element).matches?.("dialog.voice-dock") && record.attributeName === "data-open") return ["closed look"];
          if (record.type === "childList" && Array.from(record.removedNodes).some((node) => (node as Element).matches?.("dialog.voice-dock"))) return ["removed"];
          return [];
        });
        if (kinds.length) batches.push(kinds);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-open"] });
    });
    await control(dee, "Leave call").click();
    await dock(dee).waitFor({ state: "detached" });
    const batches = await dee.evaluate(() => (window as unknown as { dockBatches: string[][] }).dockBatches);
    assert.deepEqual(batches, [["closed look", "removed"]]);
    await dee.context().close();
  });
});

// Calls whose room ends while a capture opens, with every capture slowed by 2 s in the page,
// as a permission prompt or a slow device does; and one person in two windows.
const SLOW_CAPTURE_MS = 2000;
const DISCONNECTED = "You were disconnected from the voice channel. Join again to reconnect.";

const endsFixture = {
  accounts: [{ username: "eve" }, { username: "fay" }],
  communities: [
    {
      name: "Hall",
      owner: "eve",
      members: ["fay"],
      channels: [
        { name: "notes", kind: "TEXT" },
        { name: "Booth", kind: "VOICE" },
        { name: "Den", kind: "VOICE" },
        { name: "Nook", kind: "VOICE" },
        { name: "Loft", kind: "VOICE" },
      ],
    },
  ],
};

interface Captures {
  requested: number;
  arrived: number;
  live: string[];
}

// Every capture the page asks for waits before it opens; the page keeps what it opened.
function slowCaptures(delayMs: number) {
  const opened: MediaStreamTrack[] = [];
  const record = { requested: 0, arrived: 0 };
  const devices = navigator.mediaDevices;
  for (const name of ["getUserMedia", "getDisplayMedia"] as const) {
    const open = devices[name].bind(devices) as (constraints?: MediaStreamConstraints) => Promise<MediaStream>;
    devices[name] = async (constraints?: MediaStreamConstraints) => {
      record.requested += 1;
      await new Promise((resolve) => setTimeout(resolve, delayMs));
      const stream = await open(constraints);
      opened.push(...stream.getTracks());
      record.arrived += 1;
      return stream;
    };
  }
  (window as unknown as { captures: () => Captures }).captures = () => ({
    ...record,
    live: opened.filter((track) => track.readyState === "live").map((track) => track.kind),
  });
}

const captures = (page: Page) => page.evaluate(() => (window as unknown as { captures: () => Captures }).captures());

describe("calls that end while a capture opens", () => {
  let stack: Stack;
  let admin: string;
  let channels: Record<string, string>;
  const alert = (page: Page) => page.getByRole("alert");

  async function slowPerson(name: string, prepare?: (page: Page) => Promise<void>): Promise<Page> {
    const context = await stack.browser.newContext({ viewport: { width: 1200, height: 800 } });
    await context.addInitScript(slowCaptures, SLOW_CAPTURE_MS);
    const page = await context.newPage();
    await page.goto(stack.app.url + "/");
    await prepare?.(page);
    await signInThroughPage(page, name, PASSWORD);
    await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    await page.getByRole("button", { name: "Hall", exact: true }).click();
    return page;
  }

  async function deleteChannel(name: string) {
    const { status } = await serviceRequest(stack.service.url, "/admin/channels/manage", admin, { id: channels[name], action: "delete" });
    assert.equal(status, 200);
  }

  // Once the capture asked for has arrived, nothing of it stays live.
  async function noCaptureLeft(page: Page, what: string) {
    await eventually(`${what}: the capture arrived`, async () => {
      const seen = await captures(page);
      return seen.arrived === seen.requested && seen.arrived > 0 ? true : null;
    }, 10_000);
    await eventually(`${what}: no capture live`, async () => ((await captures(page)).live.length === 0 ? true : null), 3000);
  }

  before(async () => {
    await assertPrivateNetwork();
    const folder = join(buildDir(), "e2e-voice-ends");
    mkdirSync(folder, { recursive: true });
    const fixtureFile = join(folder, "fixture.json");
    writeFileSync(fixtureFile, JSON.stringify(endsFixture));
    stack = await startStack({ fixture: fixtureFile, buildName: "voice-ends", browserArgs: callBrowserArgs });
    admin = (await adminSession(stack.service.url)).token;
    const own = await apiSignIn(stack.service.url, "eve", PASSWORD);
    const state = await serviceRequest<{ communities: { channels: { id: string; name: string }[] }[] }>(stack.service.url, "/state", own.token);
    channels = Object.fromEntries(state.answer.communities[0].channels.map((channel) => [channel.name, channel.id]));
  });

  after(async () => {
    await stack?.stop();
  });

  it("the channel deleted while the join opens the microphone: the microphone stops, the rows are usable, the notice stays", async () => {
    const eve = await slowPerson("eve");
    await row(eve, "Booth").click();
    await eventually("the microphone asked for", async () => ((await captures(eve)).requested === 1 ? true : null));
    assert.equal(await row(eve, "Den").isDisabled(), true, "busy while the join runs");
    await deleteChannel("Booth");
    await alert(eve).filter({ hasText: DISCONNECTED }).waitFor();
    // The join ends with its room, not with the library's publication time-out some 15 s on.
    await eventually("the voice rows usable", () => row(eve, "Den").isEnabled().then((yes) => yes || null), 3000);
    await noCaptureLeft(eve, "eve's microphone");
    await eve.waitForTimeout(1000);
    assert.equal(await alert(eve).textContent(), DISCONNECTED);
    assert.equal(await dock(eve).count(), 0);
    await eve.context().close();
  });

  it("signing out while the join opens the microphone leaves no microphone live on the sign-in screen", async () => {
    const eve = await slowPerson("eve");
    await row(eve, "Den").click();
    await eventually("the microphone asked for", async () => ((await captures(eve)).requested === 1 ? true : null));
    await eve.getByRole("button", { name: "Sign out", exact: true }).click();
    await eve.getByLabel("Username").waitFor();
    await noCaptureLeft(eve, "eve's microphone after signing out");
    await eve.context().close();
  });

  it("the channel deleted while a screen is being chosen: the screen and its audio stop, and the library's text never shows", async () => {
    const eve = await slowPerson("eve");
    await joinFromSidebar(eve, "Nook");
    await eventually("the microphone open", async () => ((await captures(eve)).live.length === 1 ? true : null), 10_000);
    await control(eve, "Share screen").click();
    await eventually("the screen asked for", async () => ((await captures(eve)).requested === 2 ? true : null));
    await deleteChannel("Nook");
    await alert(eve).filter({ hasText: DISCONNECTED }).waitFor();
    await eventually("the voice rows usable", () => row(eve, "Loft").isEnabled().then((yes) => yes || null), 3000);
    await noCaptureLeft(eve, "eve's screen");
    await eve.waitForTimeout(1000);
    assert.equal(await alert(eve).textContent(), DISCONNECTED);
    await eve.context().close();
  });

  it("one person in two windows: the first is told and stops, the second stays in the call", async () => {
    const first = await slowPerson("fay");
    const second = await slowPerson("fay");
    await joinFromSidebar(first, "Den");
    await joinFromSidebar(second, "Den");
    await alert(first).filter({ hasText: DISCONNECTED }).waitFor();
    await dock(first).waitFor({ state: "detached" });
    // No window comes back to replace the other.
    await second.waitForTimeout(4000);
    assert.equal(await control(second, "Leave call").count(), 1);
    assert.equal(await dock(first).count(), 0);
    assert.equal(await alert(second).filter({ hasText: DISCONNECTED }).count(), 0);
    const fay = await apiSignIn(stack.service.url, "fay", PASSWORD);
    const state = await serviceRequest<{ call: { channelId: string } | null }>(stack.service.url, "/state", fay.token);
    assert.equal(state.answer.call?.channelId, channels.Den);
    await first.context().close();
    await second.context().close();
  });

  it("a saved microphone that is gone: Unmute says the device could not be opened", async () => {
    const eve = await slowPerson("eve", (page) =>
      page.evaluate(() => localStorage.setItem("orvex-media-devices", JSON.stringify({ audioinput: "a-microphone-that-is-gone" }))),
    );
    await joinFromSidebar(eve, "Loft");
    await alert(eve).filter({ hasText: "Joined with your microphone off." }).waitFor({ timeout: 10_000 });
    await control(eve, "Unmute").click();
    await alert(eve).filter({ hasText: "The device could not be opened." }).waitFor({ timeout: 10_000 });
    assert.equal(await control(eve, "Unmute").count(), 1);
    await eve.context().close();
  });
});
