// The plain HTTP client of the load benchmark's honest clients and of its flood.
import { request, type Agent } from "node:http";

export interface Answer {
  status: number;
  body: any;
}

/** A client of one service address: each call goes out on the given agent's connections. */
export function client(serviceUrl: string) {
  const { hostname, port } = new URL(serviceUrl);
  return (agent: Agent, method: "GET" | "POST", path: string, token?: string, body?: unknown): Promise<Answer> =>
    new Promise((done, fail) => {
      const payload = body === undefined ? undefined : JSON.stringify(body);
      const req = request(
        {
          host: hostname,
          port,
          method,
          path,
          agent,
          headers: {
            ...(token ? { Authorization: `Bearer ${token}` } : {}),
            ...(payload !== undefined ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(payload) } : {}),
          },
        },
        (res) => {
          const chunks: Buffer[] = [];
          res.on("data", (c: Buffer) => chunks.push(c));
          res.on("end", () => {
            let parsed: unknown;
            try {
              parsed = JSON.parse(Buffer.concat(chunks).toString());
            } catch {
              // A refusal without a body counts by its status.
            }
            done({ status: res.statusCode ?? 0, body: parsed });
          });
          res.on("error", fail);
        },
      );
      req.on("error", fail);
      req.end(payload);
    });
}
