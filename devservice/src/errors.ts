/** A refusal that reaches the client as its status and a JSON `message`. */
export class HttpError extends Error {
  constructor(readonly status: number, message: string, readonly headers: Record<string, string> = {}) {
    super(message);
  }
}

export const badRequest = (message: string) => new HttpError(400, message);
export const unauthorized = (message: string) => new HttpError(401, message);
export const forbidden = (message: string) => new HttpError(403, message);
export const notFound = (message: string) => new HttpError(404, message);
export const conflict = (message: string) => new HttpError(409, message);
/** Too much at once; the client may try again after `retryMs`. */
export const tooMany = (message: string, retryMs: number) =>
  new HttpError(429, message, { "Retry-After": String(Math.max(1, Math.ceil(retryMs / 1000))) });
/** The service is saturated for everyone; the refused request changed nothing. */
export const busy = (message: string) => new HttpError(503, message, { "Retry-After": "1" });
