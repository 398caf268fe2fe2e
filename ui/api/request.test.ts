// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { answerJson, startTestServer, type TestServer } from "../test/httpServer";
import { ApiError, REQUEST_TIMEOUT_MS, apiBaseUrl, apiRequest, apiRequestWithText, errorText } from "./request";

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());
afterEach(() => {
  server.received.length = 0;
  server.respond(answerJson(200, "{}"));
});

function lastRequest() {
  return server.received[server.received.length - 1];
}

describe("apiRequest: what is sent", () => {
  it.each([
    { name: "no token, no body", token: undefined, body: undefined, method: "GET", auth: undefined, type: undefined, text: "" },
    { name: "empty token", token: "", body: undefined, method: "GET", auth: undefined, type: undefined, text: "" },
    { name: "token, no body", token: "tok-1", body: undefined, method: "GET", auth: "Bearer tok-1", type: undefined, text: "" },
    { name: "empty object body", token: "t", body: {}, method: "POST", auth: "Bearer t", type: "application/json", text: "{}" },
    {
      name: "undefined members left out, null kept, order kept",
      token: undefined,
      body: { b: 1, skipped: undefined, a: null, c: "x" },
      method: "POST",
      auth: undefined,
      type: "application/json",
      text: '{"b":1,"a":null,"c":"x"}',
    },
  ])("$name", async ({ token, body, method, auth, type, text }) => {
    await apiRequest("/probe?x=1&y=a%20b", token, body);
    const request = lastRequest();
    expect(request.method).toBe(method);
    expect(request.url).toBe("/probe?x=1&y=a%20b");
    expect(request.headers.authorization).toBe(auth);
    expect(request.headers["content-type"]).toBe(type);
    expect(request.body).toBe(text);
  });

  it("never sends cookies or a header of its own beyond the two", async () => {
    await apiRequest("/probe", "t", { a: 1 });
    const { headers } = lastRequest();
    expect(headers.cookie).toBeUndefined();
    expect(Object.keys(headers).filter((name) => name.startsWith("x-"))).toEqual([]);
  });

  it("asks the platform not to use the HTTP cache", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    await apiRequest("/probe");
    expect(fetchSpy.mock.calls[0][0]).toBe(apiBaseUrl + "/probe");
    expect(fetchSpy.mock.calls[0][1]?.cache).toBe("no-store");
  });
});

describe("apiRequest: answers", () => {
  it.each([
    { name: "object", status: 200, text: '{"a":[1,2]}', value: { a: [1, 2] } },
    { name: "array", status: 200, text: "[1,\"two\"]", value: [1, "two"] },
    { name: "text", status: 200, text: '"just text"', value: "just text" },
    { name: "null", status: 200, text: "null", value: null },
    { name: "status 201", status: 201, text: '{"ok":true}', value: { ok: true } },
    { name: "status 299", status: 299, text: "7", value: 7 },
  ])("a success with $name resolves with the parsed value, and with its text as it came", async ({ status, text, value }) => {
    server.respond(answerJson(status, text));
    await expect(apiRequest("/x")).resolves.toEqual(value);
    server.respond(answerJson(status, text));
    await expect(apiRequestWithText("/x")).resolves.toEqual({ value, text });
  });

  it.each([
    { status: 401, text: '{"message":"Session expired."}', message: "Session expired." },
    { status: 400, text: '{"message":"Username taken."}', message: "Username taken." },
    { status: 500, text: '{"message":""}', message: "Request failed." },
    { status: 500, text: "{}", message: "Request failed." },
    { status: 503, text: '{"message":42}', message: "Request failed." },
    { status: 404, text: '["message"]', message: "Request failed." },
    { status: 409, text: '"Conflict"', message: "Request failed." },
    { status: 302, text: '{"message":"Moved"}', message: "Moved" },
  ])("status $status with $text rejects with ApiError \"$message\"", async ({ status, text, message }) => {
    server.respond(answerJson(status, text));
    const failure = await apiRequest("/x").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as ApiError).status).toBe(status);
    expect((failure as ApiError).message).toBe(message);
    expect(errorText(failure)).toBe(message);
  });

  it.each([
    { name: "an empty 200 body", status: 200, text: "", type: "application/json" },
    { name: "a 204", status: 204, text: "", type: "application/json" },
    { name: "an HTML error page", status: 502, text: "<html><body>Bad gateway</body></html>", type: "text/html" },
    { name: "a 401 without JSON", status: 401, text: "Unauthorized", type: "text/plain" },
  ])("$name rejects with the platform's parse error, not ApiError", async ({ status, text, type }) => {
    server.respond((_request, response) => {
      response.statusCode = status;
      response.setHeader("Content-Type", type);
      response.end(text);
    });
    const failure = await apiRequest("/x").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyntaxError);
    expect(failure).not.toBeInstanceOf(ApiError);
  });

  it("a refused connection rejects with the platform's network error", async () => {
    const { createServer } = await import("node:net");
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as { port: number }).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    server.target = `http://127.0.0.1:${port}`;
    const failure = await apiRequest("/x").catch((error: unknown) => error);
    server.target = server.origin;
    expect(failure).toBeInstanceOf(TypeError);
    expect(failure).not.toBeInstanceOf(ApiError);
  });
});

describe("apiRequest: time-out", () => {
  // Only the timers are fake, so the server's stall is real and the 15 seconds
  // pass at once.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("aborts when the answer does not come, after exactly 15 seconds", async () => {
    let arrived!: () => void;
    const requested = new Promise<void>((resolve) => (arrived = resolve));
    server.respond(() => arrived());
    let settled = false;
    const failure = apiRequest("/slow")
      .catch((error: unknown) => error)
      .finally(() => (settled = true));
    await requested;
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await failure;
    expect(REQUEST_TIMEOUT_MS).toBe(15_000);
    expect((error as DOMException).name).toBe("TimeoutError");
    expect(errorText(error)).toBe("signal timed out");
  });

  it("aborts while the body is still arriving", async () => {
    let started!: () => void;
    const bodyStarted = new Promise<void>((resolve) => (started = resolve));
    server.respond((_request, response) => {
      response.statusCode = 200;
      response.setHeader("Content-Type", "application/json");
      response.write('{"posts":[', () => started());
    });
    const failure = apiRequest("/slow-body").catch((error: unknown) => error);
    await bodyStarted;
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(((await failure) as DOMException).name).toBe("TimeoutError");
  });

  it("a request that is answered leaves no timer behind", async () => {
    server.respond((_request, response) => {
      response.setHeader("Content-Type", "application/json");
      response.end("{}");
    });
    await expect(apiRequest("/quick")).resolves.toEqual({});
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("errorText", () => {
  it.each([
    { name: "a plain text (a native rejection)", failure: "Windows Credential Manager could not read your saved session.", text: "Something went wrong." },
    { name: "null", failure: null, text: "Something went wrong." },
    { name: "undefined", failure: undefined, text: "Something went wrong." },
    { name: "a number", failure: 7, text: "Something went wrong." },
    { name: "an object with a message", failure: { message: "looks like an error" }, text: "Something went wrong." },
    { name: "an Error", failure: new Error("Passwords do not match."), text: "Passwords do not match." },
    { name: "an Error without message", failure: new Error(""), text: "" },
    { name: "an ApiError", failure: new ApiError("Nope.", 403), text: "Nope." },
    { name: "a DOMException", failure: new DOMException("The operation timed out.", "TimeoutError"), text: "The operation timed out." },
  ])("of $name", ({ failure, text }) => {
    expect(errorText(failure)).toBe(text);
  });

  // The screens with texts of their own: the console, the photo card and the device card.
  it.each([
    { name: "a plain text", failure: "native failure", text: "Could not change device." },
    { name: "null", failure: null, text: "Could not change device." },
    { name: "an Error", failure: new Error("Device in use."), text: "Device in use." },
    { name: "an Error without message", failure: new Error(""), text: "Could not change device." },
    { name: "a DOMException", failure: new DOMException("Permission denied", "NotAllowedError"), text: "Permission denied" },
  ])("with a fallback, of $name", ({ failure, text }) => {
    expect(errorText(failure, "Could not change device.")).toBe(text);
  });
});
