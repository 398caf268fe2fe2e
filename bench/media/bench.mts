// Figures of the development media server with real Chromium clients (see run.sh).
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { apiSignIn, assertPrivateNetwork, CallPage, eventually, launchCallBrowser, repoRoot, serveCallPage, serviceRequest } from "../../tests/e2e/lib/index.ts";

const PASSWORD = "media-bench-password";
const NAMES = ["person1", "person2", "person3", "person4", "person5", "person6", "person7", "person8"];
const CPU_PEOPLE = 6;
const ROUNDS = 5;
// The service's memory in a long call with cameras: its RSS between these minutes of the call.
// The minutes may be shortened for a trial run; the figure names the minutes it measured.
const MEMORY_PEOPLE = 8;
const MEMORY_FROM_MINUTE = Number(process.env.ORVEX_MEDIA_BENCH_MEMORY_FROM ?? 2);
const MEMORY_TO_MINUTE = Number(process.env.ORVEX_MEDIA_BENCH_MEMORY_TO ?? 10);

await assertPrivateNetwork();
const folder = mkdtempSync(join(tmpdir(), "media-bench-"));
const fixture = join(folder, "people.json");
writeFileSync(fixture, JSON.stringify({
  accounts: NAMES.map((username) => ({ username })),
  communities: [{ name: "Bench", owner: NAMES[0], members: NAMES.slice(1), channels: [{ name: "Room", kind: "VOICE" }] }],
}));

const child = spawn(process.execPath, ["--import", "tsx", "src/main.ts", "--port", "0", "--fixture", fixture], {
  cwd: join(repoRoot, "devservice"),
  env: { ...process.env, ORVEX_MEDIA_BENCH: "1" },
  stdio: ["ignore", "pipe", "pipe"],
});
let stderr = "";
child.stderr.on("data", (d) => (stderr += d));
const serviceUrl = await new Promise<string>((resolve, reject) => {
  let out = "";
  child.stdout.on("data", (d) => {
    out += d;
    const match = out.match(/listening on (http:\/\/[^\s;]+)/);
    if (match) resolve(match[1]);
  });
  child.once("exit", (code) => reject(new Error(`the service ended with ${code}: ${stderr}`)));
});

const rssMiB = () => Number(readFileSync(`/proc/${child.pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m)![1]) / 1024;

const cpuMs = () => {
  const fields = readFileSync(`/proc/${child.pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // utime + stime, in clock ticks of 10 ms
};

const sessions = await Promise.all(NAMES.map((name) => apiSignIn(serviceUrl, name, PASSWORD)));
const state = (await serviceRequest<any>(serviceUrl, "/state", sessions[0].token)).answer;
const room = state.communities[0].channels.find((c: any) => c.kind === "VOICE").id;
const grant = async (i: number) =>
  (await serviceRequest<{ url: string; token: string }>(serviceUrl, "/voice/token", sessions[i].token, { channelId: room })).answer;
const pages = await serveCallPage();
const browser = await launchCallBrowser();

// Milliseconds from connect until the joining page has decoded audio of every other person.
async function firstAudio(people: number): Promise<number[]> {
  const times: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const present: CallPage[] = [];
    for (let i = 1; i < people; i += 1) {
      const call = await CallPage.open(browser, pages.url);
      const g = await grant(i);
      await call.join(g.url, g.token);
      await call.microphone(true);
      present.push(call);
    }
    const joining = await CallPage.open(browser, pages.url);
    const g = await grant(0);
    const others = sessions.slice(1, people).map((s) => s.user.id);
    const ms = await joining.page.evaluate(async ([url, token, identities]) => {
      const h = (window as any).harness;
      const started = performance.now();
      await h.join(url, token);
      for (;;) {
        let all = true;
        for (const identity of identities) {
          const r = await h.received(identity, "microphone");
          if (!r || r.samples === 0) all = false;
        }
        if (all) return performance.now() - started;
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    }, [g.url, g.token, others] as const);
    times.push(ms);
    for (const call of [...present, joining]) await call.close();
    await new Promise((resolve) => setTimeout(resolve, 6000)); // the grace of the closed sessions
  }
  return times;
}

// Everyone in the call, publishing, and every stream decoded by every other person.
async function fullCall(people: number, publish: ("microphone" | "camera")[]): Promise<CallPage[]> {
  const calls: CallPage[] = [];
  for (let i = 0; i < people; i += 1) {
    const call = await CallPage.open(browser, pages.url);
    const g = await grant(i);
    await call.join(g.url, g.token);
    if (publish.includes("microphone")) await call.microphone(true);
    if (publish.includes("camera")) await call.camera(true);
    calls.push(call);
  }
  await eventually("every stream decoded", async () => {
    for (let i = 0; i < calls.length; i += 1) {
      for (const other of sessions.slice(0, people).filter((_, j) => j !== i)) {
        for (const source of publish) {
          const r = await calls[i].received(other.user.id, source);
          if (!r || (source === "camera" ? r.framesDecoded === 0 : r.samples === 0)) return false;
        }
      }
    }
    return true;
  }, 60_000);
  return calls;
}

// CPU milliseconds of the service per forwarded stream and second, with everyone publishing.
async function cpuPerStream(publish: ("microphone" | "camera")[]): Promise<{ streams: number; perStream: number; total: number }> {
  const calls = await fullCall(CPU_PEOPLE, publish);
  const streams = CPU_PEOPLE * (CPU_PEOPLE - 1) * publish.length;
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const before = cpuMs();
  const seconds = 10;
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const total = (cpuMs() - before) / seconds;
  for (const call of calls) await call.close();
  await new Promise((resolve) => setTimeout(resolve, 6000));
  return { streams, perStream: total / streams, total };
}

// The service's RSS at two moments of one call with everyone's microphone and camera on,
// counted from the moment everyone had joined.
async function memoryInCall(): Promise<{ from: number; to: number; peak: number }> {
  const calls = await fullCall(MEMORY_PEOPLE, ["microphone", "camera"]);
  const started = Date.now();
  const at = async (minute: number) => {
    const wait = started + minute * 60_000 - Date.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    return rssMiB();
  };
  const from = await at(MEMORY_FROM_MINUTE);
  let peak = from;
  for (let minute = MEMORY_FROM_MINUTE + 1; minute < MEMORY_TO_MINUTE; minute += 1) peak = Math.max(peak, await at(minute));
  const to = await at(MEMORY_TO_MINUTE);
  for (const call of calls) await call.close();
  await new Promise((resolve) => setTimeout(resolve, 6000));
  return { from, to, peak: Math.max(peak, to) };
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const table: string[] = ["| measure | figure |", "|---|---|"];
// A trial of the memory figure alone (ORVEX_MEDIA_BENCH_MEMORY_ONLY=1) skips the others.
const ALL = process.env.ORVEX_MEDIA_BENCH_MEMORY_ONLY !== "1";
for (const people of ALL ? [2, 6] : []) {
  const times = await firstAudio(people);
  table.push(`| connect → first decoded remote audio, ${people} people (median of ${ROUNDS}) | ${median(times).toFixed(0)} ms (min ${Math.min(...times).toFixed(0)}, max ${Math.max(...times).toFixed(0)}) |`);
}
for (const publish of ALL ? ([["microphone"], ["microphone", "camera"]] as const) : []) {
  const cpu = await cpuPerStream([...publish]);
  table.push(`| service CPU, ${CPU_PEOPLE} people publishing ${publish.join(" + ")} (${cpu.streams} forwarded streams) | ${cpu.total.toFixed(0)} ms/s in all, ${cpu.perStream.toFixed(2)} ms per stream per second |`);
}
const memory = await memoryInCall();
const growth = ((memory.to - memory.from) / memory.from) * 100;
table.push(`| service RSS, ${MEMORY_PEOPLE} people with microphone + camera, minute ${MEMORY_FROM_MINUTE} → minute ${MEMORY_TO_MINUTE} of the call | ${memory.from.toFixed(0)} → ${memory.to.toFixed(0)} MiB (${growth >= 0 ? "+" : ""}${growth.toFixed(1)} %, peak ${memory.peak.toFixed(0)} MiB; target at most +10 %) |`);
await browser.close();
await pages.close();
child.kill("SIGTERM");
await new Promise((resolve) => child.once("exit", resolve));
const delay = stderr.match(/media forwarding delay: (\d+) packets, median (\d+) µs, p99 (\d+) µs, max (\d+) µs/);
if (delay) table.push(`| added forwarding delay (arrival after decryption → sent), ${delay[1]} packets | median ${delay[2]} µs, p99 ${delay[3]} µs, max ${delay[4]} µs |`);
console.log(table.join("\n"));
