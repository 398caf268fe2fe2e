import type { IncomingMessage } from "node:http";
import { busy, HttpError } from "./errors.ts";

export const BODY_LIMIT = 2 * 1024 * 1024;
/** The part of each body that does not draw on the shared pool of large bodies. */
export const SMALL_BODY = 64 * 1024;

/** The client left before its request was whole: not a failure of the service. */
export class ClientGone extends Error {}

/** Bytes that bodies in flight hold beyond their first SMALL_BODY, shared by every client. */
export class BodyPool {
  constructor(private free: number) {}

  take(bytes: number): boolean {
    if (bytes > this.free) return false;
    this.free -= bytes;
    return true;
  }

  give(bytes: number): void {
    this.free += bytes;
  }
}

// A body refused part way is not read on; the connection ends with the answer.
const CLOSE = { Connection: "close" };
const TOO_LARGE = () => new HttpError(413, "The request body is larger than 2 MiB.", CLOSE);

/**
 * Reads the whole body within the deadline, refusing more than the limit without keeping it
 * and refusing a large body when the pool of large bodies is spent.
 */
export function readBody(req: IncomingMessage, deadlineMs: number, pool: BodyPool): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers["content-length"]);
    if (Number.isFinite(declared) && declared > BODY_LIMIT) {
      req.resume();
      reject(TOO_LARGE());
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let pooled = 0;
    let done = false;
    const finish = (outcome: () => void) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      chunks.length = 0;
      pool.give(pooled);
      pooled = 0;
      outcome();
    };
    // The rest of a refused body is not read at all: the connection closes after the answer.
    const refuse = (error: HttpError) =>
      finish(() => {
        req.pause();
        reject(error);
      });
    const timer = setTimeout(
      () => refuse(new HttpError(408, "The request body did not arrive in time.", CLOSE)),
      deadlineMs,
    );
    /** Takes what the body holds beyond SMALL_BODY from the pool; refuses the body when the pool is spent. */
    const reserve = (bytes: number): boolean => {
      const over = Math.max(0, bytes - SMALL_BODY) - pooled;
      if (over <= 0) return true;
      if (!pool.take(over)) {
        const refusal = busy("The service is receiving too many large requests. Try again in a moment.");
        refuse(new HttpError(refusal.status, refusal.message, { ...refusal.headers, ...CLOSE }));
        return false;
      }
      pooled += over;
      return true;
    };
    // A declared length is reserved before any of it is read, so a refusal costs no reading.
    if (Number.isFinite(declared) && !reserve(declared)) return;
    req.on("data", (chunk: Buffer) => {
      if (done) return;
      size += chunk.length;
      if (size > BODY_LIMIT) {
        refuse(TOO_LARGE());
        return;
      }
      if (!reserve(size)) return;
      chunks.push(chunk);
    });
    req.on("end", () => {
      if (done) return;
      const body = Buffer.concat(chunks);
      finish(() => resolve(body));
    });
    // A client that goes away mid-body leaves nothing waiting, and there is nobody to answer.
    req.on("error", () => finish(() => reject(new ClientGone())));
    req.on("close", () => {
      if (!req.complete) finish(() => reject(new ClientGone()));
    });
  });
}
