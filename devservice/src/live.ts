import { LIVE_PATH } from "../../contract/index.ts";
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocket, WebSocketServer } from "ws";
import { tokenDigest } from "./auth.ts";
import { refuseRaw } from "./socket.ts";
import type { Store, StoreEvents } from "./store.ts";

/** Close code for a refused or ended session. */
export const POLICY_VIOLATION = 1008;
const TOKEN_WAIT_MS = 10_000;
const CHANGED_FRAME = JSON.stringify({ type: "changed" });

/** The request's address, or undefined when it cannot be parsed (a client may send anything). */
export function requestUrl(raw: string | undefined): URL | undefined {
  try {
    return new URL(raw ?? "/", "http://localhost");
  } catch {
    return undefined;
  }
}

interface LiveSocket {
  socket: WebSocket;
  userId: string;
  digest: string;
}

export interface LiveLimits {
  /** Sockets of one session token at once; a new one past this closes the oldest. */
  livePerToken: number;
  /** How often every socket is pinged; one that has not answered the last ping by then is closed. */
  livePingMs: number;
}

/**
 * The change-signal socket: the client's first frame is its token; afterwards every
 * change that concerns the person sends one frame to each of their sockets.
 */
export class LiveHub implements StoreEvents {
  private readonly server = new WebSocketServer({ noServer: true, maxPayload: 4096 });
  private readonly byUser = new Map<string, Set<LiveSocket>>();
  private readonly pending = new Set<string>();
  private readonly answered = new WeakSet<WebSocket>();
  private readonly pings: NodeJS.Timeout;

  constructor(
    private readonly store: Store,
    private readonly limits: LiveLimits = { livePerToken: 8, livePingMs: 30_000 },
    /** The socket showed a live session. */
    private readonly vouched: (socket: Duplex) => void = () => {},
  ) {
    store.events = this;
    this.pings = setInterval(() => this.ping(), limits.livePingMs);
    this.pings.unref();
  }

  /** A socket whose peer stopped answering holds its place until closed; the browser answers pings by itself. */
  private ping(): void {
    for (const ws of this.server.clients) {
      if (!this.answered.has(ws)) {
        ws.terminate();
        continue;
      }
      this.answered.delete(ws);
      ws.ping();
    }
  }

  handleUpgrade(request: IncomingMessage, socket: Duplex, head: Buffer): void {
    if (requestUrl(request.url)?.pathname !== LIVE_PATH) {
      refuseRaw(socket, "404 Not Found", "Not found.");
      return;
    }
    this.server.handleUpgrade(request, socket, head, (ws) => this.accept(ws, () => this.vouched(socket)));
  }

  private accept(ws: WebSocket, vouched: () => void): void {
    let entry: LiveSocket | undefined;
    // A new socket counts as answering until its first ping.
    this.answered.add(ws);
    ws.on("pong", () => this.answered.add(ws));
    // Only the first frame may be a token; whatever follows a refusal is ignored too.
    let answered = false;
    const timer = setTimeout(() => {
      answered = true;
      ws.close(POLICY_VIOLATION, "No session token");
    }, TOKEN_WAIT_MS);
    ws.on("error", () => ws.terminate());
    ws.on("message", (data, isBinary) => {
      if (answered) return;
      answered = true;
      clearTimeout(timer);
      const token = isBinary ? "" : data.toString();
      const user = token ? this.store.sessionOwner(token) : undefined;
      if (!user) {
        ws.close(POLICY_VIOLATION, "Invalid session token");
        return;
      }
      vouched();
      const digest = tokenDigest(token);
      entry = { socket: ws, userId: user.id, digest };
      let sockets = this.byUser.get(user.id);
      const cameOnline = !sockets || sockets.size === 0;
      if (!sockets) this.byUser.set(user.id, (sockets = new Set()));
      // Sets keep their order of insertion, so the first of this token's sockets is its oldest.
      const ofToken = [...sockets].filter((s) => s.digest === digest);
      for (const old of ofToken.slice(0, Math.max(0, ofToken.length - this.limits.livePerToken + 1))) {
        sockets.delete(old);
        old.socket.close(POLICY_VIOLATION, "Too many live connections for this session");
      }
      sockets.add(entry);
      ws.send(CHANGED_FRAME);
      if (cameOnline) this.changed(this.others(user.id));
    });
    ws.on("close", () => {
      clearTimeout(timer);
      if (!entry) return;
      const sockets = this.byUser.get(entry.userId);
      sockets?.delete(entry);
      if (sockets && sockets.size === 0) {
        this.byUser.delete(entry.userId);
        this.changed(this.others(entry.userId));
      }
    });
  }

  private others(userId: string): string[] {
    return [...this.store.relatedTo(userId)].filter((id) => id !== userId);
  }

  /** Changes made by one request are gathered so each person gets one frame for them. */
  changed(userIds: Iterable<string>): void {
    const first = this.pending.size === 0;
    for (const id of userIds) this.pending.add(id);
    if (first && this.pending.size > 0) queueMicrotask(() => this.flush());
  }

  private flush(): void {
    const userIds = [...this.pending];
    this.pending.clear();
    for (const userId of userIds) {
      for (const entry of this.byUser.get(userId) ?? []) {
        if (entry.socket.readyState === WebSocket.OPEN) entry.socket.send(CHANGED_FRAME);
      }
    }
  }

  sessionsEnded(digests: string[]): void {
    const ended = new Set(digests);
    for (const sockets of this.byUser.values()) {
      for (const entry of sockets) {
        if (ended.has(entry.digest)) entry.socket.close(POLICY_VIOLATION, "Session ended");
      }
    }
  }

  isOnline(userId: string): boolean {
    return (this.byUser.get(userId)?.size ?? 0) > 0;
  }

  close(): void {
    clearInterval(this.pings);
    for (const ws of this.server.clients) ws.terminate();
    this.server.close();
  }
}
