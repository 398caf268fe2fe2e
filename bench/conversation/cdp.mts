// The conversation benchmark's hold on a page: the desktop suite's DevTools
// client (the page's own socket from the engine's /json/list), with scripts
// given as functions with JSON arguments and printable key presses. It speaks
// only to loopback and attaches nothing but what it asks for, so the page's
// memory holds no inspector buffers. The benchmark drives both Debian's
// chromium and the program's Qt WebEngine view with it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PageSession } from "../../tests/e2e/desktop/devtools.ts";

export class CdpPage {
  private constructor(private readonly session: PageSession) {}

  /** Connects to the first page target whose address starts with `urlPrefix`, of an engine whose DevTools listen on `port`. */
  static async open(port: number, urlPrefix: string): Promise<CdpPage> {
    return new CdpPage(await PageSession.connect(port, { urlPrefix, timeoutMs: 60_000 }));
  }

  send<T = unknown>(method: string, params: Record<string, unknown> = {}): Promise<T> {
    return this.session.send<T>(method, params);
  }

  /** Runs a function in the page with JSON arguments and answers its JSON result, awaiting a promise. */
  run<T, A extends unknown[]>(fn: (...args: A) => T | Promise<T>, ...args: A): Promise<T> {
    // tsx names the functions it compiles with a helper that the page lacks.
    return this.session.evaluate<T>(`globalThis.__name ??= (target) => target; (${fn.toString()})(...${JSON.stringify(args)})`);
  }

  /** Waits until a function of the page answers true. */
  async waitFor<A extends unknown[]>(fn: (...args: A) => boolean, timeoutMs: number, ...args: A): Promise<void> {
    const end = Date.now() + timeoutMs;
    while (!(await this.run(fn, ...args))) {
      if (Date.now() > end) throw new Error("timed out waiting in the page for " + fn.toString().slice(0, 200));
      await new Promise((wait) => setTimeout(wait, 25));
    }
  }

  /** Clicks the element of a selector as a person would, at its middle. */
  click(selector: string): Promise<void> {
    return this.session.click(`document.querySelector(${JSON.stringify(selector)})`);
  }

  /** Focuses a field, selects its text and types over it as one insertion. */
  async fill(selector: string, text: string): Promise<void> {
    await this.session.focus(`document.querySelector(${JSON.stringify(selector)})`);
    await this.run((css: string) => document.querySelector<HTMLInputElement | HTMLTextAreaElement>(css)!.select(), selector);
    await this.session.type(text);
  }

  /** One key press of a printable character into the focused field. */
  async press(char: string): Promise<void> {
    await this.send("Input.dispatchKeyEvent", { type: "keyDown", key: char, text: char, unmodifiedText: char });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", key: char });
  }

  close(): void {
    this.session.close();
  }
}

/** A chromium, with its DevTools on a free loopback port and a profile of its own. */
export async function launchChromium(executable: string, args: string[], windowSize: { width: number; height: number }) {
  const profile = mkdtempSync(join(tmpdir(), "orvex-bench-chromium-"));
  const child: ChildProcess = spawn(
    executable,
    [
      ...args,
      "--remote-debugging-address=127.0.0.1",
      "--remote-debugging-port=0",
      `--user-data-dir=${profile}`,
      `--window-size=${windowSize.width},${windowSize.height}`,
      ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
      "about:blank",
    ],
    // A group of its own, so that its helper processes end with it.
    { stdio: ["ignore", "ignore", "pipe"], detached: true },
  );
  let output = "";
  const port = await new Promise<number>((resolve, reject) => {
    child.stderr!.on("data", (chunk: Buffer) => {
      output += chunk.toString();
      const match = /DevTools listening on ws:\/\/127\.0\.0\.1:(\d+)\//.exec(output);
      if (match) resolve(Number(match[1]));
    });
    child.once("exit", () => reject(new Error("chromium ended before it listened:\n" + output)));
  });
  const version = /Chrome\/([\d.]+)/.exec(((await (await fetch(`http://127.0.0.1:${port}/json/version`)).json()) as { Browser: string }).Browser)?.[1];
  return {
    port,
    pid: child.pid!,
    version: version ?? "?",
    async close() {
      const group = -child.pid!;
      const alive = () => {
        try {
          process.kill(group, 0);
          return true;
        } catch {
          return false;
        }
      };
      if (alive()) process.kill(group, "SIGTERM");
      // The profile is written until the last of its processes has gone.
      for (let tries = 0; tries < 100 && alive(); tries += 1) await new Promise((wait) => setTimeout(wait, 50));
      if (alive()) process.kill(group, "SIGKILL");
      rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}
