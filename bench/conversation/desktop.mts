// The conversation benchmark in the program itself: orvex-hub, its Qt
// WebEngine view driven through the page's own DevTools socket (Qt's remote
// debugging), on a private Xvfb display with a private D-Bus session and
// keyring. Its packaged interface talks to the service address it was built
// for, so this runs in a private network namespace (desktop.sh) where that
// loopback port is this run's alone.
//
// Usage (through desktop.sh): tsx desktop.mts BUILD_DIR
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { CdpPage } from "./cdp.mts";
import { conversationFixture } from "./fixture.mts";
import { benchConversation, descendants, startTimedService } from "./harness.mts";
import { measureConversation, pageProbes, printResults } from "./measure.mts";

const PASSWORD = "bench-password-1234";
const DEVTOOLS_PORT = 9222;

const buildDir = resolve(process.argv[2] ?? "build");
const program = join(buildDir, "orvex-hub");
const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

function skip(why: string): never {
  console.log(`conversation (the program): skipped, ${why}`);
  process.exit(0);
}

if (!process.env.ORVEX_E2E_PRIVATE_NET) skip("it needs a private network namespace (run it through desktop.sh)");
if (!existsSync(program)) skip(`${program} is missing`);
const engine = spawnSync("ldd", [program], { encoding: "utf8" }).stdout ?? "";
if (!engine.includes("libQt6WebEngineCore")) skip("this build's program has no Qt WebEngine view");
const needed = ["Xvfb", "dbus-daemon", "gnome-keyring-daemon"].filter((tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0);
if (needed.length > 0) skip("it needs " + needed.join(", "));

// The service address the interface was built for.
const cache = readFileSync(join(buildDir, "CMakeCache.txt"), "utf8");
const baseUrl = (/^ORVEX_API_BASE_URL:STRING=(.*)$/m.exec(cache)?.[1] ?? "http://127.0.0.1:3000").replace(/\/$/, "");
const servicePort = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(baseUrl)?.[1];
if (!servicePort) skip(`the build talks to ${baseUrl}, not to a loopback port`);

const work = join(buildDir, "bench-conversation-desktop");
rmSync(work, { recursive: true, force: true });
const home = join(work, "home");
const runtime = join(work, "run");
mkdirSync(home, { recursive: true });
mkdirSync(runtime, { recursive: true, mode: 0o700 });
const env: NodeJS.ProcessEnv = {
  ...process.env,
  HOME: home,
  XDG_CACHE_HOME: join(home, ".cache"),
  XDG_CONFIG_HOME: join(home, ".config"),
  XDG_DATA_HOME: join(home, ".local/share"),
  XDG_RUNTIME_DIR: runtime,
  NO_AT_BRIDGE: "1",
};
delete env.WAYLAND_DISPLAY;
// The web view's sandbox cannot run as root; the program starts only with it off then.
if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = "1";

const children: ChildProcess[] = [];
function start(command: string, args: string[], input?: string): ChildProcess {
  const child = spawn(command, args, { env, detached: true, stdio: [input === undefined ? "ignore" : "pipe", "ignore", "ignore"] });
  if (input !== undefined) child.stdin!.end(input);
  children.push(child);
  return child;
}
async function until(check: () => boolean, seconds: number, what: string) {
  for (const end = Date.now() + seconds * 1000; !check(); await pause(100)) {
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
  }
}

let service: Awaited<ReturnType<typeof startTimedService>> | undefined;
let busProcess = 0;
try {
  let display = 90;
  while (existsSync(`/tmp/.X11-unix/X${display}`) || existsSync(`/tmp/.X${display}-lock`)) display += 1;
  start("Xvfb", [`:${display}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"]);
  env.DISPLAY = `:${display}`;
  await until(() => existsSync(`/tmp/.X11-unix/X${display}`), 10, "Xvfb");
  const bus = spawnSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"], { env, encoding: "utf8" });
  const [address, busPid] = bus.stdout.trim().split("\n");
  if (!address) throw new Error("no D-Bus session: " + bus.stderr);
  env.DBUS_SESSION_BUS_ADDRESS = address;
  busProcess = Number(busPid);
  // A keyring of this run, unlocked, so the program's session commands answer as they would.
  start("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], "bench-keyring");
  await until(
    () =>
      spawnSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env, encoding: "utf8" },
      ).stdout?.includes("boolean true") ?? false,
    10,
    "the keyring",
  );

  const fixture = join(work, "fixture.json");
  writeFileSync(fixture, JSON.stringify(conversationFixture(2000)));
  service = await startTimedService(fixture, Number(servicePort));
  const { bobToken, general, newestId } = await benchConversation(service.url, PASSWORD);

  // Only this start has the engine's remote debugging; the port is this network namespace's own.
  env.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${DEVTOOLS_PORT}`;
  const orvex = start(program, ["--skip-startup-update"]);
  const page = await CdpPage.open(DEVTOOLS_PORT, "orvex://");
  await page.send("Page.enable");
  // The probes must be there before the interface's script: start the page again with them.
  await page.send("Page.addScriptToEvaluateOnNewDocument", { source: pageProbes });
  await page.send("Page.reload", { ignoreCache: true });
  await pause(500);
  const version = await page.run(() => /Chrome\/([\d.]+)/.exec(navigator.userAgent)?.[1] ?? "?");
  const results = await measureConversation(
    page,
    {
      serviceUrl: service.url,
      take: service.take,
      connections: service.connections,
      password: PASSWORD,
      bobToken,
      channelId: general.id,
      newestId,
    },
    () => descendants(orvex.pid!, "--type=renderer"),
  );
  page.close();
  printResults(`the program: Qt WebEngine, Chromium ${version}, under Xvfb`, results);
} finally {
  for (const child of children.reverse()) {
    try {
      process.kill(-child.pid!, "SIGTERM");
    } catch {
      // Already gone.
    }
  }
  try {
    if (busProcess > 0) process.kill(busProcess, "SIGTERM");
  } catch {
    // Already gone.
  }
  await service?.stop();
}
