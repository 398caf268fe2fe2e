// Small helpers of the conversation benchmark: the development service, the
// interface built for it, a loopback file server and Debian's chromium.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { createServer, type Server } from "node:http";
import { cpSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { createRequire } from "node:module";
import { extname, join, resolve } from "node:path";
import type { AddressInfo } from "node:net";

export const repoRoot = resolve(import.meta.dirname, "../..");

// playwright-core comes with the browser end-to-end package.
const e2eDir = process.env.ORVEX_E2E_DIR ? resolve(process.env.ORVEX_E2E_DIR) : join(repoRoot, "tests/e2e");
const requireFromE2e = createRequire(join(e2eDir, "package.json"));
export const { chromium } = requireFromE2e("playwright-core") as typeof import("playwright-core");

export interface Service {
  url: string;
  stop: () => Promise<void>;
}

/** Starts the development service on a free loopback port with a data set. */
export async function startService(fixtureFile: string): Promise<Service> {
  const child = spawn(
    "npm",
    ["--prefix", join(repoRoot, "devservice"), "start", "--silent", "--", "--host", "127.0.0.1", "--port", "0", "--fixture", fixtureFile],
    { stdio: ["ignore", "pipe", "pipe"], detached: true },
  );
  let errors = "";
  child.stderr!.on("data", (chunk) => (errors += chunk));
  const url = await new Promise<string>((done, fail) => {
    let out = "";
    child.stdout!.on("data", (chunk) => {
      out += chunk;
      const match = /Orvex development service listening on (http:\/\/\S+)/.exec(out);
      if (match) done(match[1]);
    });
    child.on("exit", (code) => fail(new Error(`development service ended (${code}): ${errors}`)));
  });
  return { url, stop: () => stopGroup(child) };
}

function stopGroup(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.pid === undefined) return done();
    child.once("exit", () => done());
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      done();
    }
  });
}

/**
 * Builds the interface for a service address into `outDir`; while the session
 * gate still shows its signed-in placeholder, a copy of ui/ gets the workspace.
 */
export function buildInterface(serviceUrl: string, outDir: string): void {
  let source = join(repoRoot, "ui");
  const gate = readFileSync(join(source, "session/SessionGate.tsx"), "utf8");
  if (gate.includes("<SignedInPlaceholder ")) {
    const copy = outDir + "-source";
    rmSync(copy, { recursive: true, force: true });
    cpSync(source, copy, { recursive: true, filter: (path) => !/\/(node_modules|dist)$/.test(path) });
    symlinkSync(join(source, "node_modules"), join(copy, "node_modules"));
    writeFileSync(
      join(copy, "session/SessionGate.tsx"),
      'import { Workspace } from "../workspace";\n' + gate.replace("<SignedInPlaceholder ", "<Workspace "),
    );
    source = copy;
  }
  execFileSync(join(repoRoot, "ui/node_modules/.bin/vite"), ["build", "--outDir", outDir, "--emptyOutDir", "--logLevel", "error"], {
    cwd: source,
    env: { ...process.env, ORVEX_API_BASE_URL: serviceUrl },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

/** Serves a built interface on loopback; unknown paths get index.html. */
export async function serveFolder(folder: string): Promise<{ url: string; server: Server }> {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? "/", "http://x").pathname;
    let file = resolve(folder, "." + path);
    if (!file.startsWith(folder) || !(await stat(file).catch(() => null))?.isFile()) file = join(folder, "index.html");
    response.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
    response.end(await readFile(file));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${(server.address() as AddressInfo).port}/`, server };
}

/** Debian's chromium, found on PATH. */
export function chromiumPath(): string {
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

/** Signs an account in through the service directly, creating its password on first use. */
export async function serviceSignIn(serviceUrl: string, username: string, password: string): Promise<string> {
  const post = async (path: string, body: unknown, token?: string) => {
    const answer = await fetch(serviceUrl + path, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: "Bearer " + token } : {}) },
      body: JSON.stringify(body),
    });
    const parsed = await answer.json();
    if (!answer.ok) throw new Error(`${path}: ${answer.status} ${parsed.message}`);
    return parsed;
  };
  const check = await post("/auth/username", { username });
  const session = check.needsPassword
    ? await post("/auth/setup", { username, password, remember: false, confirmation: password })
    : await post("/auth/login", { username, password, remember: false });
  return session.token as string;
}

export async function servicePost(serviceUrl: string, token: string, path: string, body: unknown): Promise<unknown> {
  const answer = await fetch(serviceUrl + path, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: "Bearer " + token },
    body: JSON.stringify(body),
  });
  const parsed = await answer.json();
  if (!answer.ok) throw new Error(`${path}: ${answer.status} ${(parsed as { message?: string }).message}`);
  return parsed;
}

export async function serviceGet<T>(serviceUrl: string, token: string, path: string): Promise<T> {
  const answer = await fetch(serviceUrl + path, { headers: { Authorization: "Bearer " + token } });
  return (await answer.json()) as T;
}

/** Resident and proportional memory of a process, in bytes, from /proc. */
export async function processMemory(pid: number): Promise<{ rss: number; pss: number }> {
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  const rss = Number(/VmRSS:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
  const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8").catch(() => "");
  const pss = Number(/Pss:\s+(\d+) kB/.exec(rollup)?.[1] ?? 0) * 1024;
  return { rss, pss };
}

/** The renderer processes below a browser process. */
export async function rendererProcesses(browserPid: number): Promise<number[]> {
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
      if (args.get(child)?.includes("--type=renderer")) found.push(child);
      walk(child);
    }
  };
  walk(browserPid);
  return found;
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
