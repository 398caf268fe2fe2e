import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { badRequest, forbidden, HttpError, notFound } from "./errors.ts";
import { asBody, flag, oneOf, optionalPostId, optionalText, postId, text, type Body } from "./input.ts";
import { LiveHub, requestUrl } from "./live.ts";
import { refuseRaw } from "./socket.ts";
import { Store, type ConversationKey, type PageCursor, type User } from "./store.ts";
import { MediaServer, freshKeys, type MediaServerOptions } from "./media/server.ts";
import type { MediaKeys } from "./media/token.ts";
import { accessToken, roomChannel, roomName, type VoiceConfig } from "./voice.ts";

export const BODY_LIMIT = 2 * 1024 * 1024;
export const KEEP_ALIVE_MS = 60_000;

export interface ServiceOptions {
  host: string;
  port: number;
  /** A real media server; without it the built-in one is started (see `media`). */
  voice?: VoiceConfig;
  /** The built-in media server: its port and the address it advertises (the host by default). */
  media?: { port: number; advertise?: string; keys?: MediaKeys; timing?: MediaServerOptions["timing"] };
  store?: Store;
}

export interface RunningService {
  url: string;
  store: Store;
  /** The built-in media server, when this service started one. */
  media?: MediaServer;
  close(): Promise<void>;
}

interface Context {
  url: URL;
  body: Body;
  token: string | undefined;
  user: User;
}

type Access = "none" | "session" | "admin";
type Handler = (ctx: Context) => unknown | Promise<unknown>;

interface Route {
  method: "GET" | "POST";
  path: string | RegExp;
  access: Access;
  handle: Handler;
}

const OK = {};

function conversationKey(source: (name: string) => unknown): ConversationKey {
  const body: Body = { type: source("type"), target: source("target") };
  return { type: oneOf(body, "type", ["text", "dm"] as const), target: text(body, "target") };
}

function pageCursor(url: URL): PageCursor {
  const after = url.searchParams.get("after");
  const before = url.searchParams.get("before");
  if (after !== null && before !== null) throw badRequest('Use either "after" or "before", not both.');
  const parse = (name: string, value: string) => {
    if (!/^\d{1,15}$/.test(value)) throw badRequest(`"${name}" must be a post id in decimal digits.`);
    return Number(value);
  };
  if (after !== null) return { after: parse("after", after) };
  if (before !== null) return { before: parse("before", before) };
  return undefined;
}

function routes(store: Store, voice: VoiceConfig): Route[] {
  return [
    {
      method: "POST", path: "/auth/username", access: "none",
      handle: ({ body }) => store.checkSignInName(text(body, "username")),
    },
    {
      method: "POST", path: "/auth/setup", access: "none",
      handle: ({ body }) =>
        store.setup(text(body, "username"), text(body, "password"), text(body, "confirmation"), flag(body, "remember")),
    },
    {
      method: "POST", path: "/auth/login", access: "none",
      handle: ({ body }) => store.login(text(body, "username"), text(body, "password"), flag(body, "remember")),
    },
    { method: "GET", path: "/auth/session", access: "session", handle: ({ user }) => ({ user: store.sessionUser(user) }) },
    {
      method: "POST", path: "/auth/logout", access: "session",
      handle: ({ token }) => {
        store.logout(token!);
        return OK;
      },
    },
    { method: "GET", path: "/state", access: "session", handle: ({ user }) => store.state(user) },
    {
      method: "GET", path: "/messages", access: "session",
      handle: ({ user, url }) =>
        store.messages(user, conversationKey((name) => url.searchParams.get(name) ?? undefined), pageCursor(url)),
    },
    {
      method: "POST", path: "/messages", access: "session",
      handle: ({ user, body }) => {
        store.postMessage(user, conversationKey((name) => body[name]), text(body, "body"), optionalPostId(body, "replyToId"));
        return OK;
      },
    },
    {
      method: "POST", path: "/messages/manage", access: "session",
      handle: ({ user, body }) => {
        const key = conversationKey((name) => body[name]);
        const id = postId(body, "postId");
        const action = oneOf(body, "action", ["edit", "delete", "react"] as const);
        if (action === "edit") store.editMessage(user, key, id, text(body, "body"));
        else if (action === "delete") store.deleteMessage(user, key, id);
        else store.react(user, key, id, text(body, "emoji"), flag(body, "active"));
        return OK;
      },
    },
    {
      method: "POST", path: "/friends", access: "session",
      handle: ({ user, body }) => {
        store.requestFriend(user, text(body, "username"));
        return OK;
      },
    },
    {
      method: "POST", path: "/friends/respond", access: "session",
      handle: ({ user, body }) => {
        store.respondFriend(user, text(body, "id"), flag(body, "accept"));
        return OK;
      },
    },
    {
      method: "POST", path: "/communities", access: "session",
      handle: ({ user, body }) => store.createCommunity(user, text(body, "name")),
    },
    {
      method: "POST", path: "/channels", access: "session",
      handle: ({ user, body }) => {
        const name = text(body, "name");
        const kind = oneOf(body, "kind", ["TEXT", "VOICE"] as const);
        store.createChannel(user, optionalText(body, "communityId"), name, kind);
        return OK;
      },
    },
    {
      method: "POST", path: "/invites", access: "session",
      handle: ({ user, body }) => {
        store.invite(user, optionalText(body, "communityId"), optionalText(body, "target"));
        return OK;
      },
    },
    {
      method: "POST", path: "/invites/accept", access: "session",
      handle: ({ user, body }) => store.acceptInvite(user, postId(body, "postId")),
    },
    {
      method: "POST", path: "/voice/token", access: "session",
      handle: ({ user, body }) => {
        const channel = store.voiceChannel(user, text(body, "channelId"));
        if (!voice.apiKey || !voice.apiSecret) {
          throw new HttpError(503, "Voice is not set up on this service: it needs a media-server API key and secret.");
        }
        const token = accessToken(
          { apiKey: voice.apiKey, apiSecret: voice.apiSecret },
          user.id,
          user.username,
          roomName(channel.id),
        );
        return { url: voice.url, token };
      },
    },
    {
      method: "POST", path: "/voice", access: "session",
      handle: ({ user, body }) => {
        const action = oneOf(body, "action", ["sync", "leave"] as const);
        if (action === "sync") store.syncVoice(user, text(body, "channelId"), flag(body, "deafened"));
        else store.leaveVoice(user);
        return OK;
      },
    },
    {
      method: "GET", path: /^\/profile\/avatar\/([^/]+)\/([^/]+)$/, access: "session",
      handle: ({ url }) => {
        const [, userId, version] = url.pathname.match(/^\/profile\/avatar\/([^/]+)\/([^/]+)$/)!;
        return store.avatar(userId, version);
      },
    },
    {
      method: "POST", path: "/profile/avatar", access: "session",
      handle: ({ user, body }) => {
        if (!("image" in body)) throw badRequest('Missing "image".');
        const image = body.image;
        if (image !== null && typeof image !== "string") throw badRequest('"image" must be Base64 text or null.');
        return store.setAvatar(user, image);
      },
    },
    { method: "GET", path: "/admin/state", access: "admin", handle: () => store.adminState() },
    {
      method: "POST", path: "/admin/accounts", access: "admin",
      handle: ({ body }) => {
        store.adminCreateAccount(text(body, "username"));
        return OK;
      },
    },
    {
      method: "POST", path: "/admin/accounts/manage", access: "admin",
      handle: ({ body }) => {
        store.adminManageAccount(text(body, "id"), oneOf(body, "action", ["reset", "enable", "disable"] as const));
        return OK;
      },
    },
    {
      method: "POST", path: "/admin/communities/manage", access: "admin",
      handle: ({ body }) => {
        const action = oneOf(body, "action", ["rename", "delete", "remove-member"] as const);
        const id = text(body, "id");
        if (action === "rename") store.adminRenameCommunity(id, text(body, "name"));
        else if (action === "delete") store.adminDeleteCommunity(id);
        else store.adminRemoveMember(id, text(body, "userId"));
        return OK;
      },
    },
    {
      method: "POST", path: "/admin/channels/manage", access: "admin",
      handle: ({ body }) => {
        const action = oneOf(body, "action", ["rename", "delete"] as const);
        const id = text(body, "id");
        if (action === "rename") store.adminRenameChannel(id, text(body, "name"));
        else store.adminDeleteChannel(id);
        return OK;
      },
    },
  ];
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

/** The client left before its request was whole: not a failure of the service. */
class ClientGone extends Error {}

/** Reads the whole body, refusing more than the limit without keeping it. */
function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers["content-length"]);
    if (Number.isFinite(declared) && declared > BODY_LIMIT) {
      req.resume();
      reject(new HttpError(413, "The request body is larger than 2 MiB."));
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let tooLarge = false;
    req.on("data", (chunk: Buffer) => {
      if (tooLarge) return;
      size += chunk.length;
      if (size > BODY_LIMIT) {
        tooLarge = true;
        chunks.length = 0;
        reject(new HttpError(413, "The request body is larger than 2 MiB."));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    // A client that goes away mid-body leaves nothing waiting, and there is nobody to answer.
    req.on("error", () => reject(new ClientGone()));
    req.on("close", () => {
      if (!req.complete) reject(new ClientGone());
    });
  });
}

function bearerToken(req: IncomingMessage): string | undefined {
  const header = req.headers.authorization;
  const match = header?.match(/^Bearer ([^\s]+)$/);
  return match?.[1];
}

export function createService(store: Store, voice: VoiceConfig, media?: MediaServer): { server: Server; live: LiveHub } {
  const table = routes(store, voice);
  const live = new LiveHub(store);

  const server = createServer(async (req, res) => {
    try {
      const url = requestUrl(req.url);
      if (!url) throw badRequest("The request address is not valid.");
      // The interface may connect only to this origin on loopback, so the media server answers here too.
      if (media && MediaServer.owns(url.pathname) && media.handleRequest(req, res)) return;
      if (req.method === "OPTIONS") {
        send(res, 200, OK);
        return;
      }
      const matching = table.filter((r) => (typeof r.path === "string" ? r.path === url.pathname : r.path.test(url.pathname)));
      if (matching.length === 0) throw notFound("Not found.");
      const route = matching.find((r) => r.method === req.method);
      if (!route) {
        send(res, 405, { message: "Method not allowed." }, { Allow: [...new Set(matching.map((r) => r.method))].join(", ") });
        req.resume();
        return;
      }
      // Refusing a request must not cost reading its body first.
      const token = bearerToken(req);
      let user = undefined as unknown as User;
      if (route.access !== "none") {
        user = store.authenticate(token);
        if (route.access === "admin" && !user.admin) throw forbidden("Only administrators can do that.");
      }
      const raw = route.method === "POST" ? await readBody(req) : undefined;
      if (!raw) req.resume();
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
      const answer = await route.handle({ url, body, token, user });
      send(res, 200, answer ?? OK);
    } catch (error) {
      if (error instanceof ClientGone) {
        res.destroy();
      } else if (error instanceof HttpError) {
        send(res, error.status, { message: error.message }, error.status === 413 ? { Connection: "close" } : {});
      } else {
        console.error("Unexpected failure:", error instanceof Error ? error.message : "unknown error");
        send(res, 500, { message: "The service failed to handle this request." });
      }
    }
  });
  // Node closes an idle connection after 5 s; a browser keeps it for minutes.
  // A refresh that comes after a quiet spell then walks its pages on the
  // connection it already has instead of opening a new one.
  server.keepAliveTimeout = KEEP_ALIVE_MS;
  server.on("upgrade", (req, socket, head) => {
    if (media?.handleUpgrade(req, socket, head)) return;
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
  };
}

/** Why a person may not join a media room now: the same rules as for a voice token. */
function refuseJoin(store: Store, identity: string, room: string): string | undefined {
  const channelId = roomChannel(room);
  const user = store.userById(identity);
  if (!channelId || !user || user.disabled) return "This account cannot join this call.";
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
      refuseJoin: (identity, room) => refuseJoin(store, identity, room),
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
  const { server, live } = createService(store, voice, media);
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
