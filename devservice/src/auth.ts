import { createHash, randomBytes, scrypt, timingSafeEqual } from "node:crypto";
import { busy } from "./errors.ts";
import { Gate, GateFull } from "./limits.ts";

export interface PasswordHash {
  salt: Buffer;
  hash: Buffer;
}

const KEY_LENGTH = 64;
const SCRYPT_OPTIONS = { N: 16384, r: 8, p: 1, maxmem: 64 * 1024 * 1024 };

/**
 * Each hash holds a thread of the shared pool and 16 MiB for tens of milliseconds; a few at
 * once leave the pool to the rest of the service, and a short queue absorbs a burst of
 * sign-ins. Past it the request is refused rather than left to pile up.
 */
export const hashing = new Gate(2, 64);
export const HASHING_BUSY = "Many people are signing in right now. Try again in a moment.";

function derive(password: string, salt: Buffer): Promise<Buffer> {
  const task = () =>
    new Promise<Buffer>((resolve, reject) => {
      scrypt(password.normalize("NFC"), salt, KEY_LENGTH, SCRYPT_OPTIONS, (error, key) =>
        error ? reject(error) : resolve(key),
      );
    });
  return hashing.run(task).catch((error) => {
    throw error instanceof GateFull ? busy(HASHING_BUSY) : error;
  });
}

export async function hashPassword(password: string): Promise<PasswordHash> {
  const salt = randomBytes(16);
  return { salt, hash: await derive(password, salt) };
}

export async function verifyPassword(password: string, stored: PasswordHash): Promise<boolean> {
  const candidate = await derive(password, stored.salt);
  return timingSafeEqual(candidate, stored.hash);
}

/** 32 random bytes, URL-safe Base64 without padding: 43 characters. */
export function newToken(): string {
  return randomBytes(32).toString("base64url");
}

/** Sessions are looked up by a digest so the tokens themselves are never kept. */
export function tokenDigest(token: string): string {
  return createHash("sha256").update(token).digest("hex");
}

/**
 * Counts failed sign-ins per account name and locks the name for the rest of the window.
 * Unknown names count too (so they answer like known ones), which is why old entries
 * expire and the map has a ceiling. Only unknown names make room at the ceiling: otherwise
 * a flood of them, each refused at once, would clear an account's lock within seconds.
 * Accounts are few, so their entries need no ceiling of their own.
 */
export class SignInLimiter {
  // Entries are only ever added at the end, so the map is ordered by `since`.
  private readonly failures = new Map<string, { count: number; since: number; account: boolean }>();

  constructor(
    private readonly maxFailures = 5,
    private readonly windowMs = 15 * 60 * 1000,
    private readonly now: () => number = Date.now,
    readonly maxEntries = 10_000,
  ) {}

  get size(): number {
    return this.failures.size;
  }

  /** Milliseconds until the name may try again, or 0 when it may try now. */
  retryAfter(key: string): number {
    const entry = this.failures.get(key);
    if (!entry) return 0;
    const elapsed = this.now() - entry.since;
    if (elapsed >= this.windowMs) {
      this.failures.delete(key);
      return 0;
    }
    return entry.count >= this.maxFailures ? this.windowMs - elapsed : 0;
  }

  /** `account`: the name belongs to an account. */
  fail(key: string, account = false): void {
    this.expire();
    const entry = this.failures.get(key);
    if (entry) {
      entry.count += 1;
      // The name may have become an account's since its first failure.
      entry.account ||= account;
      return;
    }
    if (this.failures.size >= this.maxEntries) {
      for (const [oldest, { account: kept }] of this.failures) {
        if (kept) continue;
        this.failures.delete(oldest);
        break;
      }
    }
    this.failures.set(key, { count: 1, since: this.now(), account });
  }

  /** Takes back an attempt counted on arrival that was never checked. */
  undo(key: string): void {
    const entry = this.failures.get(key);
    if (!entry) return;
    entry.count -= 1;
    if (entry.count <= 0) this.failures.delete(key);
  }

  succeed(key: string): void {
    this.failures.delete(key);
  }

  private expire(): void {
    const now = this.now();
    for (const [key, entry] of this.failures) {
      if (now - entry.since < this.windowMs) break;
      this.failures.delete(key);
    }
  }
}
