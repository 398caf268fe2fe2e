// The hostile account of the load benchmark (see bench.mts), one flood per run:
// FLOOD holds its kind, its end time, the service and the hostile account's token.
import { Agent, request } from "node:http";
import { connect, type Socket } from "node:net";

const { kind, until, serviceUrl, token, channelId } = JSON.parse(process.env.FLOOD ?? "{}");
const { hostname, port } = new URL(serviceUrl);
/** Each flood stops at this many requests even if the phase has time left. */
const FLOOD_MAX_REQUESTS = 200_000;
const FLOOD_CONNECTIONS = 16;
const STALLED_BODIES = 500;

function call(agent: Agent, method: "GET" | "POST", path: string, body?: unknown): Promise<{ status: number; body: any }> {
  return new Promise((done, fail) => {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const req = request(
      {
        host: hostname,
        port,
        method,
        path,
        agent,
        headers: {
          Authorization: `Bearer ${token}`,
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
            // Counted by its status.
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

const tally = (map: Map<string | number, number>) => [...map].map(([s, c]) => `${c} × ${s}`).join(", ");

/** Posts of 4,000 characters and reaction toggles as fast as the connections allow. */
async function actions(): Promise<string> {
  const agent = new Agent({ keepAlive: true, maxSockets: FLOOD_CONNECTIONS });
  const conversation = `type=text&target=${encodeURIComponent(channelId)}`;
  const target = (await call(agent, "GET", `/messages?${conversation}`)).body.posts.at(-1).id;
  let sent = 0;
  const statuses = new Map<number, number>();
  await Promise.all(
    Array.from({ length: FLOOD_CONNECTIONS }, async (_, lane) => {
      for (let n = 0; Date.now() < until && sent < FLOOD_MAX_REQUESTS; n += 1) {
        sent += 1;
        const post = lane % 2 === 0;
        const body = post
          ? { type: "text", target: channelId, body: "x".repeat(4000) }
          : { type: "text", target: channelId, postId: target, action: "react", emoji: "🔥", active: n % 2 === 0 };
        const answer = await call(agent, "POST", post ? "/messages" : "/messages/manage", body).catch(() => ({ status: 0 }));
        statuses.set(answer.status, (statuses.get(answer.status) ?? 0) + 1);
      }
    }),
  );
  agent.destroy();
  return `${sent} requests (${tally(statuses)})`;
}

/** Connections without a session, each sending 2 MiB − 1 byte of a 2 MiB body and stopping there. */
async function stalled(): Promise<string> {
  const chunk = Buffer.alloc(2 * 1024 * 1024 - 1, 0x20);
  const sockets: Socket[] = [];
  const statuses = new Map<string, number>();
  for (let i = 0; i < STALLED_BODIES && Date.now() < until; i += 1) {
    const socket = connect(Number(port), hostname);
    let reply = "";
    socket.on("data", (d) => (reply += d.toString()));
    socket.on("error", () => {});
    socket.on("close", () => {
      const status = reply.match(/^HTTP\/1\.1 (\d{3})/)?.[1] ?? "closed";
      statuses.set(status, (statuses.get(status) ?? 0) + 1);
    });
    socket.write(`POST /auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: ${2 * 1024 * 1024}\r\n\r\n`);
    socket.write(chunk);
    sockets.push(socket);
    if (i % 50 === 49) await new Promise((r) => setTimeout(r, 10));
  }
  await new Promise((r) => setTimeout(r, Math.max(0, until - Date.now())));
  const held = sockets.filter((s) => !s.destroyed && s.readyState === "open").length;
  sockets.forEach((s) => s.destroy());
  await new Promise((r) => setTimeout(r, 100));
  return `${sockets.length} stalled bodies; at the end ${held} still held, the rest answered: ${tally(statuses)}`;
}

process.stdout.write((kind === "actions" ? await actions() : await stalled()) + "\n");
