// The one door to the service's JSON API: every request, header, time-out and
// failure shape of the interface goes through here.

import { isObject } from "../../contract";

export const apiBaseUrl: string = __ORVEX_API_BASE_URL__;

export const REQUEST_TIMEOUT_MS = 15_000;

// A service answer with a status outside 200 to 299.
export class ApiError extends Error {
  readonly status: number;

  constructor(message: string, status: number) {
    super(message);
    this.name = "ApiError";
    this.status = status;
  }
}

function failureMessage(answer: unknown): string {
  const message = isObject(answer) ? answer.message : undefined;
  return typeof message === "string" && message.length > 0 ? message : "Request failed.";
}

// Chromium 102, the desktop program's engine, has no AbortSignal.timeout: a
// controller and a timer give the same signal, aborted with the same error.
function timeoutSignal(ms: number): { signal: AbortSignal; clear: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new DOMException("signal timed out", "TimeoutError")), ms);
  return { signal: controller.signal, clear: () => clearTimeout(timer) };
}

// GET without a body, POST with a JSON body; the answer is parsed as JSON before
// its status is looked at, so an answer that is not JSON fails whatever its status.
export async function apiRequest<T = unknown>(path: string, token?: string, body?: unknown): Promise<T> {
  return (await apiRequestWithText<T>(path, token, body)).value;
}

/** An answer with the text it came as: two answers of the same text say the same. */
export interface AnswerWithText<T> {
  value: T;
  text: string;
}

export async function apiRequestWithText<T = unknown>(path: string, token?: string, body?: unknown): Promise<AnswerWithText<T>> {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  const hasBody = body !== undefined;
  if (hasBody) headers["Content-Type"] = "application/json";

  const deadline = timeoutSignal(REQUEST_TIMEOUT_MS);
  try {
    const response = await fetch(apiBaseUrl + path, {
      method: hasBody ? "POST" : "GET",
      headers,
      body: hasBody ? JSON.stringify(body) : undefined,
      cache: "no-store",
      // The same signal also aborts a body that is still arriving.
      signal: deadline.signal,
    });
    const text = await response.text();
    const answer: unknown = JSON.parse(text);
    if (response.status < 200 || response.status > 299) {
      throw new ApiError(failureMessage(answer), response.status);
    }
    return { value: answer as T, text };
  } catch (failure) {
    // An engine may reject with a plain AbortError; the time-out's own error is the one shown.
    if (deadline.signal.aborted && deadline.signal.reason !== undefined) throw deadline.signal.reason;
    throw failure;
  } finally {
    deadline.clear();
  }
}

// The platform's own failures are DOMExceptions, which are not Errors in every engine.
function isErrorObject(failure: unknown): failure is { message: string } {
  return failure instanceof Error || (typeof DOMException !== "undefined" && failure instanceof DOMException);
}

/**
 * The text a screen shows for any failure: an error object's message, else
 * "Something went wrong." (native commands reject with plain texts, which are not
 * shown). A screen with a fallback of its own shows that instead, also for an
 * error object whose message is empty.
 */
export function errorText(failure: unknown, fallback?: string): string {
  if (isErrorObject(failure)) return failure.message === "" && fallback !== undefined ? fallback : failure.message;
  return fallback ?? "Something went wrong.";
}
