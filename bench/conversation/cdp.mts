// A small DevTools protocol client for the conversation benchmark: one page's
// own socket (from the browser's /json/list), commands, events and scripts run
// in the page. It speaks only to loopback. The benchmark drives both Debian's
// chromium and the program's Qt WebEngine view with it; it attaches nothing
// but what it asks for, so the page's memory holds no inspector buffers.
//
// Needs Node's WebSocket (node --experimental-websocket on Node 20).
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

interface Pending {
  resolve(value: unknown): void;
  reject(error: Error): void;
}

export class CdpPage {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, ((params: unknown) => void)[]>();

  private constructor(private readonly socket: WebSocket) {
    socket.addEventListener("message", (event) => {
      const message = JSON.parse(String(event.data)) as {
        id?: number;
        result?: unknown;
        error?: { message: string };
        method?: string;
        params?: unknown;
      };
      if (message.id !== undefined) {
        const call = this.pending.get(message.id);
        this.pending.delete(message.id);
        if (message.error) call?.reject(new Error(message.error.message));
        else call?.resolve(message.result);
      } else if (message.method) {
        for (const listener of this.listeners.get(message.method) ?? []) listener(message.params);
      }
    });
    socket.addEventListener("close", () => {
      for (const call of this.pending.values()) call.reject(new Error("the page's DevTools socket closed"));
      this.pending.clear();
    });
  }

  /** Connects to the first page target of a browser whose DevTools listen on `port`. */
  static async open(port: number, accept: (target: { url: string }) => boolean = () => true): Promise<CdpPage> {
    type Target = { type: string; url: string; webSocketDebuggerUrl?: string };
    let target: Target | undefined;
    for (let tries = 0; tries < 200 && !target; tries += 1) {
      try {
        const list = (await (await fetch(`http://127.0.0.1:${port}/json/list`)).json()) as Target[];
        target = list.find((entry) => entry?.type === "page" && entry.webSocketDebuggerUrl && accept(entry));
      } catch {
        // Not listening yet.
      }
      if (!target) await new Promise((wait) => setTimeout(wait, 100));
    }
    if (!target?.webSocketDebuggerUrl) throw new Error(`no page target on DevTools port ${port}`);
    const socket = new WebSocket(target.webSocketDebuggerUrl);
    await new Promise<void>((resolve, reject) => {
      socket.addEventListener("open", () => resolve(), { once: true });
      socket.addEventListener("error", () => reject(new Error("cannot open the page's DevTools socket")), { once: true });
    });
    return new CdpPage(socket);
  }

  send<T = unknown>(method: string, params: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  on(method: string, listener: (params: unknown) => void): void {
    this.listeners.set(method, [...(this.listeners.get(method) ?? []), listener]);
  }

  /** Runs a function in the page with JSON arguments and answers its JSON result, awaiting a promise. */
  async run<T, A extends unknown[]>(fn: (...args: A) => T | Promise<T>, ...args: A): Promise<T> {
    // tsx names the functions it compiles with a helper that the page lacks.
    const expression = `globalThis.__name ??= (target) => target; (${fn.toString()})(...${JSON.stringify(args)})`;
    const answer = await this.send<{ result: { value?: T }; exceptionDetails?: { exception?: { description?: string }; text: string } }>(
      "Runtime.evaluate",
      { expression, awaitPromise: true, returnByValue: true },
    );
    if (answer.exceptionDetails) {
      throw new Error("in the page: " + (answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text));
    }
    return answer.result.value as T;
  }

  /** Waits until a function of the page answers true. */
  async waitFor<A extends unknown[]>(fn: (...args: A) => boolean, timeoutMs: number, ...args: A): Promise<void> {
    const end = Date.now() + timeoutMs;
    while (!(await this.run(fn, ...args))) {
      if (Date.now() > end) throw new Error("timed out waiting in the page for " + fn.toString().slice(0, 200));
      await new Promise((wait) => setTimeout(wait, 25));
    }
  }

  /** Clicks an element as a person would, at its middle. */
  async click(selector: string): Promise<void> {
    const box = await this.run((css: string) => {
      const element = document.querySelector(css);
      if (!element) return null;
      element.scrollIntoView({ block: "nearest" });
      const rect = element.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    }, selector);
    if (!box) throw new Error("nothing to click at " + selector);
    for (const type of ["mouseMoved", "mousePressed", "mouseReleased"]) {
      await this.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: type === "mouseMoved" ? 0 : 1 });
    }
  }

  /** Focuses a field and types text into it as one insertion. */
  async fill(selector: string, text: string): Promise<void> {
    await this.run((css: string) => {
      const field = document.querySelector<HTMLInputElement | HTMLTextAreaElement>(css);
      if (!field) throw new Error("no field " + css);
      field.focus();
      field.select();
    }, selector);
    await this.send("Input.insertText", { text });
  }

  /** One key press of a printable character into the focused field. */
  async press(char: string): Promise<void> {
    await this.send("Input.dispatchKeyEvent", { type: "keyDown", key: char, text: char, unmodifiedText: char });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", key: char });
  }

  close(): void {
    this.socket.close();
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
    { stdio: ["ignore", "ignore", "pipe"] },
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
      if (child.exitCode === null) {
        const exited = new Promise((done) => child.once("exit", done));
        child.kill("SIGTERM");
        await exited;
      }
      rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}
