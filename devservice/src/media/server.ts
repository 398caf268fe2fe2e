import { DisconnectReason, LeaveRequest, LeaveRequest_Action, SignalResponse, TrackSource } from "@livekit/protocol";
import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket } from "ws";
import { refuseRaw } from "../socket.ts";
import { RateLimiter } from "../limits.ts";
import { JOIN_BURST, JOINS_PER_SECOND, MAX_SESSIONS_PER_IDENTITY, MAX_SIGNAL_FRAME } from "./bounds.ts";
import { MediaRoom, type RoomEvents } from "./room.ts";
import { SignalSession, type SessionTiming } from "./session.ts";
import { AccessRefused, verifyAccessToken, type MediaGrant, type MediaKeys } from "./token.ts";

export interface MediaServerOptions {
  host: string;
  port: number;
  keys: MediaKeys;
  /** The address the peer connections bind to and announce; the host by default. */
  advertise?: string;
  timing?: Partial<SessionTiming>;
  /** Answers why this identity may not join this room now, or undefined when it may. */
  refuseJoin?(grant: MediaGrant): string | undefined;
  events?: RoomEvents;
}

// GET /rtc/stats answers only in runs that ask for it (ORVEX_MEDIA_STATS=1): a test's look at
// what was forwarded, not something a development run should offer.
const STATS = process.env.ORVEX_MEDIA_STATS === "1";

export interface TrackStats {
  room: string;
  identity: string;
  /** The track source's protocol name: "MICROPHONE", "CAMERA", "SCREEN_SHARE", … */
  source: string;
  /** Packets that arrived from the publisher, every simulcast layer counted. */
  received: number;
  /** Packets sent on to the current subscribers, in all. */
  forwarded: number;
  subscribers: number;
}

const DEFAULT_TIMING: SessionTiming = { pingInterval: 5, pingTimeout: 15, graceMs: 5000, answerTimeoutMs: 15_000 };
const SPEAKER_INTERVAL_MS = 250;

/** A fresh API key and secret for a media server that lives as long as this process. */
export function freshKeys(): MediaKeys {
  return { apiKey: `API${randomBytes(6).toString("hex")}`, apiSecret: randomBytes(32).toString("base64url") };
}

function requestUrl(raw: string | undefined): URL | undefined {
  try {
    return new URL(raw ?? "/", "http://localhost");
  } catch {
    return undefined;
  }
}

/**
 * A development media server that speaks the media client's signalling (the two-connection
 * form) and forwards every published track to the others in its room.
 */
export class MediaServer {
  readonly rooms = new Map<string, MediaRoom>();
  private readonly sockets = new WebSocketServer({ noServer: true, maxPayload: MAX_SIGNAL_FRAME });
  private readonly sessions = new Set<SignalSession>();
  private readonly joins = new RateLimiter(JOIN_BURST, JOINS_PER_SECOND);
  private readonly timing: SessionTiming;
  private readonly speakers: NodeJS.Timeout;
  private server: Server | undefined;
  readonly advertise: string;
  url = "";

  private constructor(private readonly options: MediaServerOptions) {
    this.timing = { ...DEFAULT_TIMING, ...options.timing };
    this.advertise = options.advertise ?? options.host;
    this.speakers = setInterval(() => this.updateSpeakers(), SPEAKER_INTERVAL_MS);
    this.speakers.unref();
  }

  static async start(options: MediaServerOptions): Promise<MediaServer> {
    const media = new MediaServer(options);
    const server = createServer((req, res) => {
      if (!media.handleRequest(req, res)) {
        res.writeHead(404, { "Content-Type": "text/plain" }).end("Not found.");
      }
    });
    server.on("upgrade", (req, socket, head) => {
      if (!media.handleUpgrade(req, socket, head)) refuseRaw(socket, "404 Not Found", "Not found.");
    });
    server.on("clientError", (_error, socket) => refuseRaw(socket, "400 Bad Request", "Bad request."));
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(options.port, options.host, () => {
        server.off("error", reject);
        resolve();
      });
    });
    media.server = server;
    const address = server.address() as AddressInfo;
    const host = address.family === "IPv6" ? `[${address.address}]` : address.address;
    media.url = `ws://${host}:${address.port}`;
    return media;
  }

  /** Whether a path belongs to the media server (another server may route these here). */
  static owns(pathname: string): boolean {
    return pathname === "/rtc" || pathname.startsWith("/rtc/");
  }

  private admit(url: URL): MediaGrant {
    const grant = verifyAccessToken(url.searchParams.get("access_token"), this.options.keys);
    const refusal = this.options.refuseJoin?.(grant);
    if (refusal) throw new AccessRefused(refusal, 403);
    // A session in the same room is replaced by this one, so it does not count.
    let elsewhere = 0;
    for (const session of this.sessions) {
      const { identity, room } = session.participant.grant;
      if (identity === grant.identity && room !== grant.room) elsewhere += 1;
    }
    if (elsewhere >= MAX_SESSIONS_PER_IDENTITY) {
      throw new AccessRefused(`This account is in ${MAX_SESSIONS_PER_IDENTITY} calls already; leave one first.`, 429);
    }
    return grant;
  }

  /** The validate requests the client makes after a refused upgrade. Answers false for other paths. */
  /** What every published track brought in and sent on, for tests that check the forwarding. */
  trackStats(): TrackStats[] {
    const stats: TrackStats[] = [];
    for (const room of this.rooms.values()) {
      for (const participant of room.participants.values()) {
        for (const track of participant.tracks.values()) {
          const media = participant.link.published(track.sid);
          stats.push({
            room: room.name,
            identity: participant.identity,
            source: TrackSource[track.source],
            received: media?.received ?? 0,
            ...(media?.forwarding() ?? { forwarded: 0, subscribers: 0 }),
          });
        }
      }
    }
    return stats;
  }

  handleRequest(req: IncomingMessage, res: ServerResponse): boolean {
    const url = requestUrl(req.url);
    if (url?.pathname === "/rtc/stats" && STATS) {
      req.resume();
      res.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" }).end(JSON.stringify(this.trackStats()));
      return true;
    }
    if (!url || (url.pathname !== "/rtc/validate" && url.pathname !== "/rtc/v1/validate")) return false;
    const answer = (status: number, text: string) => {
      res.writeHead(status, { "Content-Type": "text/plain; charset=utf-8", "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" });
      res.end(text);
    };
    req.resume();
    try {
      this.admit(url);
    } catch (error) {
      if (error instanceof AccessRefused) answer(error.status, error.message);
      else answer(500, "The media server failed.");
      return true;
    }
    // Only the two-connection form is offered; this answer makes the client fall back to it.
    if (url.pathname === "/rtc/v1/validate") answer(404, "The single-connection signal path is not offered here.");
    else answer(200, "success");
    return true;
  }

  /** Each join builds two peer connections; a client that joins over and over pays for them in waiting. */
  private admitJoin(url: URL): MediaGrant {
    const grant = this.admit(url);
    const wait = this.joins.take(grant.identity);
    if (wait > 0) throw new AccessRefused(`Too many joins from this account. Try again in ${Math.ceil(wait / 1000)} s.`, 429);
    return grant;
  }

  /** Signal connections. Answers false for other paths. */
  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): boolean {
    const url = requestUrl(req.url);
    if (!url || !MediaServer.owns(url.pathname)) return false;
    if (url.pathname !== "/rtc") {
      refuseRaw(socket, "404 Not Found", "Not found.");
      return true;
    }
    let grant: MediaGrant;
    try {
      grant = this.admitJoin(url);
    } catch (error) {
      const status =
        error instanceof AccessRefused && error.status === 403
          ? "403 Forbidden"
          : error instanceof AccessRefused && error.status === 429
            ? "429 Too Many Requests"
            : "401 Unauthorized";
      refuseRaw(socket, status, error instanceof Error ? error.message : "Refused.");
      return true;
    }
    this.sockets.handleUpgrade(req, socket, head, (ws) => this.accept(ws, grant, url.searchParams));
    return true;
  }

  private accept(ws: WebSocket, grant: MediaGrant, params: URLSearchParams): void {
    if (params.get("reconnect") === "1") {
      // Resuming needs an ICE restart of both connections; starting the session anew is the
      // safe answer, and the client does it at once on this request.
      ws.on("error", () => ws.terminate());
      ws.send(
        new SignalResponse({
          message: {
            case: "leave",
            value: new LeaveRequest({ canReconnect: true, reason: DisconnectReason.UNKNOWN_REASON, action: LeaveRequest_Action.RECONNECT }),
          },
        }).toBinary(),
      );
      ws.close(1000);
      return;
    }
    let room = this.rooms.get(grant.room);
    if (!room) {
      room = new MediaRoom(grant.room, {
        participantChanged: (name, identity) => this.options.events?.participantChanged(name, identity),
      });
      this.rooms.set(grant.room, room);
    }
    const joined = room;
    const session = new SignalSession(ws, room, grant, {
      ...this.timing,
      advertise: this.advertise,
      autoSubscribe: params.get("auto_subscribe") !== "0",
      fault: (what, error) => console.error(`Media server: ${what} failed:`, error instanceof Error ? error.message : "unknown error"),
      closed: (ended) => {
        this.sessions.delete(ended);
        // A participant replaced by its own restart leaves the room empty only for a moment.
        queueMicrotask(() => {
          if (joined.participants.size === 0 && this.rooms.get(joined.name) === joined) this.rooms.delete(joined.name);
        });
      },
    });
    this.sessions.add(session);
    session.start();
  }

  private updateSpeakers(): void {
    for (const room of this.rooms.values()) {
      const levels = new Map();
      for (const participant of room.participants.values()) {
        levels.set(participant, (participant.link as SignalSession).microphoneLevel());
      }
      room.updateSpeakers(levels);
    }
  }

  /** Whether this identity's microphone is off in the room, or undefined when it is not in it. */
  muted(room: string, identity: string): boolean | undefined {
    return this.rooms.get(room)?.byIdentity(identity)?.microphoneMuted;
  }

  present(room: string, identity: string): boolean {
    return this.rooms.get(room)?.byIdentity(identity) !== undefined;
  }

  /** Removes one identity from a room, or everyone when none is given, with a server-side disconnect. */
  disconnect(roomName: string, identity?: string, reason = DisconnectReason.PARTICIPANT_REMOVED): void {
    const room = this.rooms.get(roomName);
    if (!room) return;
    for (const participant of [...room.participants.values()]) {
      if (identity === undefined || participant.identity === identity) (participant.link as SignalSession).disconnect(reason);
    }
  }

  disconnectEverywhere(identity: string): void {
    for (const name of [...this.rooms.keys()]) this.disconnect(name, identity);
  }

  /** Ends every signal session joined with a token of these sign-in sessions. */
  disconnectSessions(sessions: string[], reason = DisconnectReason.PARTICIPANT_REMOVED): void {
    const ended = new Set(sessions);
    for (const session of [...this.sessions]) {
      const named = session.participant.grant.session;
      if (named !== undefined && ended.has(named)) session.disconnect(reason);
    }
  }

  async close(): Promise<void> {
    clearInterval(this.speakers);
    for (const session of [...this.sessions]) session.disconnect(DisconnectReason.SERVER_SHUTDOWN);
    for (const ws of this.sockets.clients) ws.terminate();
    this.sockets.close();
    const server = this.server;
    if (server) {
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    }
  }
}
