import { after } from "node:test";
import { WebSocket } from "ws";
import { loadFixture, type Fixture } from "../src/fixture.ts";
import { startService, type RunningService } from "../src/server.ts";
import { Store } from "../src/store.ts";
import type { VoiceConfig } from "../src/voice.ts";

export const PASSWORD = "a long enough password";

export interface Answer {
  status: number;
  body: any;
  headers: Headers;
}

export class Harness {
  private constructor(readonly service: RunningService) {}

  static async start(options: { fixture?: Fixture; voice?: VoiceConfig } = {}): Promise<Harness> {
    const store = new Store();
    if (options.fixture) loadFixture(store, options.fixture);
    const service = await startService({
      host: "127.0.0.1",
      port: 0,
      store,
      voice: options.voice ?? { url: "ws://media.invalid" },
    });
    const harness = new Harness(service);
    after(() => service.close());
    return harness;
  }

  get url(): string {
    return this.service.url;
  }

  get store(): Store {
    return this.service.store;
  }

  async call(path: string, token?: string, body?: unknown): Promise<Answer> {
    const headers: Record<string, string> = {};
    if (token) headers.Authorization = `Bearer ${token}`;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const response = await fetch(this.url + path, {
      method: body === undefined ? "GET" : "POST",
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: JSON.parse(text), headers: response.headers };
  }

  /** Calls and insists on a success, answering the body. */
  async ok(path: string, token?: string, body?: unknown): Promise<any> {
    const answer = await this.call(path, token, body);
    if (answer.status !== 200) {
      throw new Error(`${path} answered ${answer.status}: ${JSON.stringify(answer.body)}`);
    }
    return answer.body;
  }

  /** Signs in, setting the password first when the account has none. */
  async signIn(username: string, password = PASSWORD): Promise<{ token: string; user: any }> {
    const check = await this.ok("/auth/username", undefined, { username });
    if (check.needsPassword) {
      return this.ok("/auth/setup", undefined, { username: check.username, password, remember: false, confirmation: password });
    }
    return this.ok("/auth/login", undefined, { username: check.username, password, remember: false });
  }

  private adminToken?: string;

  async admin(): Promise<string> {
    this.adminToken ??= (await this.signIn("admin")).token;
    return this.adminToken;
  }

  /** Creates accounts through the administrator and signs each in. */
  async people(...names: string[]): Promise<{ token: string; user: any }[]> {
    const admin = await this.admin();
    const sessions = [];
    for (const name of names) {
      await this.ok("/admin/accounts", admin, { username: name });
      sessions.push(await this.signIn(name));
    }
    return sessions;
  }

  async befriend(a: { token: string; user: any }, b: { token: string; user: any }): Promise<void> {
    await this.ok("/friends", a.token, { username: b.user.username });
    const request = (await this.ok("/state", b.token)).relationships.find((r: any) => r.peer.id === a.user.id);
    await this.ok("/friends/respond", b.token, { id: request.id, accept: true });
  }
}

/** A live socket that records what it receives. */
export class LiveClient {
  readonly frames: string[] = [];
  closeCode: number | undefined;
  private waiters: (() => void)[] = [];
  readonly opened: Promise<void>;
  readonly closed: Promise<number>;

  constructor(url: string, firstFrame?: string) {
    const socket = new WebSocket(url.replace(/^http/, "ws") + "/live");
    this.socket = socket;
    this.opened = new Promise((resolve, reject) => {
      socket.once("open", () => {
        if (firstFrame !== undefined) socket.send(firstFrame);
        resolve();
      });
      socket.once("error", reject);
    });
    this.closed = new Promise((resolve) =>
      socket.once("close", (code) => {
        this.closeCode = code;
        resolve(code);
        this.wake();
      }),
    );
    socket.on("message", (data) => {
      this.frames.push(data.toString());
      this.wake();
    });
  }

  private readonly socket: WebSocket;

  private wake(): void {
    const waiters = this.waiters;
    this.waiters = [];
    waiters.forEach((w) => w());
  }

  /** Waits until at least `count` frames have arrived (fails after a while). */
  async waitFrames(count: number, timeoutMs = 3000): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (this.frames.length < count) {
      if (this.closeCode !== undefined) throw new Error(`socket closed with ${this.closeCode} after ${this.frames.length} frames`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`only ${this.frames.length} of ${count} frames arrived`);
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  send(text: string): void {
    this.socket.send(text);
  }

  close(): void {
    this.socket.close();
  }
}

/** Lets in-flight frames arrive before counting them. */
export const settle = (ms = 150) => new Promise((resolve) => setTimeout(resolve, ms));
