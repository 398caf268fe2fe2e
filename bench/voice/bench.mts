// Call benchmark in Debian's chromium against the development service and its
// media server, inside the loopback-only network namespace. Prints:
// - the packed script's size, plain and Brotli-compressed, against its budget;
// - the time from pressing a voice row to one's own portrait shown (median of 10);
// - the time from pressing a voice row to the first remote audio decoded (median of 10);
// - one render of the expanded view with 6 participants, 3 of them with cameras;
// - the renderer's memory before and during that call of 6, in chromium and, with the
//   desktop program as one of the 6, in the program.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";
import { brotliCompressSync, constants } from "node:zlib";
import type { Browser, Page } from "playwright-core";
import {
  assertPrivateNetwork,
  buildInterface,
  callBrowserArgs,
  chromiumPath,
  repoRoot,
  serveFolder,
  signInThroughPage,
  startDevService,
} from "../../tests/e2e/lib/index.ts";
import { median, processMemory, rendererProcesses } from "../conversation/harness.mts";
import { programServicePort, signInProgram, startProgram } from "./program.mts";
import { selected } from "../../tests/e2e/desktop/devtools.ts";

// The browser server (which tells the browser's process) comes from the end-to-end package's playwright-core.
const { chromium } = createRequire(join(repoRoot, "tests/e2e/package.json"))("playwright-core") as typeof import("playwright-core");

const build = process.argv[2];
if (!build) throw new Error("usage: bench.mts BUILD_DIR");
process.env.ORVEX_BUILD_DIR = build;

const SCRIPT_BUDGET = 221_295;
const RUNS = 10;
const PEOPLE = ["ann", "ben", "cat", "dan", "eve", "fay"];
const PASSWORD = "voice-bench-pass-1";

const ms = (value: number) => value.toFixed(1) + " ms";
const range = (values: number[]) => `${ms(median(values))} (min ${ms(Math.min(...values))}, max ${ms(Math.max(...values))})`;
const mib = (bytes: number) => (bytes / 1048576).toFixed(1) + " MiB";

function scriptSizes(folder: string) {
  const assets = join(folder, "assets");
  const script = readdirSync(assets).find((name) => name.endsWith(".js"))!;
  const plain = readFileSync(join(assets, script));
  const compressed = brotliCompressSync(plain, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: plain.length },
  });
  return { name: script, plain: plain.length, brotli: compressed.length };
}

// Page-side instruments, installed before the interface loads: keeps the page's
// peer connections for their statistics, and times presses until something shows.
// Plain script text, so that the runner's compiler adds no helpers to it.
const instrument = String.raw`(() => {
  const connections = [];
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(...args) {
      super(...args);
      connections.push(this);
    }
  };
  const nextPaint = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  window.bench = {
    // Presses an element; resolves with the times from the press until the
    // selector matches (the DOM is updated) and until the frame after it was painted.
    async pressUntil(target, ready) {
      let shown = 0;
      const done = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (!document.querySelector(ready)) return;
          shown = performance.now();
          observer.disconnect();
          resolve();
        });
        observer.observe(document.body, { subtree: true, childList: true, attributes: true });
      });
      const pressed = performance.now();
      document.querySelector(target).click();
      await done;
      await nextPaint();
      return { shown: shown - pressed, painted: performance.now() - pressed };
    },
    // Presses a voice row; resolves with the time until audio from another
    // participant has been decoded.
    async pressUntilRemoteAudio(target) {
      const before = connections.length;
      const pressed = performance.now();
      document.querySelector(target).click();
      for (;;) {
        for (const connection of connections.slice(before)) {
          const report = await connection.getStats();
          let decoded = false;
          report.forEach((entry) => {
            if (entry.type === "inbound-rtp" && entry.kind === "audio" && (entry.totalSamplesReceived || 0) > 0) decoded = true;
          });
          if (decoded) return performance.now() - pressed;
        }
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    },
  };
})();`;

async function person(browser: Browser, url: string, name: string): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  const page = await context.newPage();
  await page.addInitScript({ content: instrument });
  await page.goto(url);
  await signInThroughPage(page, name, PASSWORD);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
  await page.getByRole("button", { name: "Bench", exact: true }).click();
  return page;
}

const rowSelector = (name: string) => `.side-content button.row[title][data-bench="${name}"]`;

// Voice rows carry no name of their own; mark them so the page can press them itself.
async function markRows(page: Page) {
  await page.evaluate(() => {
    for (const row of document.querySelectorAll<HTMLElement>(".side-content button.row[title]")) {
      row.dataset.bench = row.textContent!.trim();
    }
  });
}

async function joinCall(page: Page, channel: string) {
  await markRows(page);
  await page.locator(rowSelector(channel)).click();
  await page.locator(".voice-tray button[aria-label='Leave call']").waitFor();
  await page.locator(rowSelector(channel) + ":not([disabled])").waitFor();
}

async function leave(page: Page) {
  await page.locator(".voice-tray button[aria-label='Leave call']").click();
  await page.locator("dialog.voice-dock").waitFor({ state: "detached" });
  await page.locator(".side-content button.row[title]:not([disabled])").first().waitFor();
}

// The renderer processes that appeared while a person's page opened: the page's
// own renderer among them is the largest one.
async function pageRenderer(pids: number[]): Promise<number> {
  const memories = await Promise.all(pids.map((pid) => processMemory(pid).catch(() => ({ rss: 0, pss: 0 }))));
  return Math.max(...memories.map((memory) => memory.pss));
}

async function heap(page: Page) {
  const session = await page.context().newCDPSession(page);
  await session.send("Performance.enable");
  const { metrics } = await session.send("Performance.getMetrics");
  await session.detach();
  return metrics.find((metric) => metric.name === "JSHeapUsedSize")!.value;
}

async function main() {
  await assertPrivateNetwork();
  const work = join(build, "bench-voice");
  mkdirSync(work, { recursive: true });
  const fixture = join(work, "fixture.json");
  writeFileSync(
    fixture,
    JSON.stringify({
      accounts: PEOPLE.map((username) => ({ username })),
      communities: [
        {
          name: "Bench",
          owner: PEOPLE[0],
          members: PEOPLE.slice(1),
          channels: [
            { name: "general", kind: "TEXT" },
            { name: "Lounge", kind: "VOICE" },
            { name: "Studio", kind: "VOICE" },
          ],
        },
      ],
    }),
  );

  // The program talks to the address it was built for; inside this namespace that port is free.
  const programPort = programServicePort(build);
  const service = await startDevService({ fixture, port: programPort ?? 0 });
  let server: Awaited<ReturnType<typeof chromium.launchServer>> | undefined;
  let browser: Browser | undefined;
  let site: Awaited<ReturnType<typeof serveFolder>> | undefined;
  try {
    const folder = await buildInterface(service.url, "bench-voice");
    const sizes = scriptSizes(folder);
    site = await serveFolder(folder);
    server = await chromium.launchServer({ executablePath: chromiumPath(), headless: true, args: callBrowserArgs });
    browser = await chromium.connect(server.wsEndpoint());
    const browserPid = server.process().pid!;

    const pages: Page[] = [];
    const renderers: number[][] = [];
    for (const name of PEOPLE) {
      const before = new Set(rendererProcesses(browserPid));
      pages.push(await person(browser, site.url + "/", name));
      renderers.push(rendererProcesses(browserPid).filter((pid) => !before.has(pid)));
    }
    const [me, other] = pages;
    const idle = await Promise.all(renderers.map(pageRenderer));

    // Own portrait: one person alone, pressing the row again and again.
    const ownPortrait: number[] = [];
    const ownPainted: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      await markRows(me);
      const time = await me.evaluate(
        ([target]) => (window as any).bench.pressUntil(target, ".voice-portraits .call-portrait"),
        [rowSelector("Studio")],
      );
      ownPortrait.push(time.shown);
      ownPainted.push(time.painted);
      await me.locator(".voice-tray button[aria-label='Leave call']").waitFor();
      await leave(me);
    }

    // First remote audio: another person already talks in the channel.
    await joinCall(other, "Lounge");
    const firstAudio: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      await markRows(me);
      firstAudio.push(await me.evaluate(([target]) => (window as any).bench.pressUntilRemoteAudio(target), [rowSelector("Lounge")]));
      await me.locator(".voice-tray button[aria-label='Leave call']").waitFor();
      await leave(me);
    }

    // A call of 6, cameras on for 3 of them.
    for (const page of pages) if (page !== other) await joinCall(page, "Lounge");
    for (const page of pages.slice(0, 3)) {
      await page.locator(".voice-tray button[aria-label='Camera']").click();
      await page.locator(".voice-tray button[aria-label='Camera'][aria-pressed='true']").waitFor();
    }
    await me.waitForFunction(() => document.querySelectorAll(".voice-portraits .voice-person").length === 6 && document.querySelectorAll(".voice-person.has-camera").length === 3, null, { timeout: 60_000 });
    const renders: number[] = [];
    const renderPainted: number[] = [];
    for (let run = 0; run < 20; run++) {
      const time = await me.evaluate(() => (window as any).bench.pressUntil(".voice-expand", "dialog.voice-dock[data-expanded='true']"));
      renders.push(time.shown);
      renderPainted.push(time.painted);
      await me.evaluate(() => (window as any).bench.pressUntil(".voice-expand", "dialog.voice-dock[data-expanded='false']"));
      await me.waitForTimeout(500);
    }
    await me.locator(".voice-expand").click();
    await me.waitForTimeout(5_000);
    const during = await Promise.all(renderers.map(pageRenderer));
    const heapUsed = await heap(me);

    // The program takes the first person's place: the same call of 6, expanded, its own camera on.
    const programLines: string[] = [];
    if (programPort === undefined) {
      programLines.push("  the desktop program: not measured (no orvex-hub built for a loopback http address)");
    } else {
      await me.context().close();
      const program = await startProgram(build);
      try {
        const page = program.page;
        await signInProgram(page, PEOPLE[0], PASSWORD, "Bench");
        await new Promise((resolve) => setTimeout(resolve, 3_000));
        const programIdle = await program.rendererMemory();
        await page.click(selected(".side-content button.row", "Lounge"));
        await page.waitFor(`document.querySelectorAll(".voice-portraits .voice-person").length === 6`, 60_000);
        // The controls stay disabled until the join's own action is over.
        await page.waitFor(`document.querySelector('.voice-tray button[aria-label="Camera"]')?.disabled === false`);
        await page.click(selected('.voice-tray button[aria-label="Camera"]'));
        await page.click(selected(".voice-expand"));
        await page.waitFor(
          `document.querySelectorAll(".voice-person.has-camera").length === 3 &&
           [...document.querySelectorAll(".voice-camera video")].every((video) => video.videoWidth > 0)`,
          60_000,
        );
        await new Promise((resolve) => setTimeout(resolve, 5_000));
        const programDuring = await program.rendererMemory();
        await page.send("Performance.enable");
        const { metrics } = await page.send<{ metrics: { name: string; value: number }[] }>("Performance.getMetrics");
        const programHeap = metrics.find((metric) => metric.name === "JSHeapUsedSize")?.value ?? 0;
        programLines.push(`  desktop program (Qt WebEngine) renderer memory (proportional set size) signed in, before any call: ${mib(programIdle)}`);
        programLines.push(`  desktop program renderer memory during the call of 6, expanded with 3 cameras shown and its own camera sent: ${mib(programDuring)}; JS heap ${mib(programHeap)}`);
      } finally {
        await program.stop();
      }
    }

    console.log(`voice benchmark: chromium ${browser.version()}, ${PEOPLE.length} people, 1200 × 800, loopback media server`);
    console.log(`  packed script ${sizes.name}: ${sizes.plain} bytes plain, ${sizes.brotli} bytes Brotli (quality 11); budget ${SCRIPT_BUDGET} Brotli: ${sizes.brotli <= SCRIPT_BUDGET ? "within" : "OVER"}`);
    console.log(`  voice row pressed to own portrait in the DOM (median of ${RUNS}): ${range(ownPortrait)}`);
    console.log(`  voice row pressed to own portrait painted (median of ${RUNS}): ${range(ownPainted)}`);
    console.log(`  voice row pressed to first remote audio decoded (median of ${RUNS}): ${range(firstAudio)}`);
    console.log(`  one render of the expanded view, 6 participants, 3 cameras, press to DOM updated (median of 20): ${range(renders)}`);
    console.log(`  the same, press to the next painted frame (median of 20): ${range(renderPainted)}`);
    console.log(`  page renderer memory (proportional set size) signed in, before any call: ${mib(idle[0])} (median of the 6 people ${mib(median(idle))})`);
    console.log(`  page renderer memory during the call of 6, expanded with 3 cameras shown and its own camera sent: ${mib(during[0])}; JS heap ${mib(heapUsed)}`);
    console.log(`  the 6 people's page renderers during the call (3 sending a camera): median ${mib(median(during))}, max ${mib(Math.max(...during))}`);
    for (const line of programLines) console.log(line);
    if (sizes.brotli > SCRIPT_BUDGET) process.exitCode = 1;
  } finally {
    await browser?.close();
    await server?.close();
    await site?.close();
    await service.stop();
  }
}

main().catch((failure) => {
  console.error("voice benchmark failed:", failure instanceof Error ? failure.stack : failure);
  process.exit(1);
});
