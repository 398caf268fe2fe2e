import { join } from "node:path";
import { repoRoot } from "./paths.ts";
import { startGroup, type Started } from "./processes.ts";

export interface DevService {
  url: string;
  // The built-in media server's own address, when the service started one.
  mediaUrl?: string;
  output(): string;
  stop(): Promise<void>;
}

export interface DevServiceOptions {
  demo?: boolean;
  fixture?: string;
  timeoutMs?: number;
  // A fixed port, for a program built for one address; only inside a private network namespace.
  port?: number;
}

const READY = /^Orvex development service listening on (http:\/\/[^\s;]+)(?:; media server on (ws:\/\/\S+))?.*$/m;

// Starts the development service on a free loopback port (or the one asked for)
// and waits for its ready line.
export async function startDevService(options: DevServiceOptions = {}): Promise<DevService> {
  const args = ["--prefix", join(repoRoot, "devservice"), "start", "--silent", "--", "--host", "127.0.0.1", "--port", String(options.port ?? 0)];
  if (options.demo) args.push("--demo");
  if (options.fixture) args.push("--fixture", options.fixture);
  const started: Started = startGroup("npm", args, { cwd: repoRoot, env: { ...process.env, NO_COLOR: "1" } });
  const ready = await new Promise<RegExpExecArray>((resolve, reject) => {
    const timer = setTimeout(() => {
      cleanup();
      reject(new Error(`the development service did not start:\n${started.output()}`));
    }, options.timeoutMs ?? 30_000);
    const onData = () => {
      const match = READY.exec(started.output());
      if (match) {
        cleanup();
        resolve(match);
      }
    };
    const onExit = () => {
      cleanup();
      reject(new Error(`the development service ended before it was ready:\n${started.output()}`));
    };
    const cleanup = () => {
      clearTimeout(timer);
      started.child.stdout?.off("data", onData);
      started.child.off("exit", onExit);
    };
    started.child.stdout?.on("data", onData);
    started.child.once("exit", onExit);
  }).catch(async (failure: unknown) => {
    await started.stop();
    throw failure;
  });
  return { url: ready[1], mediaUrl: ready[2], output: started.output, stop: started.stop };
}
