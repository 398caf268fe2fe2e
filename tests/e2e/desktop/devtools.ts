// The real program's page through its own DevTools socket. Qt WebEngine 6.4 opens the
// DevTools protocol when QTWEBENGINE_REMOTE_DEBUGGING=127.0.0.1:PORT is in the program's
// environment; playwright-core's connectOverCDP fails on it ("Browser context management is not
// supported"), but the page's own socket from /json/list takes Runtime.evaluate and the input
// events. Used by the desktop suite and by the desktop call test.
import WebSocket from "ws";

export interface DevToolsTarget {
  id: string;
  type: string;
  url: string;
  title: string;
  webSocketDebuggerUrl: string;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The targets the program lists, or none while it is not up yet.
export async function listTargets(port: number): Promise<DevToolsTarget[]> {
  try {
    const answer = await fetch(`http://127.0.0.1:${port}/json/list`);
    return (await answer.json()) as DevToolsTarget[];
  } catch {
    return [];
  }
}

// A page expression for the first element that a CSS selector finds, optionally the first whose
// text contains `text`.
export function selected(selector: string, text?: string): string {
  if (text === undefined) return `document.querySelector(${JSON.stringify(selector)})`;
  return `[...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => e.textContent.includes(${JSON.stringify(text)}))`;
}

export class PageSession {
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
  private readonly listeners = new Map<string, (params: unknown) => void>();

  private constructor(private readonly socket: WebSocket) {
    socket.on("message", (data) => {
      const message = JSON.parse(String(data)) as { id?: number; method?: string; params?: unknown; result?: unknown; error?: { message: string } };
      if (message.id === undefined) {
        if (message.method) this.listeners.get(message.method)?.(message.params);
        return;
      }
      const call = this.waiting.get(message.id);
      if (!call) return;
      this.waiting.delete(message.id);
      if (message.error) call.reject(new Error(message.error.message));
      else call.resolve(message.result);
    });
    socket.on("close", () => {
      for (const call of this.waiting.values()) call.reject(new Error("the page's DevTools socket closed"));
      this.waiting.clear();
    });
  }

  // Waits for the program's page whose address starts with `urlPrefix` and opens its socket.
  // With type "node" it is a Node process's own inspector target instead.
  static async connect(port: number, { urlPrefix = "orvex://localhost/", timeoutMs = 30_000, type = "page" } = {}): Promise<PageSession> {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const page = (await listTargets(port)).find((target) => target.type === type && target.url.startsWith(urlPrefix));
      if (page) {
        const socket = new WebSocket(page.webSocketDebuggerUrl, { perMessageDeflate: false });
        await new Promise<void>((resolve, reject) => {
          socket.once("open", () => resolve());
          socket.once("error", reject);
        });
        return new PageSession(socket);
      }
      await sleep(200);
    }
    throw new Error(`no page at ${urlPrefix} on DevTools port ${port} within ${timeoutMs} ms`);
  }

  send<T = unknown>(method: string, params: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  // Runs `expression` in the page (promises are awaited) and gives its value as JSON gives it.
  async evaluate<T = unknown>(expression: string): Promise<T> {
    const answer = await this.send<{ result: { value?: unknown }; exceptionDetails?: { text: string; exception?: { description?: string } } }>(
      "Runtime.evaluate",
      { expression, awaitPromise: true, returnByValue: true, userGesture: true },
    );
    if (answer.exceptionDetails) {
      throw new Error(answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text);
    }
    return answer.result.value as T;
  }

  // Polls `expression` until it is truthy; gives its last value.
  async waitFor<T = unknown>(expression: string, timeoutMs = 15_000): Promise<T> {
    const end = Date.now() + timeoutMs;
    let value: T | undefined;
    while (Date.now() < end) {
      value = await this.evaluate<T>(expression).catch(() => undefined);
      if (value) return value;
      await sleep(100);
    }
    throw new Error(`waited ${timeoutMs} ms for ${expression} (last: ${JSON.stringify(value)})`);
  }

  // A real press and release of the primary button at the centre of the element that the
  // page expression `element` gives (see `selected`), after scrolling it into view.
  async click(element: string): Promise<void> {
    const box = await this.waitFor<{ x: number; y: number }>(
      `(() => { const e = ${element};
        if (!e) return null; e.scrollIntoView({ block: "center" });
        const r = e.getBoundingClientRect(); return r.width > 0 ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null; })()`,
    );
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", buttons: 1, clickCount: 1 });
    }
  }

  // Types text into the focused element as an input method would.
  async type(text: string): Promise<void> {
    await this.send("Input.insertText", { text });
  }

  async press(key: "Enter" | "Tab" | "Escape"): Promise<void> {
    const codes = { Enter: 13, Tab: 9, Escape: 27 } as const;
    const event = { key, code: key, windowsVirtualKeyCode: codes[key], nativeVirtualKeyCode: codes[key] };
    await this.send("Input.dispatchKeyEvent", { type: "keyDown", ...event, ...(key === "Enter" ? { text: "\r" } : {}) });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", ...event });
  }

  // Brings the page's focus to the element that the page expression gives.
  async focus(element: string): Promise<void> {
    await this.waitFor(`(() => { const e = ${element}; if (!e) return false; e.focus(); return document.activeElement === e; })()`);
  }

  // Hands the page's events of one kind to `listener`, or to nobody with `undefined`.
  on(method: string, listener: ((params: unknown) => void) | undefined): void {
    if (listener) this.listeners.set(method, listener);
    else this.listeners.delete(method);
  }

  close(): void {
    this.socket.close();
  }
}

// Signs an account that has its password in through the program's sign-in form, and waits for
// the workspace.
export async function signInThroughProgram(page: PageSession, username: string, password: string, timeoutMs = 30_000) {
  await page.waitFor(`!!document.querySelector("form.auth input[name=username]")`, timeoutMs);
  await page.focus(selected("form.auth input[name=username]"));
  await page.type(username);
  await page.press("Enter");
  await page.waitFor(`!!document.querySelector("form.auth input[type=password]")`);
  await page.focus(selected("form.auth input[type=password]"));
  await page.type(password);
  await page.click(selected("form.auth button[type=submit]"));
  await page.waitFor(`!!document.querySelector(".shell .sidebar")`, timeoutMs);
}
