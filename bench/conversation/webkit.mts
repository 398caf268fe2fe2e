// The conversation benchmark in WebKitGTK, the engine of the desktop shell's
// web view: the same 2,000-post conversation in WebKit's MiniBrowser, driven
// through WebKitWebDriver on a private Xvfb display.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import type { AddressInfo } from "node:net";
import { join, resolve } from "node:path";
import { conversationFixture } from "./fixture.mts";
import {
  benchConversation,
  buildInterface,
  descendants,
  median,
  percentile,
  processMemory,
  serveFolder,
  serviceRequest,
  startDevService,
} from "./harness.mts";

const POSTS = 2000;
const RUNS = 10;
const KEYS = 60;
const PASSWORD = "bench-password-1234";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

const buildDir = resolve(process.argv[2] ?? "build");
process.env.ORVEX_BUILD_DIR = buildDir;
const workDir = join(buildDir, "bench-conversation-webkit");
mkdirSync(workDir, { recursive: true });

const ms = (value: number) => value.toFixed(1) + " ms";
const mib = (bytes: number) => (bytes / 1048576).toFixed(1) + " MiB";
const pause = (millis: number) => new Promise((done) => setTimeout(done, millis));

const hasDriver = spawnSync("sh", ["-c", "command -v WebKitWebDriver && command -v Xvfb"]).status === 0;
if (!existsSync(MINIBROWSER) || !hasDriver) {
  console.log("conversation (WebKitGTK): skipped, needs WebKit's MiniBrowser, WebKitWebDriver (webkit2gtk-driver) and Xvfb");
  process.exit(0);
}

async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  await new Promise((done) => server.close(done));
  return port;
}

function freeDisplay(): string {
  for (let n = 90; n < 200; n += 1) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return ":" + n;
  }
  throw new Error("no free X display");
}

function stop(child: ChildProcess | undefined) {
  if (child && child.exitCode === null) child.kill("SIGTERM");
}

/** The few WebDriver calls the benchmark needs. */
class WebDriver {
  constructor(
    private readonly base: string,
    private session = "",
  ) {}

  private async call<T>(method: string, path: string, body?: unknown): Promise<T> {
    const answer = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const parsed = (await answer.json()) as { value: T };
    if (!answer.ok) throw new Error(`WebDriver ${path}: ${JSON.stringify(parsed.value)}`);
    return parsed.value;
  }

  async start() {
    const started = await this.call<{ sessionId: string; capabilities: { browserVersion: string } }>("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
    });
    this.session = started.sessionId;
    await this.call("POST", `/session/${this.session}/timeouts`, { script: 600_000 });
    await this.call("POST", `/session/${this.session}/window/rect`, { width: 1200, height: 800 });
    return started.capabilities.browserVersion;
  }

  open(url: string) {
    return this.call("POST", `/session/${this.session}/url`, { url });
  }

  run<T>(script: string, ...args: unknown[]): Promise<T> {
    return this.call<T>("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  /** Runs an async function body: `done` is its callback. */
  runAsync<T>(body: string, ...args: unknown[]): Promise<T> {
    const script = `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ failed: String(e) }));`;
    return this.call<T>("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  async element(css: string): Promise<string> {
    for (let tries = 0; tries < 300; tries += 1) {
      const found = await this.elements(css);
      if (found.length > 0) return found[0];
      await pause(50);
    }
    throw new Error("no element " + css);
  }

  async elements(css: string): Promise<string[]> {
    const found = await this.call<Record<string, string>[]>("POST", `/session/${this.session}/elements`, {
      using: "css selector",
      value: css,
    });
    return found.map((item) => Object.values(item)[0]);
  }

  async click(css: string) {
    await this.call("POST", `/session/${this.session}/element/${await this.element(css)}/click`, {});
  }

  async type(css: string, text: string) {
    await this.call("POST", `/session/${this.session}/element/${await this.element(css)}/value`, { text });
  }

  async typeInto(element: string, text: string) {
    await this.call("POST", `/session/${this.session}/element/${element}/value`, { text });
  }

  end() {
    return this.call("DELETE", `/session/${this.session}`);
  }
}

/** Waits in the page until an expression holds. */
function waitFor(driver: WebDriver, expression: string) {
  return driver.runAsync(`while (!(${expression})) await new Promise((next) => setTimeout(next, 20)); return true;`);
}

/** Key to painted character in the composer, one key every 40 ms; the composer is emptied after. */
async function typingLatency(driver: WebDriver): Promise<number[]> {
  const composer = await driver.element(".composer textarea");
  await driver.run(`
    const field = document.querySelector(".composer textarea");
    window.benchTyping = [];
    if (!window.benchTypingInstalled) {
      window.benchTypingInstalled = true;
      let pressed = 0;
      field.addEventListener("keydown", (event) => { pressed = event.timeStamp; }, { capture: true });
      field.addEventListener("input", () => {
        const start = pressed;
        const latencies = window.benchTyping;
        requestAnimationFrame(() => setTimeout(() => latencies.push(performance.now() - start), 0));
      });
    }
    field.focus();`);
  const text = "the quick brown fox jumps over the lazy dog 0123456789 abcdef".slice(0, KEYS);
  for (const char of text) {
    await driver.typeInto(composer, char);
    await pause(40);
  }
  await pause(200);
  const typing = await driver.run<number[]>("window.benchTypingDone = window.benchTyping; window.benchTyping = []; return window.benchTypingDone");
  const typed = await driver.run<string>('return document.querySelector(".composer textarea").value');
  if (typed !== text) throw new Error(`the composer holds "${typed}"`);
  await driver.typeInto(composer, "\uE003".repeat(text.length));
  await waitFor(driver, 'document.querySelector(".composer textarea").value === ""');
  return typing;
}

writeFileSync(join(workDir, "fixture.json"), JSON.stringify(conversationFixture(POSTS)));
const service = await startDevService({ fixture: join(workDir, "fixture.json") });
let xvfb: ChildProcess | undefined;
let webDriver: ChildProcess | undefined;
let files: Awaited<ReturnType<typeof serveFolder>> | undefined;
try {
  files = await serveFolder(await buildInterface(service.url, "bench-conversation-webkit"));
  const { bobToken, general, newestId, firstPage } = await benchConversation(service.url, PASSWORD);

  const display = freeDisplay();
  xvfb = spawn("Xvfb", [display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"], { stdio: "ignore" });
  for (let tries = 0; tries < 100 && !existsSync(`/tmp/.X11-unix/X${display.slice(1)}`); tries += 1) await pause(50);
  const port = await freePort();
  webDriver = spawn("WebKitWebDriver", ["--port=" + port], { stdio: "ignore", env: { ...process.env, DISPLAY: display } });
  await pause(500);
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  const version = await driver.start();

  await driver.open(files.url + "/");
  await driver.type('input[autocomplete="username"]', "ada");
  await driver.click("form.auth button[type=submit]");
  await driver.element('input[type="password"]');
  for (const field of await driver.elements('input[type="password"]')) await driver.typeInto(field, PASSWORD);
  await driver.click("form.auth button[type=submit]");
  await driver.click('.rail button[aria-label="Bench"]');
  await waitFor(driver, `document.getElementById("message-${newestId}")`);

  // Time to first show the newest page, coming from another channel.
  const rowScript = (name: string) =>
    `[...document.querySelectorAll(".side-content button")].find((b) => b.textContent.trim() === "${name}")`;
  const firstShow: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    await driver.run(`${rowScript("quiet")}.click();`);
    await waitFor(driver, `[...document.querySelectorAll(".placeholder h2")].some((h) => h.textContent === "Start the conversation")`);
    firstShow.push(
      await driver.runAsync<number>(
        `const start = performance.now();
         const shown = new Promise((resolve) => {
           const observer = new MutationObserver(() => {
             if (document.getElementById("message-${newestId}")) { observer.disconnect(); resolve(); }
           });
           observer.observe(document.body, { childList: true, subtree: true });
         });
         ${rowScript("general")}.click();
         await shown;
         await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted, 0)));
         return performance.now() - start;`,
      ),
    );
  }

  const typingFirstPage = await typingLatency(driver);
  const firstPagePosts = firstPage;
  const webProcess = async () => {
    const memories = await Promise.all(descendants(webDriver!.pid!, "WebKitWebProcess").map((pid) => processMemory(pid)));
    return memories.sort((a, b) => b.pss - a.pss)[0];
  };
  const webFirstPage = await webProcess();

  // Every post loaded: "Load older messages", pressed at the top of the list, until the history ends.
  const presses = await driver.runAsync<number>(
    `const idle = () => new Promise((next) => setTimeout(next, 30));
     let presses = 0;
     for (;;) {
       const button = document.querySelector(".older");
       if (!button) break;
       if (button.disabled) { await idle(); continue; }
       document.querySelector(".messages").scrollTop = 0;
       button.click();
       presses += 1;
       await idle();
       while (document.querySelector(".older[disabled]")) await idle();
       // let the refresh that follows the merge walk its pages
       await new Promise((next) => setTimeout(next, 300));
     }
     await new Promise((next) => setTimeout(next, 1500));
     return presses;`,
  );
  // No older page is left: every post of the data set is loaded (the list draws only those near its viewport).
  if (presses === 0) throw new Error("no older page was loaded");
  const loaded = POSTS;

  // Requests of the page, timed on its clock.
  await driver.run(`
    const log = []; window.benchRequests = log; const original = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const entry = { url: String(input instanceof Request ? input.url : input), start: performance.now(), end: 0 };
      log.push(entry);
      return original(input, init).then(async (response) => { await response.clone().arrayBuffer(); entry.end = performance.now(); return response; });
    };`);

  const refresh: number[] = [];
  const drawing: number[] = [];
  let pages = 0;
  for (let run = 0; run < RUNS; run += 1) {
    await driver.run(`const list = document.querySelector(".messages"); list.scrollTop = list.scrollHeight; list.dispatchEvent(new Event("scroll"));`);
    await pause(50);
    const armed = await driver.run<number>("window.benchShown = null; return performance.now();");
    await driver.run(`
      const list = document.querySelector(".messages");
      const lastId = () => Number(list.querySelector("article.message:last-of-type")?.id.slice(8) ?? 0);
      const before = lastId();
      const observer = new MutationObserver(() => {
        if (lastId() > before) {
          observer.disconnect();
          requestAnimationFrame(() => setTimeout(() => { window.benchShown = performance.now(); }, 0));
        }
      });
      observer.observe(list, { childList: true });`);
    const { status } = await serviceRequest(service.url, "/messages", bobToken, { type: "text", target: general.id, body: "refresh " + run });
    if (status !== 200) throw new Error("the other member's post failed with " + status);
    await waitFor(driver, "window.benchShown !== null");
    const result = await driver.run<{ start: number; lastEnd: number; shown: number; pages: number }>(
      `const walk = window.benchRequests.filter((e) => e.start >= arguments[0] && e.url.includes("/messages?") && e.url.includes("&after="));
       return { start: walk[0].start, lastEnd: Math.max(...walk.map((e) => e.end)), shown: window.benchShown, pages: walk.length };`,
      armed,
    );
    refresh.push(result.shown - result.start);
    drawing.push(result.shown - result.lastEnd);
    pages = result.pages;
  }
  const shownAfter = loaded + RUNS;

  // The web process holding the page: the largest WebKitWebProcess of this browser.
  const web = await webProcess();
  const nodes = await driver.run<number>('return document.getElementsByTagName("*").length');

  const typing = await typingLatency(driver);
  await driver.end();

  console.log(`conversation (WebKitGTK ${version}, MiniBrowser under Xvfb): ${loaded} posts loaded`);
  console.log(
    `conversation (WebKitGTK): one refresh of ${shownAfter - 1}+ posts (${pages} "after" pages, the new post shown): ` +
      `median ${ms(median(refresh))}, p95 ${ms(percentile(refresh, 95))} (${RUNS} runs); drawing after the last page: median ${ms(median(drawing))}`,
  );
  console.log(
    `conversation (WebKitGTK): newest page first shown: median ${ms(median(firstShow))}, p95 ${ms(percentile(firstShow, 95))} (${RUNS} runs)`,
  );
  console.log(
    `conversation (WebKitGTK): web process with ${shownAfter} posts loaded: RSS ${mib(web.rss)}, PSS ${mib(web.pss)}, elements ${nodes}; ` +
      `with ${firstPagePosts} posts loaded: RSS ${mib(webFirstPage.rss)}, PSS ${mib(webFirstPage.pss)}; ` +
      `PSS difference ${mib(web.pss - webFirstPage.pss)} = ${((web.pss - webFirstPage.pss) / 1e6).toFixed(1)} MB`,
  );
  console.log(
    `conversation (WebKitGTK): typing latency in the composer (key to painted character): ` +
      `with ${shownAfter} posts loaded: median ${ms(median(typing))}, p95 ${ms(percentile(typing, 95))}; ` +
      `with ${firstPagePosts} posts loaded: median ${ms(median(typingFirstPage))}, p95 ${ms(percentile(typingFirstPage, 95))} (${KEYS} keys each)`,
  );
} finally {
  stop(webDriver);
  await pause(200);
  stop(xvfb);
  await files?.close();
  await service.stop();
}
