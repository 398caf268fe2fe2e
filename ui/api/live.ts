import { liveUrl } from "./service";

// The parts of a WebSocket the connection relies on, so tests can hand in a fake.
export interface LiveSocket {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: unknown) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  send(data: string): void;
  close(): void;
}

export interface LiveEnvironment {
  createSocket(url: string): LiveSocket;
  setTimer(callback: () => void, delayMs: number): unknown;
  clearTimer(handle: unknown): void;
}

// What the connection writes into the workspace's state.
export interface LiveHandlers {
  setLiveConnected(connected: boolean): void;
  setFirstConnect(first: boolean): void;
  raiseRefresh(): void;
}

export const RECONNECT_CAP_MS = 15_000;
export const POLICY_VIOLATION = 1008;

// min(15 s, 1 s × 2^n): 1, 2, 4, 8, then 15 seconds for every further attempt.
export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_CAP_MS, 1_000 * 2 ** attempt);
}

const browserEnvironment: LiveEnvironment = {
  createSocket: (url) => new WebSocket(url) as unknown as LiveSocket,
  setTimer: (callback, delayMs) => window.setTimeout(callback, delayMs),
  clearTimer: (handle) => window.clearTimeout(handle as number),
};

/**
 * One run of the live change-signal socket. The service only says "something
 * changed"; every frame raises a refresh and the content is never read.
 */
export class LiveConnection {
  private socket: LiveSocket | null = null;
  private timer: unknown = null;
  private attempts = 0;
  private active = false;

  constructor(
    private readonly token: string,
    private readonly handlers: LiveHandlers,
    private readonly environment: LiveEnvironment = browserEnvironment,
    private readonly url: string = liveUrl(),
  ) {}

  start(): void {
    if (this.active) return;
    this.active = true;
    this.attempts = 0;
    this.connect();
  }

  stop(): void {
    this.active = false;
    if (this.timer !== null) {
      this.environment.clearTimer(this.timer);
      this.timer = null;
    }
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      // Detach first: the close event of a stopped run must change nothing.
      socket.onopen = null;
      socket.onmessage = null;
      socket.onclose = null;
      try {
        socket.close();
      } catch {
        // Closing a socket that never connected may throw in some engines.
      }
    }
  }

  private connect(): void {
    this.timer = null;
    if (!this.active) return;
    let socket: LiveSocket;
    try {
      socket = this.environment.createSocket(this.url);
    } catch {
      // An address the platform refuses outright counts as a failed attempt.
      this.closed(0);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (!this.active || this.socket !== socket) return;
      socket.send(this.token);
    };
    socket.onmessage = () => {
      if (!this.active || this.socket !== socket) return;
      this.attempts = 0;
      this.handlers.setLiveConnected(true);
      this.handlers.setFirstConnect(false);
      this.handlers.raiseRefresh();
    };
    socket.onclose = (event) => {
      if (!this.active || this.socket !== socket) return;
      this.socket = null;
      this.closed(event?.code ?? 0);
    };
  }

  private closed(code: number): void {
    this.handlers.setLiveConnected(false);
    this.handlers.setFirstConnect(false);
    if (code === POLICY_VIOLATION) this.handlers.raiseRefresh();
    this.timer = this.environment.setTimer(() => this.connect(), reconnectDelay(this.attempts));
    this.attempts += 1;
  }
}
