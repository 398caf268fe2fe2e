import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import { BodyPool, ClientGone, readBody } from "./body.ts";
import { badRequest, forbidden, HttpError, notFound, tooMany } from "./errors.ts";
import { asBody, type Body } from "./input.ts";
import { Holdings, Lanes, RateLimiter, SessionlessConnections } from "./limits.ts";
import { LiveHub, requestUrl, type LiveLimits } from "./live.ts";
import { refuseRaw } from "./socket.ts";
import { matchPath, OK, routes } from "./routes/index.ts";
import { Store, type User } from "./store.ts";
import { MediaServer, freshKeys, type MediaServerOptions } from "./media/server.ts";
import type { MediaGrant, MediaKeys } from "./media/token.ts";
import { roomChannel, roomName, type VoiceConfig } from "./voice.ts";

export const KEEP_ALIVE_MS = 60_000;

/** What one client may hold of the service at once; tests shrink them. */
export interface ServiceLimits extends LiveLimits {
  /** How long a request body may take to arrive once its headers have. */
  bodyDeadlineMs: number;
  /** Connections that have shown no session yet; a new one past this closes the oldest. */
  sessionlessConnections: number;
  /** Bodies that one account may be sending at once. */
  bodiesPerAccount: number;
  /** All bodies in flight together, counting each beyond its first SMALL_BODY bytes. */
  largeBodyBytes: number;
  /** The same for requests without a session, which have a pool of their own. */
  sessionlessBodyBytes: number;
  /** Posts, edits, deletes and reactions of one account: a burst, then a steady rate. */
  actionBurst: number;
  actionsPerSecond: number;
  /** The longest an over-rate request is held before its refusal. */
  refusalDelayMs: number;
}

export const DEFAULT_LIMITS: ServiceLimits = {
  bodyDeadlineMs: 15_000,
  sessionlessConnections: 1024,
  bodiesPerAccount: 8,
  largeBodyBytes: 96 * 1024 * 1024,
  sessionlessBodyBytes: 32 * 1024 * 1024,
  actionBurst: 40,
  actionsPerSecond: 5,
  refusalDelayMs: 1000,
  livePerToken: 8,
  livePingMs: 30_000,
};

const SLOW_DOWN = "You are sending too fast. Slow down and try again in a moment.";

export interface ServiceOptions {
  host: string;
  port: number;
  /** A real media server; without it the built-in one is started (see `media`). */
  voice?: VoiceConfig;
  /** The built-in media server: its port and the address it advertises (the host by default). */
  media?: { port: number; advertise?: string; keys?: MediaKeys; timing?: MediaServerOptions["timing"] };
  store?: Store;
  limits?: Partial<ServiceLimits>;
}

export interface RunningService {
  url: string;
  store: Store;
  /** The built-in media server, when this service started one. */
  media?: MediaServer;
  close(): Promise<void>;
}

const CORS_HEADERS = {
  "Access-Control-Allow-Origin": "*",
  "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
  "Access-Control-Allow-Headers": "Authorization, Content-Type",
  "Access-Control-Max-Age": "600",
};

function send(res: ServerResponse, status: number, value: unknown, extra: Record<string, string> = {}): void {
  if (res.headersSent) return;
  const payload = JSON.stringify(value);
  res.writeHead(status, {
    ...CORS_HEADERS,
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(payload),
    "Cache-Control": "no-store",
    ...extra,
  });
  res.end(payload);
}

function bearerToken(req: IncomingMessage): string | undefined {
  const header = req.headers.authorization;
  const match = header?.match(/^Bearer ([^\s]+)$/);
  return match?.[1];
}

export function createService(
  store: Store,
  voice: VoiceConfig,
  media?: MediaServer,
  limits: ServiceLimits = DEFAULT_LIMITS,
): { server: Server; live: LiveHub } {
  const table = routes(store, voice);
  const sessionless = new SessionlessConnections(limits.sessionlessConnections);
  const live = new LiveHub(store, limits, (socket) => sessionless.vouched(socket as Socket));
  const actions = new RateLimiter(limits.actionBurst, limits.actionsPerSecond);
  const bodies = new Holdings(limits.bodiesPerAccount);
  const tarpit = new Holdings(16);
  const pool = new BodyPool(limits.largeBodyBytes);
  const sessionlessPool = new BodyPool(limits.sessionlessBodyBytes);
  const lanes = new Lanes();

  const server = createServer(
    // Node's own deadlines are the backstop of the body deadline below, and they answer without JSON.
    { requestTimeout: limits.bodyDeadlineMs + 5000, headersTimeout: Math.min(limits.bodyDeadlineMs, 10_000) },
    async (req, res) => {
      let release: (() => void) | undefined;
      let lane: { turn: Promise<void>; done: () => void } | undefined;
      try {
        const url = requestUrl(req.url);
        if (!url) throw badRequest("The request address is not valid.");
        // The interface may connect only to this origin on loopback, so the media server answers here too.
        if (media && MediaServer.owns(url.pathname) && media.handleRequest(req, res)) return;
        if (req.method === "OPTIONS") {
          send(res, 200, OK);
          return;
        }
        const matching = table.flatMap((route) => {
          const params = matchPath(route.path, url.pathname);
          return params ? [{ route, params }] : [];
        });
        if (matching.length === 0) throw notFound("Not found.");
        const { route, params } = matching.find((m) => m.route.method === req.method) ?? {};
        if (!route || !params) {
          send(res, 405, { message: "Method not allowed." }, { Allow: [...new Set(matching.map((m) => m.route.method))].join(", ") });
          req.resume();
          return;
        }
        // Refusing a request must not cost reading its body first.
        const token = bearerToken(req);
        let user = undefined as unknown as User;
        if (route.access !== "none") {
          user = store.authenticate(token);
          sessionless.vouched(req.socket);
          if (route.access === "admin" && !user.admin) throw forbidden("Only administrators can do that.");
          if (route.action) {
            const wait = actions.take(user.id);
            if (wait > 0) {
              // A flood answered at once comes straight back; held until a token is due, it slows
              // to the pace of its connections. Only a few are held per account, the rest refused at once.
              const held = tarpit.take(user.id);
              if (held) await new Promise((resolve) => setTimeout(resolve, Math.min(wait, limits.refusalDelayMs))).finally(held);
              throw tooMany(SLOW_DOWN, wait);
            }
          }
        }
        if (route.method === "POST" && route.access !== "none") {
          release = bodies.take(user.id);
          if (!release) throw tooMany("This account is sending too many requests at once. Slow down and try again in a moment.", 1000);
        }
        // The place in the lane is taken on arrival, before the body that may be slow.
        if (route.ordered) lane = lanes.join(user.id);
        const from = route.access === "none" ? sessionlessPool : pool;
        const raw = route.method === "POST" ? await readBody(req, limits.bodyDeadlineMs, from) : undefined;
        if (!raw) req.resume();
        release?.();
        await lane?.turn;
        // The body was read while other requests ran; the session may have ended meanwhile.
        if (raw && route.access !== "none") user = store.authenticate(token);
        let body: Body = {};
        if (raw) {
          let parsed: unknown;
          try {
            parsed = JSON.parse(raw.toString("utf8"));
          } catch {
            throw badRequest("The request body must be JSON.");
          }
          body = asBody(parsed);
        }
        const answer = await route.handle({ url, body, token, user, params });
        send(res, 200, answer ?? OK);
      } catch (error) {
        if (error instanceof ClientGone) {
          res.destroy();
        } else if (error instanceof HttpError) {
          send(res, error.status, { message: error.message }, error.headers);
        } else {
          console.error("Unexpected failure:", error instanceof Error ? error.message : "unknown error");
          send(res, 500, { message: "The service failed to handle this request." });
        }
      } finally {
        release?.();
        lane?.done();
      }
    },
  );
  // Node closes an idle connection after 5 s; a browser keeps it for minutes.
  // A refresh that comes after a quiet spell then walks its pages on the
  // connection it already has instead of opening a new one.
  server.keepAliveTimeout = KEEP_ALIVE_MS;
  server.on("connection", (socket: Socket) => sessionless.opened(socket));
  server.on("upgrade", (req, socket, head) => {
    if (media?.handleUpgrade(req, socket, head)) {
      // A media socket that was admitted showed its token; a refused one is closing.
      sessionless.vouched(socket as Socket);
      return;
    }
    live.handleUpgrade(req, socket, head);
  });
  server.on("clientError", (_error, socket) => refuseRaw(socket, "400 Bad Request", "Bad request."));
  return { server, live };
}

/** Lets the store see and end calls in the media server's rooms. */
function connectMedia(store: Store, media: MediaServer): void {
  store.media = {
    muted: (userId, channelId) => media.muted(roomName(channelId), userId),
    present: (userId, channelId) => media.present(roomName(channelId), userId),
    remove: (userId, channelId) => media.disconnect(roomName(channelId), userId),
    removeEverywhere: (userId) => media.disconnectEverywhere(userId),
    endSessions: (mediaIds) => media.disconnectSessions(mediaIds),
  };
}

/** Why a person may not join a media room now: the same rules as for a voice token, from a session that still exists. */
function refuseJoin(store: Store, { identity, room, session }: MediaGrant): string | undefined {
  const channelId = roomChannel(room);
  const user = store.userById(identity);
  if (!channelId || !user || user.disabled) return "This account cannot join this call.";
  if (session === undefined || !store.mediaSessionAlive(session, user.id)) {
    return "The session this call was started from has ended. Sign in again.";
  }
  try {
    store.voiceChannel(user, channelId);
    return undefined;
  } catch (error) {
    if (error instanceof HttpError) return error.message;
    throw error;
  }
}

export async function startService(options: ServiceOptions): Promise<RunningService> {
  const store = options.store ?? new Store();
  let media: MediaServer | undefined;
  let voice: VoiceConfig = options.voice ?? { url: "" };
  if (!options.voice) {
    const keys = options.media?.keys ?? freshKeys();
    media = await MediaServer.start({
      host: options.host,
      port: options.media?.port ?? 0,
      advertise: options.media?.advertise,
      keys,
      timing: options.media?.timing,
      refuseJoin: (grant) => refuseJoin(store, grant),
      events: {
        participantChanged: (room, identity) => {
          const channelId = roomChannel(room);
          if (channelId) store.mediaChanged(identity, channelId);
        },
      },
    });
    connectMedia(store, media);
    voice = { url: "", ...keys };
  }
  const { server, live } = createService(store, voice, media, { ...DEFAULT_LIMITS, ...options.limits });
  try {
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(options.port, options.host, () => {
        server.off("error", reject);
        resolve();
      });
    });
  } catch (error) {
    await media?.close();
    throw error;
  }
  const address = server.address() as AddressInfo;
  const host = address.family === "IPv6" ? `[${address.address}]` : address.address;
  const url = `http://${host}:${address.port}`;
  // The built-in media server is handed out at this service's own address (see createService).
  if (media) voice.url = url.replace(/^http/, "ws");
  return {
    url,
    store,
    media,
    close: async () => {
      await media?.close();
      await new Promise<void>((resolve) => {
        live.close();
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}
