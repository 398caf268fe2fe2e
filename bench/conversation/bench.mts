// The conversation benchmark: a conversation of 2,000 loaded posts in the
// built interface, driven in Debian's chromium against the development service.
//
// Prints: the time of one refresh (every "after" page fetched and the new post
// shown), the time to first show the newest page, the renderer's memory with
// all posts shown, and the composer's typing latency (key to painted character).
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { conversationFixture } from "./fixture.mts";
import {
  benchConversation,
  browserArgs,
  buildInterface,
  chromium,
  chromiumPath,
  median,
  percentile,
  processMemory,
  rendererProcesses,
  serveFolder,
  serviceRequest,
  startDevService,
} from "./harness.mts";

const POSTS = 2000;
const RUNS = 10;
const KEYS = 60;
const PASSWORD = "bench-password-1234";

const buildDir = resolve(process.argv[2] ?? "build");
// The shared helpers put their folders under the same build folder.
process.env.ORVEX_BUILD_DIR = buildDir;
const workDir = join(buildDir, "bench-conversation");
mkdirSync(workDir, { recursive: true });
const fixtureFile = join(workDir, "fixture.json");
writeFileSync(fixtureFile, JSON.stringify(conversationFixture(POSTS)));

const ms = (value: number) => value.toFixed(1) + " ms";
const mib = (bytes: number) => (bytes / 1048576).toFixed(1) + " MiB";

// Counts every request of the page, with its start and end on the page's clock.
const requestLog = () => {
  const log: { url: string; start: number; end: number }[] = [];
  (window as unknown as { benchRequests: typeof log }).benchRequests = log;
  const original = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const entry = { url: String(input instanceof Request ? input.url : input), start: performance.now(), end: 0 };
    log.push(entry);
    return original(input, init).then(async (response) => {
      // The page reads every answer whole; wait for the same before calling it done.
      await response.clone().arrayBuffer();
      entry.end = performance.now();
      return response;
    });
  };
};

const service = await startDevService({ fixture: fixtureFile });
let browserServer: Awaited<ReturnType<typeof chromium.launchServer>> | undefined;
let files: Awaited<ReturnType<typeof serveFolder>> | undefined;
try {
  files = await serveFolder(await buildInterface(service.url, "bench-conversation"));

  const { bobToken, general, newestId } = await benchConversation(service.url, PASSWORD);
  const key = { type: "text", target: general.id };

  browserServer = await chromium.launchServer({ executablePath: chromiumPath(), headless: true, args: browserArgs });
  const browser = await chromium.connect(browserServer.wsEndpoint());
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  // tsx names the functions it compiles with a helper that the page lacks.
  await context.addInitScript("globalThis.__name = (target) => target;");
  await context.addInitScript(requestLog);
  const page = await context.newPage();
  await page.goto(files.url);
  await page.getByLabel("Username").fill("ada");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await page.getByLabel("Confirm password").fill(PASSWORD);
  await page.getByRole("button", { name: "Create password" }).click();
  await page.getByRole("button", { name: "Bench", exact: true }).click();
  await page.locator("#message-" + newestId).waitFor();

  // Time to first show the newest page: from the channel row's press to its
  // newest post painted, after coming from another channel.
  const firstShow: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.getByRole("button", { name: "quiet", exact: true }).click();
    await page.getByRole("heading", { name: "Start the conversation" }).waitFor();
    firstShow.push(
      await page.evaluate(async (id) => {
        const row = [...document.querySelectorAll<HTMLButtonElement>(".side-content button")].find(
          (button) => button.textContent?.trim() === "general",
        )!;
        const start = performance.now();
        const shown = new Promise<void>((done) => {
          const check = () => {
            if (document.getElementById("message-" + id)) {
              observer.disconnect();
              done();
            }
          };
          const observer = new MutationObserver(check);
          observer.observe(document.body, { childList: true, subtree: true });
        });
        row.click();
        await shown;
        await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted, 0)));
        return performance.now() - start;
      }, newestId),
    );
  }

  // Every post loaded: "Load older messages" until the history ends.
  const older = page.getByRole("button", { name: "Load older messages" });
  for (;;) {
    const count = await page.locator("article.message").count();
    if (count >= POSTS || !(await older.isVisible())) break;
    await older.click();
    await page.waitForFunction((before) => document.querySelectorAll("article.message").length > before, count);
    // let the refresh that follows the merge finish its walk
    await page.waitForFunction(() => {
      const log = (window as unknown as { benchRequests: { end: number }[] }).benchRequests;
      return log.every((entry) => entry.end > 0) && !document.querySelector(".older[disabled]");
    });
  }
  const loaded = await page.locator("article.message").count();

  // One refresh: another member posts; the live frame makes the list walk
  // every page from the oldest loaded post on and show the new post.
  const refresh: number[] = [];
  const drawing: number[] = [];
  let pagesPerRefresh = 0;
  for (let run = 0; run < RUNS; run += 1) {
    await page.evaluate(() => {
      const list = document.querySelector(".messages")!;
      list.scrollTop = list.scrollHeight;
      list.dispatchEvent(new Event("scroll"));
    });
    const armed = await page.evaluate(() => performance.now());
    const shown = page.evaluate(
      () =>
        new Promise<number>((done) => {
          const list = document.querySelector(".messages")!;
          const lastId = () => Number(list.querySelector("article.message:last-of-type")?.id.slice(8) ?? 0);
          const before = lastId();
          const observer = new MutationObserver(() => {
            if (lastId() > before) {
              observer.disconnect();
              requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
            }
          });
          observer.observe(list, { childList: true });
        }),
    );
    const { status } = await serviceRequest(service.url, "/messages", bobToken, { ...key, body: "refresh " + run });
    if (status !== 200) throw new Error("the other member's post failed with " + status);
    const end = await shown;
    const walk = await page.evaluate(
      (since) =>
        (window as unknown as { benchRequests: { url: string; start: number; end: number }[] }).benchRequests.filter(
          (entry) => entry.start >= since && entry.url.includes("/messages?") && entry.url.includes("&after="),
        ),
      armed,
    );
    refresh.push(end - walk[0].start);
    drawing.push(end - Math.max(...walk.map((entry) => entry.end)));
    pagesPerRefresh = walk.length;
  }
  const shownAfter = await page.locator("article.message").count();

  // Memory of the page's renderer with every post shown.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = (await cdp.send("Performance.getMetrics")).metrics;
  const metric = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
  const renderers = rendererProcesses(browserServer.process().pid!);
  const memories = await Promise.all(renderers.map((pid) => processMemory(pid)));
  const renderer = memories.sort((a, b) => b.pss - a.pss)[0];

  // Typing latency in the composer while the conversation is shown.
  const composer = page.getByRole("textbox", { name: "Message" });
  await composer.click();
  await page.evaluate(() => {
    const field = document.querySelector<HTMLTextAreaElement>(".composer textarea")!;
    const latencies: number[] = [];
    (window as unknown as { benchTyping: number[] }).benchTyping = latencies;
    let pressed = 0;
    field.addEventListener("keydown", (event) => (pressed = event.timeStamp), { capture: true });
    field.addEventListener("input", () => {
      const start = pressed;
      requestAnimationFrame(() => setTimeout(() => latencies.push(performance.now() - start), 0));
    });
  });
  const beforeTyping = (await cdp.send("Performance.getMetrics")).metrics;
  const text = "the quick brown fox jumps over the lazy dog 0123456789 abcdef";
  for (const char of text.slice(0, KEYS)) {
    await page.keyboard.type(char);
    await page.waitForTimeout(40);
  }
  await page.waitForTimeout(200);
  const afterTyping = (await cdp.send("Performance.getMetrics")).metrics;
  // Where a key's time goes: seconds of script, style and layout work per key.
  const perKey = (name: string) =>
    ((afterTyping.find((m) => m.name === name)?.value ?? 0) - (beforeTyping.find((m) => m.name === name)?.value ?? 0)) * 1000 / KEYS;
  const typing = await page.evaluate(() => (window as unknown as { benchTyping: number[] }).benchTyping);
  const typed = await composer.inputValue();
  if (typed !== text.slice(0, KEYS)) throw new Error(`the composer holds "${typed}"`);

  console.log(`conversation: ${loaded} posts loaded (${shownAfter} after the refresh runs), pages of 50 from the development service`);
  console.log(
    `conversation: one refresh of ${shownAfter - 1}+ posts (${pagesPerRefresh} "after" pages fetched, the new post shown): ` +
      `median ${ms(median(refresh))}, p95 ${ms(percentile(refresh, 95))}, min ${ms(Math.min(...refresh))} (${RUNS} runs); ` +
      `of which drawing after the last page: median ${ms(median(drawing))}`,
  );
  console.log(
    `conversation: newest page first shown (channel row pressed to newest post painted): ` +
      `median ${ms(median(firstShow))}, p95 ${ms(percentile(firstShow, 95))} (${RUNS} runs)`,
  );
  console.log(
    `conversation: web-view renderer with ${shownAfter} posts shown: RSS ${mib(renderer.rss)}, PSS ${mib(renderer.pss)}, ` +
      `JS heap used ${mib(metric("JSHeapUsedSize"))}, DOM nodes ${metric("Nodes")}`,
  );
  console.log(
    `conversation: typing latency in the composer (key to painted character): ` +
      `median ${ms(median(typing))}, p95 ${ms(percentile(typing, 95))} (${typing.length} keys); ` +
      `per key: script ${ms(perKey("ScriptDuration"))}, style ${ms(perKey("RecalcStyleDuration"))}, layout ${ms(perKey("LayoutDuration"))}`,
  );
  await browser.close();
} finally {
  await browserServer?.close();
  await files?.close();
  await service.stop();
}
