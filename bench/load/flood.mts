// The hostile account of the load benchmark (see bench.mts), one flood per run:
// FLOOD holds its kind, its end time, the service and the hostile account's token.
import { Agent } from "node:http";
import { createRequire } from "node:module";
import { connect, type Socket } from "node:net";
import { join, resolve } from "node:path";
import { client } from "./http.mts";

const { kind, until, serviceUrl, token, channelId, voiceChannelId } = JSON.parse(process.env.FLOOD ?? "{}");
// The service's own packages: its signalling messages and its socket client.
const service = createRequire(join(resolve(import.meta.dirname, "../.."), "devservice/package.json"));
const { WebSocket } = service("ws") as typeof import("ws");
const { AddTrackRequest, SignalRequest, TrackType, UpdateSubscription, VideoLayer } = (await import(
  service.resolve("@livekit/protocol")
)) as typeof import("@livekit/protocol");
const { hostname, port } = new URL(serviceUrl);
/** Each flood stops at this many requests even if the phase has time left. */
const FLOOD_MAX_REQUESTS = 200_000;
const FLOOD_CONNECTIONS = 16;
const STALLED_BODIES = 500;

const request = client(serviceUrl);
const call = (agent: Agent, method: "GET" | "POST", path: string, body?: unknown) => request(agent, method, path, token, body);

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

/**
 * Signal frames that cost the most to decode (60,000 empty layers, 8,000 track ids), sent as
 * fast as the connection takes them, joining again each time the server closes the session.
 */
async function signalling(): Promise<string> {
  const agent = new Agent({ keepAlive: true });
  const grant = (await call(agent, "POST", "/voice/token", { channelId: voiceChannelId })).body;
  agent.destroy();
  const frames = [
    new SignalRequest({ message: { case: "addTrack", value: new AddTrackRequest({ cid: "v", type: TrackType.VIDEO, layers: Array.from({ length: 60_000 }, () => new VideoLayer()) }) } }),
    new SignalRequest({ message: { case: "subscription", value: new UpdateSubscription({ trackSids: Array.from({ length: 8000 }, (_, i) => `TR_${i}`), subscribe: true }) } }),
  ].map((f) => Buffer.from(f.toBinary()));
  let joins = 0;
  let sent = 0;
  const closes = new Map<number, number>();
  while (Date.now() < until && joins < 1000 && sent < FLOOD_MAX_REQUESTS) {
    joins += 1;
    const ws = new WebSocket(`${grant.url}/rtc?access_token=${encodeURIComponent(grant.token)}`);
    ws.on("error", () => {});
    const code = await new Promise<number>((done) => {
      ws.once("close", (c) => done(c));
      ws.once("open", async () => {
        while (ws.readyState === WebSocket.OPEN && Date.now() < until && sent < FLOOD_MAX_REQUESTS) {
          if (ws.bufferedAmount < 1024 * 1024) {
            ws.send(frames[sent % frames.length]);
            sent += 1;
          } else {
            await new Promise((r) => setTimeout(r, 1));
          }
        }
        ws.close();
      });
    });
    closes.set(code, (closes.get(code) ?? 0) + 1);
  }
  return `${joins} joins, ${sent} heavy frames sent; sessions closed with ${tally(closes)}`;
}

const floods: Record<string, () => Promise<string>> = { actions, stalled, signalling };
process.stdout.write((await floods[kind]()) + "\n");
