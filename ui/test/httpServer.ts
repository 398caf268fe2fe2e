// A real loopback HTTP server for request tests, with the interface's service
// address pointed at it.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { vi } from "vitest";
import { apiBaseUrl } from "../api/request";

export interface ReceivedRequest {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

export type Responder = (request: ReceivedRequest, response: ServerResponse) => void;

export interface TestServer {
  origin: string;
  // Where the stubbed fetch sends requests; the server's own origin unless a test changes it.
  target: string;
  received: ReceivedRequest[];
  respond(responder: Responder): void;
  close(): Promise<void>;
}

export async function startTestServer(): Promise<TestServer> {
  let responder: Responder = (_request, response) => {
    response.setHeader("Content-Type", "application/json");
    response.end("{}");
  };
  const received: ReceivedRequest[] = [];
  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const entry = {
        method: request.method ?? "",
        url: request.url ?? "",
        headers: request.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      received.push(entry);
      responder(entry, response);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  // The build's address is fixed; the real fetch goes to this server instead.
  const realFetch = globalThis.fetch;
  const handle: TestServer = {
    origin,
    target: origin,
    received,
    respond(next) {
      responder = next;
    },
    close() {
      vi.unstubAllGlobals();
      server.closeAllConnections();
      return new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
  vi.stubGlobal("fetch", (input: string | URL | Request, init?: RequestInit) => {
    const address = String(input);
    if (!address.startsWith(apiBaseUrl + "/")) throw new Error(`unexpected address ${address}`);
    return realFetch(handle.target + address.slice(apiBaseUrl.length), init);
  });
  return handle;
}

export function answerJson(status: number, text: string): Responder {
  return (_request, response) => {
    response.statusCode = status;
    response.setHeader("Content-Type", "application/json");
    response.end(text);
  };
}
