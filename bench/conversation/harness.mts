// Helpers of the conversation benchmark on top of the browser end-to-end
// helpers: the interface source, the renderer's memory and percentiles.
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { apiSignIn, repoRoot, serviceRequest } from "../../tests/e2e/lib/index.ts";
import { startGroup } from "../../tests/e2e/lib/processes.ts";

export {
  apiSignIn,
  browserArgs,
  buildInterface,
  chromiumPath,
  serveFolder,
  serviceRequest,
  startDevService,
} from "../../tests/e2e/lib/index.ts";

/**
 * Resident, proportional and private memory of a process, in bytes, from
 * /proc, with the proportional part split by kind. The file-backed share
 * moves with every other process on the machine that maps the same library.
 */
export async function processMemory(pid: number): Promise<{ rss: number; pss: number; uss: number; anon: number; file: number; shmem: number }> {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  const rss = Number(/VmRSS:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8").catch(() => "");
  const field = (name: string) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0) * 1024;
  return {
    rss,
    pss: field("Pss"),
    uss: field("Private_Clean") + field("Private_Dirty"),
    anon: field("Pss_Anon"),
    file: field("Pss_File"),
    shmem: field("Pss_Shmem"),
  };
}

/** The processes below a process whose command line holds `marker`. */
export function descendants(rootPid: number, marker: string): number[] {
  const listing = execFileSync("ps", ["-eo", "pid=,ppid=,args="], { encoding: "utf8" });
  const children = new Map<number, number[]>();
  const args = new Map<number, string>();
  for (const line of listing.split("\n")) {
    const match = /^\s*(\d+)\s+(\d+)\s+(.*)$/.exec(line);
    if (!match) continue;
    const [pid, ppid] = [Number(match[1]), Number(match[2])];
    args.set(pid, match[3]);
    children.set(ppid, [...(children.get(ppid) ?? []), pid]);
  }
  const found: number[] = [];
  const walk = (pid: number) => {
    for (const child of children.get(pid) ?? []) {
      if (args.get(child)?.includes(marker)) found.push(child);
      walk(child);
    }
  };
  walk(rootPid);
  return found;
}

/** The renderer processes below a chromium browser process. */
export function rendererProcesses(browserPid: number): number[] {
  return descendants(browserPid, "--type=renderer");
}

export function median(values: number[]): number {
  return percentile(values, 50);
}

/** Nearest-rank percentile. */
export function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  const rank = Math.max(1, Math.ceil((p / 100) * sorted.length));
  return sorted[rank - 1];
}

/** Signs bob in through the service and finds the benchmark channel and its newest post. */
export async function benchConversation(serviceUrl: string, password: string) {
  const bobToken = (await apiSignIn(serviceUrl, "bob", password)).token;
  const { answer: state } = await serviceRequest<{ communities: { name: string; channels: { id: unknown; name: string }[] }[] }>(
    serviceUrl,
    "/state",
    bobToken,
  );
  const general = state.communities.find((c) => c.name === "Bench")!.channels.find((c) => c.name === "general")!;
  const query = new URLSearchParams([["type", "text"], ["target", String(general.id)]]).toString();
  const { answer: newest } = await serviceRequest<{ posts: { id: number }[] }>(serviceUrl, "/messages?" + query, bobToken);
  return { bobToken, general, newestId: newest.posts[newest.posts.length - 1].id };
}

/** One request as the service measured it. */
export interface ServiceTiming {
  method: string;
  url: string;
  ms: number;
}

/**
 * The development service with its own time for each request (service.mts),
 * on loopback (a free port unless one is given). `take` hands over the requests finished since the
 * last call; `connections` counts the connections the service accepted.
 */
export async function startTimedService(fixture: string, port = 0) {
  const tsx = join(repoRoot, "tests/e2e/node_modules/.bin/tsx");
  const started = startGroup(tsx, [join(repoRoot, "bench/conversation/service.mts"), fixture, String(port)], { cwd: repoRoot });
  let timings: ServiceTiming[] = [];
  let connections = 0;
  let pending = "";
  let ready: (url: string) => void;
  const url = new Promise<string>((resolve) => (ready = resolve));
  started.child.stdout!.on("data", (chunk: Buffer) => {
    pending += chunk.toString();
    const lines = pending.split("\n");
    pending = lines.pop()!;
    for (const line of lines) {
      const timing = /^timing (\S+) (\S+) ([\d.]+)$/.exec(line);
      const connection = /^connection (\d+)$/.exec(line);
      const listening = /^Orvex development service listening on (\S+)$/.exec(line);
      if (timing) timings.push({ method: timing[1], url: timing[2], ms: Number(timing[3]) });
      else if (connection) connections = Number(connection[1]);
      else if (listening) ready(listening[1]);
    }
  });
  const exited = new Promise<never>((_, reject) =>
    started.child.once("exit", () => reject(new Error("the benchmark's service ended:\n" + started.output()))),
  );
  return {
    url: await Promise.race([url, exited]),
    take(): ServiceTiming[] {
      const taken = timings;
      timings = [];
      return taken;
    },
    connections: () => connections,
    stop: started.stop,
  };
}
