// The conversation benchmark's measurements, the same for every engine that
// speaks the DevTools protocol: one page, already showing the sign-in form,
// driven through its own DevTools socket.
//
// The page is measured twice, side by side: first with the conversation's
// newest page (50 posts) shown, then with every post loaded and ten more
// posted (2,010): the renderer's memory and the composer's typing latency for
// both, and the time of one refresh of all 2,010 posts (every "after" page
// fetched and the new post painted), split into the service, the transfer,
// the parse, the merge and the render.
import type { CdpPage } from "./cdp.mts";
import { median, percentile, processMemory, serviceRequest, type ServiceTiming } from "./harness.mts";

const RUNS = 10;
// Enough keys that a p95 is not the luck of a few frames.
const KEYS = 200;
const TARGET = { memoryMB: 80, refreshMs: 150, typingRatio: 1.05, perKeyMs: 2 };

interface Answer {
  url: string;
  /** The body's length in UTF-16 code units. */
  length: number;
  bodyEnd: number;
  parsed: number;
  posts: number;
}

interface Probes {
  /** When the page called fetch, by address, in order. */
  calls: { url: string; at: number }[];
  answers: Answer[];
  tasks: number[];
  inFlight(): number;
  typing: number[];
}

type BenchWindow = Window & { bench: Probes };

/**
 * Installed before the interface's script. It counts the page's requests,
 * times the reading and the parsing of each answer (its text, then the
 * JSON.parse of that text), and notes when each task that arrives
 * through a message port starts: React's scheduler renders in those tasks.
 */
export const pageProbes = `globalThis.__name ??= (target) => target; (${(() => {
  const calls: { url: string; at: number }[] = [];
  const answers: Answer[] = [];
  const tasks: number[] = [];
  let inFlight = 0;
  (window as unknown as BenchWindow).bench = { calls, answers, tasks, inFlight: () => inFlight, typing: [] };
  const fetchOriginal = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    calls.push({ url: String(input instanceof Request ? input.url : input), at: performance.now() });
    inFlight += 1;
    return fetchOriginal(input, init).catch((failure: unknown) => {
      inFlight -= 1;
      throw failure;
    });
  };
  // A request ends when its answer's body is read. The interface reads every answer as text and
  // parses it itself, so an answer is timed from the text's arrival to the end of its JSON.parse.
  const textOriginal = Response.prototype.text;
  const parseOriginal = JSON.parse;
  const read = new WeakSet<Response>();
  const unparsed = new Map<string, Answer>();
  const ended = (response: Response) => {
    if (read.has(response)) return;
    read.add(response);
    inFlight -= 1;
  };
  const parsed = (answer: Answer, value: unknown) => {
    answer.parsed = performance.now();
    const posts = (value as { posts?: unknown } | null)?.posts;
    answer.posts = Array.isArray(posts) ? posts.length : -1;
    answers.push(answer);
  };
  Response.prototype.text = async function (this: Response) {
    try {
      const text = await textOriginal.call(this);
      unparsed.set(text, { url: this.url, length: text.length, bodyEnd: performance.now(), parsed: 0, posts: -1 });
      return text;
    } finally {
      ended(this);
    }
  };
  JSON.parse = function (text: string, reviver?: (this: unknown, key: string, value: unknown) => unknown) {
    const value: unknown = parseOriginal(text, reviver);
    const answer = unparsed.get(text);
    if (answer) {
      unparsed.delete(text);
      parsed(answer, value);
    }
    return value;
  } as typeof JSON.parse;
  Response.prototype.json = async function (this: Response) {
    try {
      const text = await textOriginal.call(this);
      const answer = { url: this.url, length: text.length, bodyEnd: performance.now(), parsed: 0, posts: -1 };
      const value: unknown = parseOriginal(text);
      parsed(answer, value);
      return value;
    } finally {
      ended(this);
    }
  };
  const port = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage")!;
  Object.defineProperty(MessagePort.prototype, "onmessage", {
    configurable: true,
    get() {
      return port.get!.call(this);
    },
    set(handler: unknown) {
      const timed =
        typeof handler === "function"
          ? function (this: MessagePort, event: MessageEvent) {
              tasks.push(performance.now());
              return handler.call(this, event);
            }
          : handler;
      port.set!.call(this, timed);
    },
  });
  // Key to painted character in the composer: from the key's event time to the task after the next frame.
  let pressed = 0;
  document.addEventListener("keydown", (event) => (pressed = event.timeStamp), { capture: true });
  document.addEventListener(
    "input",
    (event) => {
      const start = pressed;
      pressed = 0;
      if (start === 0 || !(event.target as Element).matches(".composer textarea")) return;
      const typing = (window as unknown as BenchWindow).bench.typing;
      requestAnimationFrame(() => setTimeout(() => typing.push(performance.now() - start), 0));
    },
    { capture: true },
  );
}).toString()})();`;

export interface Conversation {
  serviceUrl: string;
  take(): ServiceTiming[];
  connections(): number;
  password: string;
  bobToken: string;
  channelId: unknown;
  newestId: number;
}

interface Memory {
  pss: number;
  uss: number;
  anon: number;
  file: number;
  shmem: number;
  rss: number;
  pssBefore: number;
  heap: number;
  nodes: number;
}

interface Typing {
  latencies: number[];
  script: number;
  style: number;
  layout: number;
  total: number;
}

interface Split {
  total: number;
  /** The mean length of the walk's answers. */
  length: number;
  service: number;
  transfer: number;
  parse: number;
  merge: number;
  render: number;
  pages: number;
  preflights: number;
  posts: number;
}

export interface Results {
  firstPage: number;
  loaded: number;
  small: Memory;
  large: Memory;
  smallTyping: Typing;
  largeTyping: Typing;
  refreshes: Split[];
  /** Refreshes left out because another one overlapped them. */
  overlapped: number;
  connections: number;
  firstShow: number[];
  /** The same walk against a server that answers at once: request to body received, per walk. */
  floor: number[];
}

/** Waits until no request of the page runs and no older page is being fetched. */
function settled(page: CdpPage) {
  return page.waitFor(
    () => (window as unknown as BenchWindow).bench.inFlight() === 0 && !document.querySelector(".older[disabled]"),
    60_000,
  );
}

async function metrics(page: CdpPage): Promise<Map<string, number>> {
  const { metrics: list } = await page.send<{ metrics: { name: string; value: number }[] }>("Performance.getMetrics");
  return new Map(list.map((m) => [m.name, m.value]));
}

async function memory(page: CdpPage, rendererPids: () => number[]): Promise<Memory> {
  const largest = async () => (await Promise.all(rendererPids().map((pid) => processMemory(pid)))).sort((a, b) => b.pss - a.pss)[0];
  const before = await largest();
  await page.send("HeapProfiler.collectGarbage");
  await page.send("HeapProfiler.collectGarbage");
  await new Promise((wait) => setTimeout(wait, 500));
  const after = await largest();
  const counts = await metrics(page);
  return { pss: after.pss, uss: after.uss, anon: after.anon, file: after.file, shmem: after.shmem, rss: after.rss, pssBefore: before.pss, heap: counts.get("JSHeapUsedSize") ?? 0, nodes: counts.get("Nodes") ?? 0 };
}

function both(a: Typing, b: Typing): Typing {
  const mean = (key: "script" | "style" | "layout" | "total") => (a[key] + b[key]) / 2;
  return { latencies: [...a.latencies, ...b.latencies], script: mean("script"), style: mean("style"), layout: mean("layout"), total: mean("total") };
}

async function openQuietThenGeneral(page: CdpPage, newestId: number) {
  await page.run(() =>
    [...document.querySelectorAll<HTMLButtonElement>(".side-content button")].find((b) => b.textContent?.trim() === "quiet")!.click(),
  );
  await page.waitFor(
    () => [...document.querySelectorAll(".placeholder h2")].some((h) => h.textContent === "Start the conversation"),
    10_000,
  );
  await page.run(() =>
    [...document.querySelectorAll<HTMLButtonElement>(".side-content button")].find((b) => b.textContent?.trim() === "general")!.click(),
  );
  await page.waitFor((id: number) => document.getElementById("message-" + id) !== null, 10_000, newestId);
}

async function typing(page: CdpPage): Promise<Typing> {
  await page.click(".composer textarea");
  await page.run(() => {
    (window as unknown as BenchWindow).bench.typing = [];
  });
  const before = await metrics(page);
  const text = "the quick brown fox jumps over the lazy dog 0123456789 ".repeat(Math.ceil(KEYS / 55)).slice(0, KEYS);
  for (const char of text) {
    await page.press(char);
    await new Promise((wait) => setTimeout(wait, 40));
  }
  await new Promise((wait) => setTimeout(wait, 200));
  const after = await metrics(page);
  const perKey = (name: string) => (((after.get(name) ?? 0) - (before.get(name) ?? 0)) * 1000) / KEYS;
  const { latencies, typed } = await page.run(() => ({
    latencies: (window as unknown as BenchWindow).bench.typing,
    typed: document.querySelector<HTMLTextAreaElement>(".composer textarea")!.value,
  }));
  if (typed !== text) throw new Error(`the composer holds "${typed}"`);
  await page.run(() => {
    // Emptied as an edit of the field, so that the interface hears of it.
    document.querySelector<HTMLTextAreaElement>(".composer textarea")!.select();
    document.execCommand("delete");
  });
  await page.waitFor(() => document.querySelector<HTMLTextAreaElement>(".composer textarea")!.value === "", 5_000);
  const work = { script: perKey("ScriptDuration"), style: perKey("RecalcStyleDuration"), layout: perKey("LayoutDuration") };
  return { latencies, ...work, total: work.script + work.style + work.layout };
}

/** Signs ada in for the first time (creating her password) and opens the benchmark channel. */
async function signIn(page: CdpPage, c: Conversation) {
  await page.waitFor(() => document.querySelector('input[autocomplete="username"]') !== null, 60_000);
  await page.fill('input[autocomplete="username"]', "ada");
  await page.click("form.auth button[type=submit]");
  await page.waitFor(() => document.querySelectorAll('input[type="password"]').length === 2, 20_000);
  await page.fill('input[name="password"]', c.password);
  await page.fill('input[name="confirmation"]', c.password);
  await page.run(() => {
    // The saved session would need the program's keyring; this run does not keep one.
    const remember = document.querySelector<HTMLInputElement>('input[name="remember"]');
    if (remember) remember.checked = false;
  });
  await page.click("form.auth button[type=submit]");
  await page.waitFor(() => document.querySelector('.rail button[aria-label="Bench"]') !== null, 20_000);
  await page.click('.rail button[aria-label="Bench"]');
  await page.waitFor((id: number) => document.getElementById("message-" + id) !== null, 20_000, c.newestId);
}

export async function measureConversation(page: CdpPage, c: Conversation, rendererPids: () => number[]): Promise<Results> {
  await page.send("Performance.enable");
  await signIn(page, c);

  // Time to first show the newest page: from the channel row's press to its
  // newest post painted, after coming from another channel.
  const firstShow: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    await page.run(() =>
      [...document.querySelectorAll<HTMLButtonElement>(".side-content button")].find((b) => b.textContent?.trim() === "quiet")!.click(),
    );
    await page.waitFor(
      () => [...document.querySelectorAll(".placeholder h2")].some((h) => h.textContent === "Start the conversation"),
      10_000,
    );
    firstShow.push(
      await page.run(async (id: number) => {
        const row = [...document.querySelectorAll<HTMLButtonElement>(".side-content button")].find(
          (button) => button.textContent?.trim() === "general",
        )!;
        const start = performance.now();
        const shown = new Promise<void>((done) => {
          const observer = new MutationObserver(() => {
            if (document.getElementById("message-" + id)) {
              observer.disconnect();
              done();
            }
          });
          observer.observe(document.body, { childList: true, subtree: true });
        });
        row.click();
        await shown;
        await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted, 0)));
        return performance.now() - start;
      }, c.newestId),
    );
  }
  await settled(page);
  await new Promise((wait) => setTimeout(wait, 500));

  // The newest page shown.
  const firstPage = await page.run(
    () =>
      (window as unknown as BenchWindow).bench.answers.filter((a) => /\/messages\?type=text&target=[^&]*$/.test(a.url)).at(-1)?.posts ?? 0,
  );
  const small = await memory(page, rendererPids);
  // The typing of each state in two blocks, in the order 50, 2,010, 2,010, 50,
  // so that a machine that gets busier or quieter meanwhile weighs on both alike.
  const smallTypingFirst = await typing(page);

  // Every post loaded: "Load older messages", pressed at the top of the list, until the history ends.
  while (await page.run(() => document.querySelector(".older") !== null)) {
    await page.run(() => {
      document.querySelector(".messages")!.scrollTop = 0;
    });
    await page.click(".older");
    await settled(page);
  }

  // One refresh: another member posts; the live frame makes the list walk
  // every page from the oldest loaded post on and show the new post.
  const refreshes: Split[] = [];
  let overlapped = 0;
  const connectionsBefore = c.connections();
  for (let run = 0; refreshes.length < RUNS && run < 2 * RUNS; run += 1) {
    // Just above the bottom, where the reader stays put: a list that follows its
    // bottom keeps only its newest posts, and the walk would no longer cover them all.
    await page.run(() => {
      const list = document.querySelector(".messages")!;
      list.scrollTop = list.scrollHeight - list.clientHeight - 150;
    });
    await new Promise((wait) => setTimeout(wait, 100));
    const armed = await page.run(() => {
      const list = document.querySelector(".messages")!;
      const lastId = () => Number(list.querySelector("article.message:last-of-type")?.id.slice(8) ?? 0);
      const before = lastId();
      const w = window as unknown as { benchShown: Promise<number> };
      w.benchShown = new Promise<number>((done) => {
        const observer = new MutationObserver(() => {
          if (lastId() > before) {
            observer.disconnect();
            requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
          }
        });
        observer.observe(list, { childList: true, subtree: true });
      });
      return performance.now();
    });
    c.take();
    const { status } = await serviceRequest(c.serviceUrl, "/messages", c.bobToken, {
      type: "text",
      target: c.channelId,
      body: "refresh " + run,
    });
    if (status !== 200) throw new Error("the other member's post failed with " + status);
    const painted = await page.run(() => (window as unknown as { benchShown: Promise<number> }).benchShown);
    await settled(page);
    const walk = await page.run((since: number) => {
      const isPage = (url: string) => url.includes("/messages?") && url.includes("&after=");
      const { calls, answers, tasks } = (window as unknown as BenchWindow).bench;
      const started = calls.filter((call) => call.at >= since && isPage(call.url)).map((call) => call.at);
      return { started, answers: answers.filter((a) => a.bodyEnd >= since && isPage(a.url)), tasks: tasks.filter((t) => t >= since) };
    }, armed);
    // The service's lines for the last answers may still be on their way.
    await new Promise((wait) => setTimeout(wait, 50));
    const timings = c.take().filter((t) => t.url.startsWith("/messages?") && t.url.includes("&after="));
    const pages = walk.answers.length;
    // Another refresh that overlapped this one (a second live frame) mixes two walks: not one refresh.
    if (pages === 0 || walk.started.length !== pages) {
      overlapped += 1;
      continue;
    }
    const last = walk.answers[pages - 1];
    const renderStart = walk.tasks.find((t) => t >= last.parsed) ?? last.parsed;
    const service = timings.reduce((sum, t) => sum + t.ms, 0);
    let transfer = -service;
    let parse = 0;
    let merge = renderStart - last.parsed;
    walk.answers.forEach((answer, i) => {
      transfer += answer.bodyEnd - walk.started[i];
      parse += answer.parsed - answer.bodyEnd;
      if (i + 1 < pages) merge += walk.started[i + 1] - answer.parsed;
    });
    refreshes.push({
      total: painted - walk.started[0],
      length: walk.answers.reduce((sum, a) => sum + a.length, 0) / pages,
      service,
      transfer,
      parse,
      merge,
      render: painted - renderStart,
      pages,
      preflights: timings.filter((t) => t.method === "OPTIONS").length,
      posts: walk.answers.reduce((sum, a) => sum + a.posts, 0),
    });
  }
  const connections = c.connections() - connectionsBefore;
  if (refreshes.length < RUNS) throw new Error(`only ${refreshes.length} of ${2 * RUNS} refreshes were seen whole`);

  // The browser's part of a walk: as many requests, one after another, with
  // the same headers, cache mode and body length, to a server that answers at once.
  const floor: number[] = [];
  const pages = median(refreshes.map((run) => run.pages));
  const length = Math.round(median(refreshes.map((run) => run.length)));
  for (let run = 0; run < RUNS; run += 1) {
    floor.push(
      await page.run(
        async (base: string, token: string, count: number, bytes: number, run: number) => {
          const start = performance.now();
          for (let i = 0; i < count; i += 1) {
            const answer = await fetch(`${base}/bench/floor?bytes=${bytes}&walk=${run}&page=${i}`, {
              headers: { Authorization: "Bearer " + token },
              cache: "no-store",
            });
            await answer.json();
          }
          return performance.now() - start;
        },
        c.serviceUrl,
        c.bobToken,
        pages,
        length,
        run,
      ),
    );
  }
  await new Promise((wait) => setTimeout(wait, 500));

  // Every post loaded.
  const large = await memory(page, rendererPids);
  const largeTyping = both(await typing(page), await typing(page));

  // The newest page again: another channel, then this one.
  await openQuietThenGeneral(page, c.newestId);
  await settled(page);
  const smallTyping = both(smallTypingFirst, await typing(page));
  return {
    firstPage,
    loaded: refreshes[refreshes.length - 1].posts,
    small,
    large,
    smallTyping,
    largeTyping,
    refreshes,
    overlapped,
    connections,
    firstShow,
    floor,
  };
}

const ms = (value: number) => value.toFixed(1) + " ms";
const mib = (bytes: number) => (bytes / 1048576).toFixed(1) + " MiB";
const verdict = (ok: boolean) => (ok ? "met" : "NOT met");

export function printResults(engine: string, r: Results): void {
  const p95 = (values: number[]) => percentile(values, 95);
  const of = (name: keyof Split) => median(r.refreshes.map((run) => run[name]));
  const growth = r.large.pss - r.small.pss;
  const typingRatio = p95(r.largeTyping.latencies) / p95(r.smallTyping.latencies);
  const work = (t: Typing) => `${ms(t.total)} (${t.script.toFixed(2)} + ${t.style.toFixed(2)} + ${t.layout.toFixed(2)})`;
  const rows: string[][] = [
    ["renderer PSS after garbage collection", mib(r.small.pss), mib(r.large.pss), `+${mib(growth)} = ${(growth / 1e6).toFixed(1)} MB`, `≤ ${TARGET.memoryMB} MB: ${verdict(growth <= TARGET.memoryMB * 1e6)}`],
    ["of which anonymous, file, shared memory", `${mib(r.small.anon)}, ${mib(r.small.file)}, ${mib(r.small.shmem)}`, `${mib(r.large.anon)}, ${mib(r.large.file)}, ${mib(r.large.shmem)}`, `${mib(r.large.anon - r.small.anon)}, ${mib(r.large.file - r.small.file)}, ${mib(r.large.shmem - r.small.shmem)}`, ""],
    ["renderer private memory (USS) after collection", mib(r.small.uss), mib(r.large.uss), `+${mib(r.large.uss - r.small.uss)} = ${((r.large.uss - r.small.uss) / 1e6).toFixed(1)} MB`, ""],
    ["renderer PSS before collection", mib(r.small.pssBefore), mib(r.large.pssBefore), `+${mib(r.large.pssBefore - r.small.pssBefore)}`, ""],
    ["renderer RSS after collection", mib(r.small.rss), mib(r.large.rss), `+${mib(r.large.rss - r.small.rss)}`, ""],
    ["JS heap used", mib(r.small.heap), mib(r.large.heap), `+${mib(r.large.heap - r.small.heap)}`, ""],
    ["DOM nodes", String(r.small.nodes), String(r.large.nodes), `+${r.large.nodes - r.small.nodes}`, ""],
    [`typing p95, key to painted character (${r.smallTyping.latencies.length} and ${r.largeTyping.latencies.length} keys)`, ms(p95(r.smallTyping.latencies)), ms(p95(r.largeTyping.latencies)), `× ${typingRatio.toFixed(3)}`, `≤ ${TARGET.typingRatio}: ${verdict(typingRatio <= TARGET.typingRatio)}`],
    ["typing median", ms(median(r.smallTyping.latencies)), ms(median(r.largeTyping.latencies)), `× ${(median(r.largeTyping.latencies) / median(r.smallTyping.latencies)).toFixed(3)}`, ""],
    ["script + style + layout per key", work(r.smallTyping), work(r.largeTyping), "", `≤ ${TARGET.perKeyMs} ms: ${verdict(r.largeTyping.total <= TARGET.perKeyMs)}`],
  ];
  console.log(`conversation (${engine}): the newest page, then all ${r.loaded} posts loaded, side by side in one run`);
  console.log(`| figure | ${r.firstPage} posts loaded | ${r.loaded} posts loaded | difference | target |`);
  console.log("|---|---|---|---|---|");
  for (const row of rows) console.log(`| ${row.join(" | ")} |`);
  const total = r.refreshes.map((run) => run.total);
  console.log(
    `conversation (${engine}): one refresh of ${r.loaded} loaded posts (${of("pages")} "after" pages of 50, ${of("preflights")} CORS preflights, ` +
      `the new post painted): median ${ms(median(total))}, p95 ${ms(p95(total))}, min ${ms(Math.min(...total))} ` +
      `(${RUNS} runs${r.overlapped > 0 ? `, ${r.overlapped} more left out that overlapped another refresh` : ""}); ` +
      `target ≤ ${TARGET.refreshMs} ms: ${verdict(median(total) <= TARGET.refreshMs)}`,
  );
  console.log(
    `conversation (${engine}): the refresh's parts (medians of the runs): service ${ms(of("service"))}, transfer ${ms(of("transfer"))}, ` +
      `parse ${ms(of("parse"))}, merge ${ms(of("merge"))}, render ${ms(of("render"))}; ` +
      `${r.connections} new connection(s) to the service over the ${RUNS} runs`,
  );
  console.log(
    `conversation (${engine}): the browser's part: the same ${of("pages")} requests (bearer header, cache mode no-store, ` +
      `${Math.round(of("length"))}-character bodies) to a loopback server that answers at once: median ${ms(median(r.floor))}, ` +
      `min ${ms(Math.min(...r.floor))} (${RUNS} walks)`,
  );
  console.log(
    `conversation (${engine}): newest page first shown (channel row pressed to newest post painted): ` +
      `median ${ms(median(r.firstShow))}, p95 ${ms(p95(r.firstShow))} (${RUNS} runs)`,
  );
}
