import type { Socket } from "node:net";

/**
 * Token buckets per key: `burst` actions at once, then `perSecond`. A bucket that has
 * filled up again says nothing a fresh one would not, so it is dropped when the map grows.
 */
export class RateLimiter {
  private readonly buckets = new Map<string, { tokens: number; at: number }>();

  constructor(
    readonly burst: number,
    readonly perSecond: number,
    private readonly now: () => number = Date.now,
    private readonly maxEntries = 10_000,
  ) {}

  /** Takes one action for the key: 0 when allowed, else the milliseconds until one is. */
  take(key: string): number {
    const now = this.now();
    let bucket = this.buckets.get(key);
    if (!bucket) {
      if (this.buckets.size >= this.maxEntries) this.sweep(now);
      this.buckets.set(key, (bucket = { tokens: this.burst, at: now }));
    }
    bucket.tokens = Math.min(this.burst, bucket.tokens + ((now - bucket.at) / 1000) * this.perSecond);
    bucket.at = now;
    if (bucket.tokens >= 1) {
      bucket.tokens -= 1;
      return 0;
    }
    return Math.ceil(((1 - bucket.tokens) / this.perSecond) * 1000);
  }

  private sweep(now: number): void {
    for (const [key, bucket] of this.buckets) {
      if (bucket.tokens + ((now - bucket.at) / 1000) * this.perSecond >= this.burst) this.buckets.delete(key);
    }
  }
}

/** Thrown by a gate whose queue is full. */
export class GateFull extends Error {}

/** Runs at most `concurrency` tasks at once and keeps at most `queue` waiting; more are refused. */
export class Gate {
  private running = 0;
  private readonly waiting: (() => void)[] = [];

  constructor(readonly concurrency: number, readonly queue: number) {}

  get load(): { running: number; waiting: number } {
    return { running: this.running, waiting: this.waiting.length };
  }

  async run<T>(task: () => Promise<T>): Promise<T> {
    if (this.running >= this.concurrency) {
      if (this.waiting.length >= this.queue) throw new GateFull();
      await new Promise<void>((resolve) => this.waiting.push(resolve));
    } else {
      this.running += 1;
    }
    try {
      return await task();
    } finally {
      // The slot passes straight to the next in line, so `running` stays counted.
      const next = this.waiting.shift();
      if (next) next();
      else this.running -= 1;
    }
  }
}

/** Counts what each key holds at once, refusing past `max`. */
export class Holdings {
  private readonly held = new Map<string, number>();

  constructor(readonly max: number) {}

  /** Takes one for the key; answers a release, or undefined when the key holds `max` already. */
  take(key: string): (() => void) | undefined {
    const count = this.held.get(key) ?? 0;
    if (count >= this.max) return undefined;
    this.held.set(key, count + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const left = (this.held.get(key) ?? 1) - 1;
      if (left === 0) this.held.delete(key);
      else this.held.set(key, left);
    };
  }
}

/**
 * Connections that have not shown a session yet, oldest first. They cost nothing to open, so
 * past the bound the oldest goes: a client that stalls loses its place to one that talks.
 */
export class SessionlessConnections {
  private readonly sockets = new Set<Socket>();

  constructor(private readonly max: number) {}

  opened(socket: Socket): void {
    this.sockets.add(socket);
    socket.once("close", () => this.sockets.delete(socket));
    if (this.sockets.size <= this.max) return;
    const [oldest] = this.sockets;
    this.sockets.delete(oldest);
    oldest.destroy();
  }

  /** A request on this connection named a live session, or it became a socket that answers for itself. */
  vouched(socket: Socket): void {
    this.sockets.delete(socket);
  }
}

/** Keeps one account's requests to a route in arrival order while their bodies arrive at their own pace. */
export class Lanes {
  private readonly tails = new Map<string, Promise<void>>();

  /** Joins the key's lane; `turn` resolves once every earlier request of the lane is done. */
  join(key: string): { turn: Promise<void>; done: () => void } {
    const previous = this.tails.get(key) ?? Promise.resolve();
    let done!: () => void;
    const mine = new Promise<void>((resolve) => (done = resolve));
    const tail = previous.then(() => mine);
    this.tails.set(key, tail);
    return {
      turn: previous,
      done: () => {
        done();
        if (this.tails.get(key) === tail) this.tails.delete(key);
      },
    };
  }
}
