import { after } from "node:test";
import { crc32, deflateSync } from "node:zlib";
import { WebSocket } from "ws";
import { loadFixture, type Fixture } from "../src/fixture.ts";
import { startService, type RunningService, type ServiceLimits } from "../src/server.ts";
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

  static async start(options: { fixture?: Fixture; voice?: VoiceConfig; limits?: Partial<ServiceLimits> } = {}): Promise<Harness> {
    const store = new Store();
    if (options.fixture) loadFixture(store, options.fixture);
    const service = await startService({
      host: "127.0.0.1",
      port: 0,
      store,
      voice: options.voice ?? { url: "ws://media.invalid" },
      limits: options.limits,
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

  constructor(url: string, firstFrame?: string, options: { autoPong?: boolean } = {}) {
    const socket = new WebSocket(url.replace(/^http/, "ws") + "/live", options);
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

/** One PNG chunk with its length and checksum. */
export function pngChunk(type: string, data: Buffer = Buffer.alloc(0)): Buffer {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

export interface PngOptions {
  width?: number;
  height?: number;
  /** PNG colour type: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA. */
  colour?: number;
  depth?: number;
  interlaced?: boolean;
  /** Every row's filter type; each filter gives the same bytes a different meaning, which is fine for a fixture. */
  filter?: number;
  /** Pads the file with a private ancillary chunk to exactly this many bytes. */
  size?: number;
  /** Varies the pixels, so two images differ. */
  seed?: number;
}

/** A real PNG as an encoder writes it (no palette entries needed beyond one). */
export function pngImage(options: PngOptions = {}): Buffer {
  const { width = 256, height = 256, colour = 6, depth = 8, interlaced = false, filter = 0, seed = 0 } = options;
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour as 0 | 2 | 3 | 4 | 6];
  const passes = interlaced
    ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]].map(([x, y, dx, dy]) => [
        Math.ceil((width - x) / dx),
        Math.ceil((height - y) / dy),
      ])
    : [[width, height]];
  const rows: Buffer[] = [];
  for (const [w, h] of passes) {
    const rowBytes = Math.ceil((w * channels * depth) / 8);
    for (let y = 0; y < h; y += 1) {
      const row = Buffer.alloc(1 + rowBytes);
      row[0] = filter;
      // A palette image names only its one entry; other images may hold anything.
      for (let i = 1; i <= rowBytes; i += 1) row[i] = colour === 3 ? 0 : (i * 7 + y * 13 + seed) & 0xff;
      rows.push(row);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, colour, 0, 0, interlaced ? 1 : 0], 8);
  const parts = [
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    ...(colour === 3 ? [pngChunk("PLTE", Buffer.from([0x33, 0x66, 0x99]))] : []),
    pngChunk("IDAT", deflateSync(Buffer.concat(rows))),
  ];
  const end = pngChunk("IEND");
  if (options.size !== undefined) {
    const used = parts.reduce((sum, p) => sum + p.length, 0) + end.length;
    parts.push(pngChunk("prVt", Buffer.alloc(options.size - used - 12)));
  }
  return Buffer.concat([...parts, end]);
}
