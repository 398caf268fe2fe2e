// The desktop program in a call with a browser: the real orvex-hub joins a voice channel from
// its sidebar, a person in Debian's chromium joins the same channel, and each hears the other.
// Read through the program's page (its DevTools socket), through the browser's page, and through
// what the development media server received and forwarded. Prints one "ok - ..." or
// "not ok - ..." line per check for run.sh to count.
//
//   call.ts <devtools port> <service url> <media server statistics url> <screenshot folder>
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { apiSignIn, buildInterface, callBrowserArgs, launchBrowser, serveFolder, signInThroughPage } from "../lib/index.ts";
import { check, report, setExitCode } from "./checks.ts";
import { PageSession, selected, signInThroughProgram } from "./devtools.ts";

const [portText, serviceUrl, statsUrl, shots] = process.argv.slice(2);
const port = Number(portText);
const CALLER = "desk-caller";
const PEER = "desk-peer";
const PASSWORD = "desk-call-e2e-password";
const COMMUNITY = "Desk Calls";
const CHANNEL = "Desk Lounge";

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Keeps the page's peer connections for their statistics; runs before the interface loads.
const keepConnections = `(() => {
  const Native = window.RTCPeerConnection;
  const kept = (window.__callConnections = []);
  window.RTCPeerConnection = class extends Native {
    constructor(...args) { super(...args); kept.push(this); }
  };
})();`;

// What the page decoded of remote audio, over all its peer connections.
const decodedAudio = `(async () => {
  let samples = 0, energy = 0, packets = 0;
  for (const connection of window.__callConnections || []) {
    (await connection.getStats()).forEach((entry) => {
      if (entry.type !== "inbound-rtp" || entry.kind !== "audio") return;
      samples += entry.totalSamplesReceived || 0;
      energy += entry.totalAudioEnergy || 0;
      packets += entry.packetsReceived || 0;
    });
  }
  return { samples, energy, packets };
})()`;

interface Decoded {
  samples: number;
  energy: number;
  packets: number;
}

// Polls until the page has decoded remote audio that is not silence.
async function hears(read: () => Promise<Decoded>): Promise<true | string> {
  let last: Decoded | undefined;
  for (let tries = 0; tries < 100; tries++) {
    last = await read();
    if (last.samples > 0 && last.energy > 0) return true;
    await sleep(200);
  }
  return `decoded ${JSON.stringify(last)}`;
}

const portraits = `document.querySelectorAll(".voice-portraits .call-portrait").length`;

async function programJoins(page: PageSession) {
  await check("the program joins a voice channel from its sidebar and shows its own portrait", async () => {
    await page.send("Page.enable");
    await page.send("Page.addScriptToEvaluateOnNewDocument", { source: keepConnections });
    await page.send("Page.reload", { ignoreCache: true });
    const signIn = `!!document.querySelector("form.auth input[name=username]")`;
    const workspace = `!!document.querySelector(".shell .sidebar")`;
    await page.waitFor(`(${workspace}) || (${signIn})`, 30_000);
    if (await page.evaluate<boolean>(workspace)) {
      await page.click(selected('button[aria-label="Sign out"]'));
    }
    await signInThroughProgram(page, CALLER, PASSWORD, 20_000);
    await page.click(selected(`.rail button[aria-label=${JSON.stringify(COMMUNITY)}]`));
    await page.click(selected(".side-content button.row", CHANNEL));
    await page.waitFor(`${portraits} === 1`, 20_000);
    return true;
  });
}

async function peerJoins(peer: Page) {
  await peer.addInitScript({ content: keepConnections });
  await peer.goto(await peerAddress());
  await signInThroughPage(peer, PEER, PASSWORD);
  await peer.getByRole("button", { name: COMMUNITY, exact: true }).click();
  await peer.locator(".side-content button.row", { hasText: CHANNEL }).click();
}

let peerFiles: Awaited<ReturnType<typeof serveFolder>> | undefined;
async function peerAddress() {
  peerFiles = await serveFolder(await buildInterface(serviceUrl, "desktop-call-peer"));
  return peerFiles.url + "/";
}

interface TrackStats {
  identity: string;
  source: string;
  received: number;
  forwarded: number;
  subscribers: number;
}

async function microphoneStats(identity: string): Promise<TrackStats | undefined> {
  const stats = (await (await fetch(statsUrl)).json()) as TrackStats[];
  return stats.find((track) => track.identity === identity && track.source === "MICROPHONE");
}

async function main() {
  // Both first passwords are set here, so both pages sign in with the plain step.
  const callerSession = await apiSignIn(serviceUrl, CALLER, PASSWORD);
  const peerSession = await apiSignIn(serviceUrl, PEER, PASSWORD);
  const page = await PageSession.connect(port);
  const browser = await launchBrowser(callBrowserArgs);
  try {
    await page.waitFor(`!!document.querySelector("#root *")`, 30_000);
    await programJoins(page);
    const peer = await (await browser.newContext()).newPage();
    await check("a person in a browser joins the same channel and both portraits show in the program", async () => {
      await peerJoins(peer);
      await page.waitFor(`${portraits} === 2`, 20_000);
      await peer.waitForFunction((count) => document.querySelectorAll(".voice-portraits .call-portrait").length === count, 2);
      await sleep(600);
      const shot = await page.send<{ data: string }>("Page.captureScreenshot", { format: "png" });
      writeFileSync(join(shots, "program-call-tray.png"), Buffer.from(shot.data, "base64"));
      return true;
    });
    await check("the program decodes the browser's microphone", () => hears(() => page.evaluate<Decoded>(decodedAudio)));
    await check("the browser decodes the program's microphone", () => hears(() => peer.evaluate(decodedAudio) as Promise<Decoded>));
    for (const [who, identity] of [["program", callerSession.user.id], ["browser", peerSession.user.id]] as const) {
      await check(`the media server received the ${who}'s microphone and forwarded it to the other`, async () => {
        const first = await microphoneStats(identity);
        await sleep(1000);
        const later = await microphoneStats(identity);
        if (!first || !later) return "no microphone track is published";
        const flowing = later.received > first.received && later.forwarded > first.forwarded && later.subscribers === 1;
        return flowing || JSON.stringify({ first, later });
      });
    }
    await check("the browser's camera arrives in the program's collapsed dock as its smallest layer", async () => {
      await peer.locator('.voice-tray button[aria-label="Camera"]').click();
      // The dock's portraits are a few pixels tall: the media client asks for the smallest layer.
      const width = `document.querySelector(".voice-person.has-camera .voice-camera video")?.videoWidth ?? 0`;
      // Its first frames may come before the client has said the size it shows.
      await page.waitFor(`${width} === 320`, 20_000);
      const widths: number[] = [];
      for (let sample = 0; sample < 5; sample++) {
        await sleep(500);
        widths.push(await page.evaluate<number>(width));
      }
      return widths.every((shown) => shown === 320) || `the program decoded the camera at widths ${widths.join(", ")}`;
    });
    await check("leaving in the program ends its call", async () => {
      await page.click(selected('.voice-tray button[aria-label="Leave call"]'));
      await page.waitFor(`!document.querySelector("dialog.voice-dock")`, 10_000);
      await peer.waitForFunction(() => document.querySelectorAll(".voice-portraits .call-portrait").length === 1);
      return true;
    });
    await check("the call left no info message of the media library in the page's console", async () => {
      // Runtime.enable replays what the engine keeps of the console: an info message would stay
      // there, with its arguments, for the rest of the day.
      const kept: { type: string; text: string }[] = [];
      page.on("Runtime.consoleAPICalled", (params) => {
        const { type, args } = params as { type: string; args: { value?: unknown; description?: string }[] };
        kept.push({ type, text: args.map((arg) => String(arg.value ?? arg.description ?? "")).join(" ") });
      });
      await page.send("Runtime.enable");
      await page.send("Runtime.disable");
      page.on("Runtime.consoleAPICalled", undefined);
      if (kept.length === 0) return "the engine replayed no console message of the call at all";
      const quiet = kept.filter(({ type }) => type === "info" || type === "log" || type === "debug");
      return quiet.length === 0 || `the console keeps ${quiet.length} of them, such as ${quiet.slice(0, 3).map(({ text }) => JSON.stringify(text.slice(0, 60))).join(", ")}`;
    });
  } finally {
    await browser.close();
    await peerFiles?.close();
    page.close();
  }
  setExitCode();
}

main().catch((error) => {
  report("the call checks run", false, error instanceof Error ? error.message : String(error));
  process.exitCode = 1;
});
