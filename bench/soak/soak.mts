// A long session in the program itself. orvex-hub (under its own Xvfb, driven through its
// page's DevTools socket) and three people in Debian's chromium sit in one voice call, three
// cameras on and the program's microphone on; one of the three posts in the text channel the
// program has open every second, the program's person types a post every 10 s, and every
// 5 minutes a screen share starts and stops and the program's settings open and close.
// Every 30 s it samples the program's and the service's memory, the live connection's
// reconnects and the page's errors; at the end it reads the whole conversation back in the
// program and checks what it must.
//
// Usage (through run.sh, inside the loopback-only namespace): tsx soak.mts BUILD_DIR
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import {
  apiSignIn,
  assertPrivateNetwork,
  buildInterface,
  callBrowserArgs,
  launchBrowser,
  repoRoot,
  serveFolder,
  serviceRequest,
  signInThroughPage,
  startGroup,
  type ServiceSession,
  type Started,
} from "../../tests/e2e/lib/index.ts";
import { PageSession, selected } from "../../tests/e2e/desktop/devtools.ts";
import { readBack } from "../../tests/e2e/desktop/history.ts";
import { processMemory } from "../conversation/harness.mts";
import { programServicePort, startProgram, type Program } from "../voice/program.mts";
import { FROM_MS, spread, startLevel, verdictOf, windowGrowth, type Sample } from "./figures.mts";

const build = process.argv[2];
if (!build) throw new Error("usage: soak.mts BUILD_DIR");
process.env.ORVEX_BUILD_DIR = build;

const MINUTES = Number(process.env.SOAK_MINUTES ?? 30);
if (!(MINUTES >= 6)) throw new Error("SOAK_MINUTES must be a number of at least 6 (the memory checks start at minute 5)");
const SAMPLE_MS = 30_000;
const OTHERS_POST_MS = 1_000;
const OWN_POST_MS = 10_000;
const ROUND_MS = 5 * 60_000;
const SHARE_MS = 20_000;
const SERVICE_INSPECTOR_PORT = 9229;

const ME = "pia";
const OTHERS = ["ann", "ben", "cat"];
const POSTER = "ann";
const SHARER = "ben";
const PASSWORD = "soak-pass-1234";
const COMMUNITY = "Soak";
const TEXT = "general";
const VOICE = "Lounge";
// History the program finds when it opens the channel, more than one page of it.
const SEEDED = 120;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const mib = (bytes: number) => (bytes / 1048576).toFixed(1);
const clock = (ms: number) => `${String(Math.floor(ms / 60_000)).padStart(2, "0")}:${String(Math.floor((ms % 60_000) / 1000)).padStart(2, "0")}`;

// Put into the program's page before the interface loads: its errors, its live sockets
// and its peer connections (for what the call receives).
const instrument = String.raw`(() => {
  const soak = (window.__soak = { errors: [], liveSockets: 0, liveCloses: 0, connections: [] });
  addEventListener("error", (event) => soak.errors.push(String(event.message) + " at " + event.filename + ":" + event.lineno));
  addEventListener("unhandledrejection", (event) => {
    const reason = event.reason;
    soak.errors.push("unhandled rejection: " + String((reason && reason.stack) || reason));
  });
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      if (/\/live$/.test(String(args[0]))) {
        soak.liveSockets += 1;
        this.addEventListener("close", () => (soak.liveCloses += 1));
      }
    }
  };
  const NativeConnection = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends NativeConnection {
    constructor(...args) {
      super(...args);
      soak.connections = soak.connections.filter((connection) => connection.connectionState !== "closed");
      soak.connections.push(this);
    }
  };
})();`;

// What the program's peer connections received so far: audio samples, and video frames by track.
const received = `(async () => {
  let audio = 0;
  const frames = {};
  for (const connection of window.__soak.connections) {
    if (connection.connectionState === "closed") continue;
    (await connection.getStats()).forEach((entry) => {
      if (entry.type !== "inbound-rtp") return;
      if (entry.kind === "audio") audio += entry.totalSamplesReceived || 0;
      if (entry.kind === "video") frames[entry.trackIdentifier || entry.id] = entry.framesDecoded || 0;
    });
  }
  return { audio, frames };
})()`;

interface Person {
  name: string;
  session: ServiceSession;
  page: Page;
}

// The development service with its media server, started straight from node so that its
// inspector gives the service's own JS heap.
async function startService(fixture: string, port: number): Promise<{ url: string; started: Started; inspector: PageSession }> {
  const started = startGroup(
    "node",
    [`--inspect=127.0.0.1:${SERVICE_INSPECTOR_PORT}`, "--import", "tsx", "src/main.ts", "--host", "127.0.0.1", "--port", String(port), "--fixture", fixture],
    { cwd: join(repoRoot, "devservice"), env: { ...process.env, NO_COLOR: "1" } },
  );
  for (const end = Date.now() + 60_000; Date.now() < end; await sleep(100)) {
    const ready = /Orvex development service listening on (http:\/\/[^\s;]+)/.exec(started.output());
    if (ready) {
      const inspector = await PageSession.connect(SERVICE_INSPECTOR_PORT, { urlPrefix: "", type: "node" });
      return { url: ready[1], started, inspector };
    }
    if (started.child.exitCode !== null) break;
  }
  await started.stop();
  throw new Error("the development service did not start:\n" + started.output());
}

async function serviceHeap(inspector: PageSession): Promise<number> {
  await inspector.send("HeapProfiler.collectGarbage");
  const usage = await inspector.send<{ usedSize: number }>("Runtime.getHeapUsage");
  return usage.usedSize;
}

// Every post of the channel as one person reads it through the service, oldest first.
async function servicePosts(url: string, token: string, channelId: string): Promise<{ id: number; author: { username: string }; body?: string }[]> {
  const posts: { id: number; author: { username: string }; body?: string }[] = [];
  let after = 0;
  for (;;) {
    const query = new URLSearchParams({ type: "text", target: channelId, after: String(after) });
    const { status, answer } = await serviceRequest<{ posts: typeof posts; hasMore: boolean }>(url, "/messages?" + query, token);
    if (status !== 200) throw new Error(`reading the channel failed with ${status}`);
    posts.push(...answer.posts);
    if (!answer.hasMore || answer.posts.length === 0) return posts;
    after = answer.posts[answer.posts.length - 1].id;
  }
}

async function joinAsOther(browser: Browser, site: string, name: string, session: ServiceSession): Promise<Person> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.goto(site);
  await signInThroughPage(page, name, PASSWORD);
  await page.getByRole("button", { name: COMMUNITY, exact: true }).click();
  await page.locator(".side-content").getByRole("button", { name: VOICE, exact: true }).click();
  const camera = page.locator(".voice-tray").getByRole("button", { name: "Camera", exact: true });
  await page.locator(".voice-tray button[aria-label='Camera']:not([disabled])").waitFor({ timeout: 30_000 });
  await camera.click();
  await page.locator(".voice-tray button[aria-label='Camera'][aria-pressed='true']").waitFor({ timeout: 30_000 });
  return { name, session, page };
}

async function joinAsProgram(program: Program) {
  const page = program.page;
  await page.send("Page.enable");
  await page.send("Page.addScriptToEvaluateOnNewDocument", { source: instrument });
  await page.send("Page.reload", { ignoreCache: true });
  await page.waitFor(`!!window.__soak && !!document.querySelector("form.auth input[name=username]")`, 60_000);
  await page.focus(selected("form.auth input[name=username]"));
  await page.type(ME);
  await page.press("Enter");
  await page.waitFor(`!!document.querySelector("form.auth input[type=password]")`);
  await page.focus(selected("form.auth input[type=password]"));
  await page.type(PASSWORD);
  await page.click(selected("form.auth button[type=submit]"));
  await page.waitFor(`!!document.querySelector(".shell .sidebar")`, 30_000);
  await page.click(selected(`.rail button[aria-label=${JSON.stringify(COMMUNITY)}]`));
  await page.click(selected(".side-content button.row", TEXT));
  await page.waitFor(`document.querySelectorAll(".messages > article.message").length > 0`, 30_000);
  await page.click(selected(".side-content button.row[title]", VOICE));
  await page.waitFor(`document.querySelectorAll(".voice-portraits .voice-person").length === 4`, 60_000);
  await page.waitFor(`document.querySelectorAll(".voice-person.has-camera").length === 3`, 60_000);
}

// Types one post into the program's composer and sends it with Enter.
async function typePost(page: PageSession, text: string) {
  const composer = `document.querySelector("form.composer textarea[aria-label=Message]")`;
  await page.focus(composer);
  await page.type(text);
  await page.press("Enter");
  await page.waitFor(`${composer}.value === ""`, 10_000);
}

async function settingsRound(page: PageSession) {
  await page.click(selected('footer.account button[aria-label="Settings"]'));
  await page.waitFor(`!!document.querySelector("dialog.settings-workspace[open]")`, 10_000);
  await sleep(2_000);
  await page.click(selected("dialog.settings-workspace header button", "Back"));
  await page.waitFor(`!document.querySelector("dialog.settings-workspace")`, 10_000);
}

async function screenShare(person: Person, on: boolean) {
  const button = person.page.locator(".voice-tray").getByRole("button", { name: "Share screen", exact: true });
  await button.click();
  await person.page.locator(`.voice-tray button[aria-label='Share screen'][aria-pressed='${on}']`).waitFor({ timeout: 30_000 });
}

async function sample(at: number, program: Program, service: { started: Started; inspector: PageSession }): Promise<Sample> {
  const page = program.page;
  await page.send("HeapProfiler.collectGarbage");
  await page.send("Performance.enable");
  const { metrics } = await page.send<{ metrics: { name: string; value: number }[] }>("Performance.getMetrics");
  const counters = await page.evaluate<{ nodes: number; liveSockets: number; errors: number }>(
    `({ nodes: document.getElementsByTagName("*").length, liveSockets: window.__soak.liveSockets, errors: window.__soak.errors.length })`,
  );
  return {
    at,
    mainRss: (await processMemory(program.pid)).rss,
    rendererPss: await program.rendererMemory(),
    heap: metrics.find((metric) => metric.name === "JSHeapUsedSize")?.value ?? 0,
    nodes: counters.nodes,
    serviceRss: (await processMemory(service.started.child.pid!)).rss,
    serviceHeap: await serviceHeap(service.inspector),
    reconnects: Math.max(0, counters.liveSockets - 1),
    errors: counters.errors,
  };
}

function table(samples: Sample[]): string[] {
  const header = ["time", "main RSS", "renderer PSS", "JS heap", "DOM nodes", "service RSS", "service heap", "reconnects", "page errors"];
  const rows = samples.map((s) => [clock(s.at), mib(s.mainRss), mib(s.rendererPss), mib(s.heap), String(s.nodes), mib(s.serviceRss), mib(s.serviceHeap), String(s.reconnects), String(s.errors)]);
  const widths = header.map((title, column) => Math.max(title.length, ...rows.map((row) => row[column].length)));
  const line = (cells: string[]) => "  " + cells.map((cell, column) => cell.padStart(widths[column])).join("  ");
  return [line(header), line(widths.map((width) => "-".repeat(width))), ...rows.map(line), "  (memory in MiB; JS heaps after a full collection)"];
}

function csv(samples: Sample[]): string {
  const lines = ["seconds,main_rss_bytes,renderer_pss_bytes,js_heap_bytes,dom_nodes,service_rss_bytes,service_heap_bytes,reconnects,page_errors"];
  for (const s of samples) lines.push([Math.round(s.at / 1000), s.mainRss, s.rendererPss, Math.round(s.heap), s.nodes, s.serviceRss, s.serviceHeap, s.reconnects, s.errors].join(","));
  return lines.join("\n") + "\n";
}

async function main() {
  await assertPrivateNetwork();
  const programPort = programServicePort(build);
  if (programPort === undefined) throw new Error("the soak needs an orvex-hub built for a loopback http address (the default http://127.0.0.1:3000)");
  const needed = ["Xvfb", "dbus-daemon", "gnome-keyring-daemon", "xdpyinfo"].filter((tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0);
  if (needed.length > 0) throw new Error("the soak needs " + needed.join(", "));

  const work = join(build, "soak");
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  const fixture = join(work, "fixture.json");
  const seeded = Array.from({ length: SEEDED }, (_, index) => `seed ${String(index + 1).padStart(3, "0")}`);
  writeFileSync(
    fixture,
    JSON.stringify({
      accounts: [ME, ...OTHERS].map((username) => ({ username })),
      communities: [{ name: COMMUNITY, owner: ME, members: OTHERS, channels: [{ name: TEXT, kind: "TEXT" }, { name: VOICE, kind: "VOICE" }] }],
      posts: seeded.map((body, index) => ({ community: COMMUNITY, channel: TEXT, author: OTHERS[index % OTHERS.length], body })),
    }),
  );

  const cleanups: (() => Promise<unknown>)[] = [];
  const failures: string[] = [];
  let failedLoop: unknown;
  try {
    const service = await startService(fixture, programPort);
    cleanups.push(service.started.stop, async () => service.inspector.close());
    const sessions: Record<string, ServiceSession> = {};
    for (const name of [ME, ...OTHERS]) sessions[name] = await apiSignIn(service.url, name, PASSWORD);
    const { answer: state } = await serviceRequest<{ communities: { name: string; channels: { id: string; name: string }[] }[] }>(service.url, "/state", sessions[POSTER].token);
    const channelId = String(state.communities.find((c) => c.name === COMMUNITY)!.channels.find((c) => c.name === TEXT)!.id);

    const site = await serveFolder(await buildInterface(service.url, "soak"));
    cleanups.push(site.close);
    const browser = await launchBrowser(callBrowserArgs);
    cleanups.push(() => browser.close());
    const others: Person[] = [];
    for (const name of OTHERS) others.push(await joinAsOther(browser, site.url + "/", name, sessions[name]));

    const program = await startProgram(build, join(work, "program"));
    cleanups.push(program.stop);
    await joinAsProgram(program);
    console.log(`soak: ${MINUTES} min, the program (${ME}) and ${OTHERS.join(", ")} in ${VOICE}, 3 cameras; started`);

    const start = Date.now();
    const end = start + MINUTES * 60_000;
    const posted: string[] = [];
    const typed: string[] = [];
    const samples: Sample[] = [];
    let running = true;
    const stopOnFailure = (what: string) => (failure: unknown) => {
      failedLoop ??= failure;
      failures.push(`${what}: ${failure instanceof Error ? failure.message : String(failure)}`);
      running = false;
    };
    // Waits until `at` (ms after the start) or until the run ends; says whether it is still on.
    const until = async (at: number) => {
      while (running && Date.now() < Math.min(start + at, end)) await sleep(Math.min(250, start + at - Date.now()));
      return running && Date.now() < end;
    };

    const othersPosts = (async () => {
      for (let n = 1; await until(n * OTHERS_POST_MS); n++) {
        const body = `${POSTER} ${String(n).padStart(5, "0")}`;
        const { status, answer } = await serviceRequest(service.url, "/messages", sessions[POSTER].token, { type: "text", target: channelId, body });
        if (status !== 200) throw new Error(`${POSTER}'s post ${n} was refused with ${status}: ${JSON.stringify(answer)}`);
        posted.push(body);
      }
    })().catch(stopOnFailure("the others' posts"));

    const programActions = (async () => {
      let nextRound = ROUND_MS / 2;
      for (let n = 1; await until(n * OWN_POST_MS); n++) {
        const body = `${ME} ${String(n).padStart(4, "0")}`;
        await typePost(program.page, body);
        typed.push(body);
        if (Date.now() - start >= nextRound) {
          nextRound += ROUND_MS;
          await settingsRound(program.page);
        }
      }
    })().catch(stopOnFailure("the program's posts and settings"));

    const shares = (async () => {
      const sharer = others.find((person) => person.name === SHARER)!;
      for (let round = 0; await until(ROUND_MS / 2 + round * ROUND_MS - 15_000); round++) {
        await screenShare(sharer, true);
        await program.page.waitFor(`!!document.querySelector(".screen-tile")`, 30_000).catch(() => {
          throw new Error("the program did not show the screen share");
        });
        await sleep(SHARE_MS);
        await screenShare(sharer, false);
        await program.page.waitFor(`!document.querySelector(".screen-tile")`, 30_000).catch(() => {
          throw new Error("the program kept showing the screen share after it ended");
        });
      }
    })().catch(stopOnFailure("the screen shares"));

    const sampling = (async () => {
      for (let at = 0; at <= MINUTES * 60_000; at += SAMPLE_MS) {
        while (running && Date.now() < start + at) await sleep(Math.min(250, start + at - Date.now()));
        if (!running) break;
        const taken = await sample(Date.now() - start, program, service);
        samples.push(taken);
        console.log(`  ${clock(taken.at)} renderer ${mib(taken.rendererPss)} MiB, heap ${mib(taken.heap)} MiB, ${taken.nodes} nodes, main ${mib(taken.mainRss)} MiB, service ${mib(taken.serviceRss)} MiB`);
      }
    })().catch(stopOnFailure("the samples"));

    await Promise.all([othersPosts, programActions, shares, sampling]);
    if (Date.now() < end) failures.push(`the run stopped early at ${clock(Date.now() - start)}`);
    // The last sample is the end; the checks of the conversation wait for the last refresh.
    await sleep(5_000);

    // No message lost or doubled, in the program and for the others.
    const shown = await program.page.evaluate<[number, string, string][]>(readBack);
    const expected = [...seeded, ...posted, ...typed];
    const counts = new Map<string, number>();
    for (const [, , text] of shown) counts.set(text, (counts.get(text) ?? 0) + 1);
    const lost = expected.filter((text) => !counts.has(text));
    const doubled = [...counts].filter(([, count]) => count > 1).map(([text]) => text);
    const strays = [...counts.keys()].filter((text) => !expected.includes(text));
    if (lost.length) failures.push(`${lost.length} posts are missing in the program, such as ${lost.slice(0, 5).join(", ")}`);
    if (doubled.length) failures.push(`${doubled.length} posts show more than once in the program, such as ${doubled.slice(0, 5).join(", ")}`);
    if (strays.length) failures.push(`the program shows posts nobody sent: ${strays.slice(0, 5).join(", ")}`);
    for (const person of others) {
      const theirs = (await servicePosts(service.url, person.session.token, channelId)).filter((post) => post.author.username === ME).map((post) => post.body);
      const missing = typed.filter((text) => !theirs.includes(text));
      if (missing.length || theirs.length !== typed.length) failures.push(`${person.name} has ${theirs.length} of the program's ${typed.length} posts (missing: ${missing.slice(0, 5).join(", ")})`);
    }
    const lastTyped = typed[typed.length - 1];
    if (lastTyped) {
      await others[0].page.locator(".side-content").getByRole("button", { name: TEXT, exact: true }).click();
      await others[0].page.locator("article.message p", { hasText: lastTyped }).waitFor({ timeout: 15_000 }).catch(() => failures.push(`${others[0].name}'s page does not show the program's last post`));
    }

    // Memory from minute 5 to the end.
    const from = samples.find((s) => s.at >= FROM_MS - 1000);
    const last = samples[samples.length - 1];
    const memory = from && last && last.at >= FROM_MS + 60_000 ? { from, last } : undefined;
    if (!memory) failures.push("too few samples for the memory checks");

    // A clean run: no errors, no reconnects, and the call whole with media arriving.
    const errors = await program.page.evaluate<string[]>("window.__soak.errors");
    const reconnects = last?.reconnects ?? 0;
    const call = await program.page.evaluate<{ people: number; cameras: number }>(
      `({ people: document.querySelectorAll(".voice-portraits .voice-person").length, cameras: document.querySelectorAll(".voice-person.has-camera").length })`,
    );
    const before = await program.page.evaluate<{ audio: number; frames: Record<string, number> }>(received);
    await sleep(3_000);
    const after = await program.page.evaluate<{ audio: number; frames: Record<string, number> }>(received);
    const camerasArriving = Object.keys(after.frames).filter((track) => after.frames[track] > (before.frames[track] ?? 0)).length;
    const audioArriving = after.audio > before.audio;

    const figures = memory
      ? {
          renderer: windowGrowth(samples, (s) => s.rendererPss, memory.last.at),
          heap: windowGrowth(samples, (s) => s.heap, memory.last.at),
          main: windowGrowth(samples, (s) => s.mainRss, memory.last.at),
          service: windowGrowth(samples, (s) => s.serviceRss, memory.last.at),
          nodes: spread(samples.filter((s) => s.at >= memory.from.at).map((s) => s.nodes), startLevel(samples, (s) => s.nodes)),
        }
      : undefined;

    console.log("");
    console.log(`soak: ${MINUTES} min, samples every ${SAMPLE_MS / 1000} s (CSV: ${join(work, "samples.csv")})`);
    for (const line of table(samples)) console.log(line);
    writeFileSync(join(work, "samples.csv"), csv(samples));
    console.log(`  posts: ${SEEDED} seeded, ${posted.length} by ${POSTER} (every ${OTHERS_POST_MS / 1000} s), ${typed.length} typed in the program (every ${OWN_POST_MS / 1000} s); read back in the program: ${shown.length}`);
    console.log(`  call at the end: ${call.people} people, ${call.cameras} cameras shown, audio arriving: ${audioArriving ? "yes" : "no"}, cameras arriving: ${camerasArriving}`);
    for (const error of errors.slice(0, 10)) console.log(`  page error: ${error}`);
    for (const failure of failures) console.log(`  did not hold: ${failure}`);

    const verdict = verdictOf({ minutes: MINUTES, figures, errors: errors.length, reconnects, people: call.people, cameras: Math.min(call.cameras, camerasArriving), audio: audioArriving, failures: failures.length });
    console.log(verdict.line);
    if (!verdict.held) process.exitCode = 1;
  } catch (failure) {
    console.error("soak failed:", failure instanceof Error ? failure.stack : failure);
    console.log(`soak: ${MINUTES} min: did not hold (the run itself failed)`);
    process.exitCode = 1;
  } finally {
    if (failedLoop) console.error("first failure in the run:", failedLoop instanceof Error ? failedLoop.stack : failedLoop);
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  }
}

await main();
process.exit(process.exitCode ?? 0);
