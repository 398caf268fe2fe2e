// Workspace benchmark: a signed-in person with 50 communities of 20 channels and
// 200 members, and 500 relationships. Prints the time from a live frame to the
// new state being on screen (median of 20 frames) and the time of one render
// of the whole layout.
import { spawn, execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const buildDir = resolve(process.argv[2] ?? join(repo, "build"));
const work = join(buildDir, "bench-workspace");
const FRAMES = 20;
const PASSWORD = "bench-password-1";

const { chromium } = createRequire(join(repo, "tests/e2e/package.json"))("playwright-core");

function chromiumPath() {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium was not found on PATH");
}

function startService(fixture) {
  const child = spawn("npm", ["--prefix", join(repo, "devservice"), "start", "--", "--host", "127.0.0.1", "--port", "0", "--fixture", fixture], {
    stdio: ["ignore", "pipe", "inherit"],
    detached: true,
  });
  return new Promise((resolvePromise, reject) => {
    let buffered = "";
    const timer = setTimeout(() => reject(new Error("the development service did not start")), 60_000);
    child.stdout.on("data", (chunk) => {
      buffered += chunk;
      const match = /Orvex development service listening on (http:\/\/[^\s;]+)/.exec(buffered);
      if (match) {
        clearTimeout(timer);
        resolvePromise({ base: match[1], stop: () => process.kill(-child.pid, "SIGTERM") });
      }
    });
    child.on("exit", (code) => reject(new Error("the development service ended with " + code)));
  });
}

// Builds the interface for this service into the benchmark's own folder.
function buildInterface(base) {
  const out = join(work, "dist");
  execFileSync(join(repo, "ui/node_modules/.bin/vite"), ["build", "--outDir", out, "--emptyOutDir"], {
    cwd: join(repo, "ui"),
    env: { ...process.env, ORVEX_API_BASE_URL: base },
    stdio: ["ignore", "ignore", "inherit"],
  });
  return out;
}

function serve(root) {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://x").pathname;
    let file = join(root, path === "/" ? "index.html" : path);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) file = join(root, "index.html");
    response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  return new Promise((resolvePromise) =>
    server.listen(0, "127.0.0.1", () => resolvePromise({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() })),
  );
}

async function post(base, path, body, token) {
  const response = await fetch(base + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", ...(token ? { Authorization: "Bearer " + token } : {}) },
    body: JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(path + ": " + (answer.message ?? response.status));
  return answer;
}

// Runs in the page before the interface: notes when live frames arrive and when
// "/state" answers have been parsed, without changing what the interface does.
function instrument() {
  const marks = { frames: [], stateParsed: [], firstFull: null };
  window.__bench = marks;
  // The first time the whole workspace is in the DOM (its last community on the rail).
  const firstFull = new MutationObserver(() => {
    if (!document.querySelector('.rail button[aria-label="Community 49"]')) return;
    marks.firstFull = performance.now();
    firstFull.disconnect();
  });
  firstFull.observe(document, { subtree: true, childList: true });
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", () => marks.frames.push(performance.now()));
    }
  };
  // The interface reads an answer either as JSON or as text that it parses itself.
  const stateTexts = new Set();
  const nativeParse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const value = nativeParse.call(this, text, reviver);
    if (stateTexts.delete(text)) marks.stateParsed.push(performance.now());
    return value;
  };
  const nativeFetch = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const response = await nativeFetch(...args);
    if (String(args[0]).endsWith("/state")) {
      const parse = response.json.bind(response);
      response.json = async () => {
        const value = await parse();
        marks.stateParsed.push(performance.now());
        return value;
      };
      const read = response.text.bind(response);
      response.text = async () => {
        const text = await read();
        stateTexts.add(text);
        return text;
      };
    }
    return response;
  };
}

// Watches for the rail button with this label; records when it is in the DOM
// and when the frame after it has been painted.
function watchFor(label) {
  const marks = window.__bench;
  marks.seen = null;
  const found = () => document.querySelector(`.rail button[aria-label="${CSS.escape(label)}"]`);
  const observer = new MutationObserver(() => {
    if (!found()) return;
    const shown = performance.now();
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => (marks.seen = { shown, painted: performance.now() }), 0));
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["aria-label"] });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => value.toFixed(1) + " ms";

async function main() {
  mkdirSync(work, { recursive: true });
  const fixture = join(work, "fixture.json");
  execFileSync(process.execPath, [join(repo, "bench/workspace/fixture.mjs"), fixture]);
  const service = await startService(fixture);
  let site;
  let browser;
  try {
    site = await serve(buildInterface(service.base));
    browser = await chromium.launch({
      executablePath: chromiumPath(),
      args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    await page.addInitScript(instrument);
    await page.goto(site.url);

    await page.getByLabel("Username").fill("bench");
    await page.getByRole("button", { name: /Continue/ }).click();
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByLabel("Confirm password").fill(PASSWORD);
    const signedIn = Date.now();
    await page.getByRole("button", { name: /Create password/ }).click();
    await page.locator(".rail button[aria-label='Community 49']").waitFor({ timeout: 60_000 });
    const firstShow = Date.now() - signedIn;
    const first = await page.evaluate(() => window.__bench);
    const firstRender = first.firstFull - first.stateParsed.filter((time) => time <= first.firstFull).at(-1);
    await page.locator(".status.online").waitFor({ timeout: 30_000 });
    // Let the refresh of the first frame settle before measuring.
    await page.waitForTimeout(1_000);

    const admin = await post(service.base, "/auth/setup", { username: "admin", password: PASSWORD, remember: false, confirmation: PASSWORD });
    const state = await (await fetch(service.base + "/admin/state", { headers: { Authorization: "Bearer " + admin.token } })).json();
    const target = state.communities.find((community) => community.name === "Community 49");

    // Two scenes: a community (20 channels, 200 members) and the direct-message
    // home (500 relationship rows and 450 friends in the sidebar).
    const scenes = [
      ["community open", () => page.locator(".rail button[aria-label='Community 00']").click(), "aside.members"],
      ["direct-message home", () => page.locator(".rail button[aria-label='Direct messages']").click(), ".friends .friend"],
    ];
    const results = [];
    let renamed = 0;
    for (const [scene, open, ready] of scenes) {
      await open();
      await page.locator(ready).first().waitFor();
      await page.waitForTimeout(300);
      const frameToShown = [];
      const renders = [];
      const painted = [];
      for (let i = 1; i <= FRAMES; i++) {
        const label = "Renamed " + ++renamed;
        await page.evaluate(watchFor, label);
        await post(service.base, "/admin/communities/manage", { action: "rename", id: target.id, name: label }, admin.token);
        await page.waitForFunction(() => window.__bench.seen !== null, null, { timeout: 30_000 });
        const marks = await page.evaluate(() => window.__bench);
        const frame = marks.frames.filter((time) => time <= marks.seen.shown).at(-1);
        const parsed = marks.stateParsed.filter((time) => time <= marks.seen.shown).at(-1);
        frameToShown.push(marks.seen.shown - frame);
        renders.push(marks.seen.shown - parsed);
        painted.push(marks.seen.painted - frame);
        await page.waitForTimeout(150);
      }
      results.push({ scene, frameToShown, renders, painted });
    }

    const range = (values) => `${ms(median(values))} (min ${ms(Math.min(...values))}, max ${ms(Math.max(...values))})`;
    console.log("workspace benchmark: 50 communities × 20 channels × 200 members, 500 relationships (1200 × 800)");
    console.log(`  first sign-in (password creation included) to the full workspace shown: ${ms(firstShow)}`);
    console.log(`  first render of the whole layout, empty to full, "/state" answer parsed to DOM updated: ${ms(firstRender)}`);
    for (const { scene, frameToShown, renders, painted } of results) {
      console.log(`  ${scene}:`);
      console.log(`    live frame to new state in the page (median of ${FRAMES}): ${range(frameToShown)}`);
      console.log(`    live frame to the next painted frame (median of ${FRAMES}): ${ms(median(painted))}`);
      console.log(`    one render of the whole layout, "/state" answer parsed to DOM updated (median of ${FRAMES}): ${range(renders)}`);
    }
  } finally {
    await browser?.close();
    site?.close();
    service.stop();
  }
}

main().catch((error) => {
  console.error("workspace benchmark failed:", error.message);
  process.exit(1);
});
