// The desktop program as one person of the benchmark's call: orvex-hub under its own Xvfb
// with a private D-Bus session and keyring, driven through its page's DevTools socket.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { PageSession, selected, signInThroughProgram } from "../../tests/e2e/desktop/devtools.ts";
import { processMemory, rendererProcesses } from "../conversation/harness.mts";

// Only inside the benchmark's own network namespace, so a fixed port is free.
const DEVTOOLS_PORT = 9222;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The service address the program was built for, when it is a loopback http address.
export function programServicePort(build: string): number | undefined {
  const cache = join(build, "CMakeCache.txt");
  if (!existsSync(join(build, "orvex-hub")) || !existsSync(cache)) return undefined;
  const setting = /^ORVEX_API_BASE_URL:STRING=(.*)$/m.exec(readFileSync(cache, "utf8"))?.[1] || "http://127.0.0.1:3000";
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/?$/.exec(setting);
  return match ? Number(match[1]) : undefined;
}

export interface Program {
  page: PageSession;
  // The program's own (main) process.
  pid: number;
  // The proportional memory of the program's web renderers, in all.
  rendererMemory(): Promise<number>;
  stop(): Promise<void>;
}

function startDetached(command: string, args: string[], env: NodeJS.ProcessEnv): ChildProcess {
  return spawn(command, args, { env, stdio: "ignore", detached: true });
}

// `work` holds the program's home folder.
export async function startProgram(build: string, work = join(build, "bench-voice", "program")): Promise<Program> {
  mkdirSync(join(work, "home"), { recursive: true });
  const children: ChildProcess[] = [];
  const stop = async () => {
    for (const child of children.reverse()) {
      for (const target of [-child.pid!, child.pid!]) {
        try {
          process.kill(target, "SIGTERM");
          break;
        } catch {
          // Not a group of its own, or ended already.
        }
      }
    }
    await sleep(300);
  };
  try {
    let display = 300 + Math.floor(Math.random() * 300);
    while (existsSync(`/tmp/.X11-unix/X${display}`) || existsSync(`/tmp/.X${display}-lock`)) display++;
    const env: NodeJS.ProcessEnv = { ...process.env, HOME: join(work, "home"), DISPLAY: `:${display}` };
    children.push(startDetached("Xvfb", [`:${display}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], env));
    for (let tries = 0; tries < 50 && spawnSync("xdpyinfo", [], { env, stdio: "ignore" }).status !== 0; tries++) await sleep(100);
    const bus = spawnSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], { env, encoding: "utf8" });
    const [address, busPid] = bus.stdout.trim().split("\n");
    env.DBUS_SESSION_BUS_ADDRESS = address;
    children.push({ pid: Number(busPid) } as ChildProcess);
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { env, stdio: ["pipe", "ignore", "ignore"], detached: true });
    keyring.stdin!.end("voice-bench-keyring");
    children.push(keyring);

    Object.assign(env, {
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${DEVTOOLS_PORT}`,
      QTWEBENGINE_CHROMIUM_FLAGS: [
        "--use-fake-device-for-media-stream",
        "--use-fake-ui-for-media-stream",
        "--allow-loopback-in-peer-connection",
        "--disable-features=WebRtcHideLocalIpsWithMdns",
      ].join(" "),
      // The engine's sandbox cannot run as root.
      ...(process.getuid?.() === 0 ? { QTWEBENGINE_DISABLE_SANDBOX: "1" } : {}),
    });
    const app = startDetached(join(build, "orvex-hub"), ["--skip-startup-update"], env);
    children.push(app);
    const page = await PageSession.connect(DEVTOOLS_PORT, { timeoutMs: 60_000 });
    return {
      page,
      pid: app.pid!,
      async rendererMemory() {
        const memories = await Promise.all(rendererProcesses(app.pid!).map((pid) => processMemory(pid)));
        return memories.reduce((sum, memory) => sum + memory.pss, 0);
      },
      async stop() {
        page.close();
        await stop();
      },
    };
  } catch (failure) {
    await stop();
    throw failure;
  }
}

// Signs a person with a password in through the program's own page and opens a community.
export async function signInProgram(page: PageSession, username: string, password: string, community: string) {
  await signInThroughProgram(page, username, password);
  await page.click(selected(`.rail button[aria-label=${JSON.stringify(community)}]`));
}
