// Load benchmark of the development service (see run.sh): 50 signed-in clients post and read
// while one hostile account floods, and the honest clients' latency and the service's memory
// are printed for each kind of flood beside a run without one.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { Agent } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { client } from "./http.mts";

const root = resolve(import.meta.dirname, "../..");
const { WebSocket } = createRequire(join(root, "devservice/package.json"))("ws") as typeof import("ws");

const CLIENTS = 50;
/** Posts per second of all honest clients together. */
const POST_RATE = 94;
const PHASE_MS = 8000;
const PASSWORD = "load bench password";

const folder = mkdtempSync(join(tmpdir(), "load-bench-"));
const fixture = join(folder, "people.json");
const names = Array.from({ length: CLIENTS }, (_, i) => `honest${String(i).padStart(2, "0")}`);
writeFileSync(
  fixture,
  JSON.stringify({
    accounts: [...names, "hostile"].map((username) => ({ username })),
    communities: [{ name: "Load", owner: names[0], members: [...names.slice(1), "hostile"], channels: [{ name: "general", kind: "TEXT" }, { name: "Voice", kind: "VOICE" }] }],
  }),
);

const child = spawn(process.execPath, ["--import", "tsx", "src/main.ts", "--port", "0", "--fixture", fixture], {
  cwd: join(root, "devservice"),
  stdio: ["ignore", "pipe", "pipe"],
});
let stderr = "";
child.stderr.on("data", (d) => (stderr += d));
const serviceUrl = await new Promise<string>((done, fail) => {
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    const match = out.match(/listening on (http:\/\/[^\s;]+)/);
    if (match) done(match[1]);
  });
  child.once("exit", (code) => fail(new Error(`the service ended with ${code}: ${stderr}`)));
});

function rssMiB(): number {
  const line = readFileSync(`/proc/${child.pid}/status`, "utf8").match(/VmRSS:\s+(\d+) kB/);
  return line ? Number(line[1]) / 1024 : 0;
}

const call = client(serviceUrl);

const signInAgent = new Agent({ keepAlive: true, maxSockets: 8 });
async function signIn(username: string): Promise<string> {
  const answer = await call(signInAgent, "POST", "/auth/setup", undefined, { username, password: PASSWORD, confirmation: PASSWORD, remember: false });
  if (answer.status !== 200) throw new Error(`${username} could not sign in: ${answer.status} ${answer.body?.message}`);
  return answer.body.token;
}

const tokens = await Promise.all(names.map(signIn));
const hostileToken = await signIn("hostile");
const state = (await call(signInAgent, "GET", "/state", tokens[0])).body;
const channelId = state.communities[0].channels.find((c: { name: string }) => c.name === "general").id;
const voiceChannelId = state.communities[0].channels.find((c: { kind: string }) => c.kind === "VOICE").id;
const conversation = `type=text&target=${encodeURIComponent(channelId)}`;

// Every honest client also holds its live socket, so each post fans out to all of them.
const live = await Promise.all(
  tokens.map(
    (token) =>
      new Promise<import("ws").WebSocket>((done, fail) => {
        const ws = new WebSocket(`${serviceUrl.replace(/^http/, "ws")}/live`);
        ws.once("open", () => ws.send(token));
        ws.once("message", () => done(ws));
        ws.once("error", fail);
      }),
  ),
);
let liveFrames = 0;
for (const ws of live) ws.on("message", () => (liveFrames += 1));

interface PhaseResult {
  name: string;
  latencies: number[];
  errors: number;
  posts: number;
  peakRss: number;
  flood: string;
}

/** The honest clients: each posts at its share of the rate and reads the newest page after. */
async function honest(until: number): Promise<{ latencies: number[]; errors: number; posts: number }> {
  const latencies: number[] = [];
  let errors = 0;
  let posts = 0;
  const interval = (CLIENTS / POST_RATE) * 1000;
  await Promise.all(
    tokens.map(async (token, i) => {
      const agent = new Agent({ keepAlive: true, maxSockets: 1 });
      // Spread the clients over one interval so their posts do not come in waves.
      await new Promise((r) => setTimeout(r, (i / CLIENTS) * interval));
      let next = Date.now();
      for (let n = 0; Date.now() < until; n += 1) {
        for (const [method, path, body] of [
          ["POST", "/messages", { type: "text", target: channelId, body: `${names[i]} says ${n}` }],
          ["GET", `/messages?${conversation}`, undefined],
        ] as const) {
          const started = performance.now();
          const answer = await call(agent, method, path, token, body);
          latencies.push(performance.now() - started);
          if (answer.status !== 200) errors += 1;
          else if (method === "POST") posts += 1;
        }
        next += interval;
        const wait = next - Date.now();
        if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      }
      agent.destroy();
    }),
  );
  return { latencies, errors, posts };
}

type Flood = "actions" | "stalled" | "signalling";

/** The hostile account runs in a process of its own, so its sending never delays the honest clients' clocks. */
function flood(kind: Flood, until: number): Promise<string> {
  return new Promise((done, fail) => {
    const runner = spawn(process.execPath, [...process.execArgv, join(import.meta.dirname, "flood.mts")], {
      env: { ...process.env, FLOOD: JSON.stringify({ kind, until, serviceUrl, token: hostileToken, channelId, voiceChannelId }) },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    runner.stdout.on("data", (d) => (out += d));
    runner.once("exit", (code) => (code === 0 ? done(out.trim()) : fail(new Error(`the flood ended with ${code}`))));
  });
}

async function phase(name: string, kind?: Flood): Promise<PhaseResult> {
  const until = Date.now() + PHASE_MS;
  let peakRss = rssMiB();
  const sampler = setInterval(() => (peakRss = Math.max(peakRss, rssMiB())), 50);
  const [load, report] = await Promise.all([honest(until), kind ? flood(kind, until) : Promise.resolve("")]);
  clearInterval(sampler);
  peakRss = Math.max(peakRss, rssMiB());
  return { name, ...load, peakRss, flood: report };
}

function quantile(sorted: number[], q: number): number {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0;
}

const startRss = rssMiB();
const results = [await phase("no flood"), await phase("action flood", "actions"), await phase("stalled bodies", "stalled"), await phase("signalling flood", "signalling")];
const baseline = quantile([...results[0].latencies].sort((a, b) => a - b), 0.99);

console.log(`load: ${CLIENTS} signed-in clients, ${POST_RATE} posts per second in all, each post followed by a read; ${PHASE_MS / 1000} s per phase`);
console.log(`load: the service's RSS after sign-in ${startRss.toFixed(0)} MiB`);
console.log("| phase | honest requests | posts/s | p50 | p99 | p99 / no flood | errors | service peak RSS |");
console.log("|---|---|---|---|---|---|---|---|");
for (const r of results) {
  const sorted = [...r.latencies].sort((a, b) => a - b);
  const p99 = quantile(sorted, 0.99);
  console.log(
    `| ${r.name} | ${sorted.length} | ${(r.posts / (PHASE_MS / 1000)).toFixed(0)} | ${quantile(sorted, 0.5).toFixed(1)} ms | ${p99.toFixed(1)} ms | ` +
      `${(p99 / baseline).toFixed(2)}× | ${r.errors} | ${r.peakRss.toFixed(0)} MiB |`,
  );
}
for (const r of results.filter((r) => r.flood)) console.log(`load: ${r.name}: ${r.flood}`);
console.log(`load: ${liveFrames} live frames reached the honest clients`);

for (const ws of live) ws.close();
signInAgent.destroy();
child.kill("SIGTERM");
await new Promise((r) => child.once("exit", r));
