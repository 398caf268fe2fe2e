// The development service as the conversation benchmark runs it: the same
// store, data set loader and request handling as `npm start`, in a process of
// its own, with the service's own time for each request written to standard
// output as one line "timing METHOD URL MILLISECONDS", and the number of
// connections it accepted as "connection N".
//
// Beside it, "/bench/floor?bytes=N" answers at once with N bytes of JSON and
// the service's headers: the same walk against it shows what the browser's
// own round trips cost.
//
// Usage: tsx bench/conversation/service.mts FIXTURE.json [PORT]   (a free port without one)
import { performance } from "node:perf_hooks";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { loadFixture, readFixtureFile } from "../../devservice/src/fixture.ts";
import { createService } from "../../devservice/src/server.ts";
import { Store } from "../../devservice/src/store.ts";

const store = new Store();
loadFixture(store, readFixtureFile(process.argv[2]));
const { server } = createService(store, { url: "ws://127.0.0.1:7880" });

// Listeners run in the order they were added: this one starts the clock just
// before the service's own handler sees the request.
const [handler] = server.listeners("request") as ((req: IncomingMessage, res: ServerResponse) => void)[];
server.removeAllListeners("request");
const floors = new Map<number, Buffer>();
const corsHeaders = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  "Access-Control-Allow-Headers": "Authorization, Content-Type",
  "Access-Control-Max-Age": "600",
};
server.on("request", (req, res) => {
  const floor = /^\/bench\/floor\?bytes=(\d{1,7})(&|$)/.exec(req.url ?? "");
  if (floor) {
    const bytes = Number(floor[1]);
    let body = floors.get(bytes);
    if (!body) {
      body = Buffer.from(JSON.stringify({ posts: [], hasMore: true, filler: "" }).slice(0, -2) + "x".repeat(Math.max(0, bytes - 36)) + '"}');
      floors.set(bytes, body);
    }
    // A preflight gets what the service answers it: an empty object.
    const payload = req.method === "OPTIONS" ? Buffer.from("{}") : body;
    res.writeHead(200, { ...corsHeaders, "Content-Type": "application/json; charset=utf-8", "Content-Length": payload.length, "Cache-Control": "no-store" });
    res.end(payload);
    req.resume();
    return;
  }
  // From the request's arrival to the answer handed to the socket.
  const start = performance.now();
  const end = res.end;
  res.end = function (this: ServerResponse, ...args: Parameters<ServerResponse["end"]>) {
    const ms = performance.now() - start;
    const result = end.apply(this, args);
    process.stdout.write(`timing ${req.method} ${req.url} ${ms.toFixed(3)}\n`);
    return result;
  } as ServerResponse["end"];
  handler(req, res);
});
let connections = 0;
server.on("connection", () => process.stdout.write(`connection ${++connections}\n`));

server.listen(Number(process.argv[3] ?? 0), "127.0.0.1", () => {
  const { port } = server.address() as AddressInfo;
  process.stdout.write(`Orvex development service listening on http://127.0.0.1:${port}\n`);
});
for (const signal of ["SIGINT", "SIGTERM"] as const) {
  process.on(signal, () => {
    server.closeAllConnections();
    server.close(() => process.exit(0));
  });
}
