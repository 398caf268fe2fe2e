import { createHmac, timingSafeEqual } from "node:crypto";

/** What an access token lets one participant do, once its signature and dates hold. */
export interface MediaGrant {
  identity: string;
  name: string;
  room: string;
  canPublish: boolean;
  canSubscribe: boolean;
  canPublishData: boolean;
  /** The sign-in session the token was made for, when its issuer names one. */
  session?: string;
}

export interface MediaKeys {
  apiKey: string;
  apiSecret: string;
}

/** A refused access token; the status is what the validate request answers. */
export class AccessRefused extends Error {
  constructor(message: string, readonly status = 401) {
    super(message);
  }
}

// Both ends of a call run on one clock here; a little slack still covers rounding.
const CLOCK_SLACK_SECONDS = 5;
const MAX_TOKEN_LENGTH = 8192;
const MAX_TEXT_LENGTH = 256;

function decodePart(part: string): Record<string, unknown> {
  if (!/^[A-Za-z0-9_-]+$/.test(part)) throw new AccessRefused("The access token is malformed.");
  let value: unknown;
  try {
    value = JSON.parse(Buffer.from(part, "base64url").toString("utf8"));
  } catch {
    throw new AccessRefused("The access token is malformed.");
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw new AccessRefused("The access token is malformed.");
  }
  return value as Record<string, unknown>;
}

function grantText(value: unknown, what: string): string {
  if (typeof value !== "string" || value === "" || value.length > MAX_TEXT_LENGTH) {
    throw new AccessRefused(`The access token names no ${what}.`);
  }
  return value;
}

/** Checks an HS256 media access token as the media server does before anyone joins. */
export function verifyAccessToken(
  token: string | null | undefined,
  keys: MediaKeys,
  nowSeconds = Math.floor(Date.now() / 1000),
): MediaGrant {
  if (!token) throw new AccessRefused("An access token is required.");
  if (token.length > MAX_TOKEN_LENGTH) throw new AccessRefused("The access token is malformed.");
  const parts = token.split(".");
  if (parts.length !== 3) throw new AccessRefused("The access token is malformed.");
  const [headerPart, payloadPart, signaturePart] = parts;
  const header = decodePart(headerPart);
  if (header.alg !== "HS256") throw new AccessRefused("The access token must be signed with HS256.");

  const expected = createHmac("sha256", keys.apiSecret).update(`${headerPart}.${payloadPart}`).digest();
  const given = /^[A-Za-z0-9_-]+$/.test(signaturePart) ? Buffer.from(signaturePart, "base64url") : Buffer.alloc(0);
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) {
    throw new AccessRefused("The access token's signature is not valid.");
  }

  const claims = decodePart(payloadPart);
  if (claims.iss !== keys.apiKey) throw new AccessRefused("The access token was issued for another API key.");
  if (typeof claims.exp !== "number" || claims.exp + CLOCK_SLACK_SECONDS <= nowSeconds) {
    throw new AccessRefused("The access token has expired.");
  }
  if (claims.nbf !== undefined && (typeof claims.nbf !== "number" || claims.nbf - CLOCK_SLACK_SECONDS > nowSeconds)) {
    throw new AccessRefused("The access token is not valid yet.");
  }
  const video = claims.video;
  if (video === null || typeof video !== "object" || Array.isArray(video)) {
    throw new AccessRefused("The access token grants no room.", 403);
  }
  const grant = video as Record<string, unknown>;
  if (grant.roomJoin !== true) throw new AccessRefused("The access token does not allow joining a room.", 403);
  const room = typeof grant.room === "string" && grant.room !== "" && grant.room.length <= MAX_TEXT_LENGTH ? grant.room : undefined;
  if (!room) throw new AccessRefused("The access token grants no room.", 403);
  // Unset permissions mean allowed, as the media protocol defines them.
  const allowed = (value: unknown) => value !== false;
  return {
    identity: grantText(claims.sub, "participant identity"),
    name: grantText(claims.name, "participant name"),
    room,
    canPublish: allowed(grant.canPublish),
    canSubscribe: allowed(grant.canSubscribe),
    canPublishData: allowed(grant.canPublishData),
    ...(claims.session !== undefined ? { session: grantText(claims.session, "session") } : {}),
  };
}
