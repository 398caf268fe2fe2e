import { createHmac } from "node:crypto";

export interface VoiceConfig {
  url: string;
  apiKey?: string;
  apiSecret?: string;
}

export const TOKEN_LIFETIME_SECONDS = 6 * 60 * 60;

const ROOM_PREFIX = "orvex-voice-";

export function roomName(channelId: string): string {
  return ROOM_PREFIX + channelId;
}

/** The voice channel of a media room, or undefined for a room the service never names. */
export function roomChannel(room: string): string | undefined {
  return room.startsWith(ROOM_PREFIX) ? room.slice(ROOM_PREFIX.length) : undefined;
}

/**
 * A media-server access token (HS256 JWT) that lets `identity` join one room. `session`
 * names the sign-in session it was made for, so that the built-in media server can refuse
 * and end calls of a session that is gone.
 */
export function accessToken(
  config: { apiKey: string; apiSecret: string },
  identity: string,
  displayName: string,
  room: string,
  nowSeconds = Math.floor(Date.now() / 1000),
  session?: string,
): string {
  const header = { alg: "HS256", typ: "JWT" };
  const payload = {
    iss: config.apiKey,
    sub: identity,
    name: displayName,
    nbf: nowSeconds,
    iat: nowSeconds,
    exp: nowSeconds + TOKEN_LIFETIME_SECONDS,
    ...(session !== undefined ? { session } : {}),
    video: {
      room,
      roomJoin: true,
      canPublish: true,
      canSubscribe: true,
      canPublishData: true,
    },
  };
  const encode = (value: object) => Buffer.from(JSON.stringify(value)).toString("base64url");
  const unsigned = `${encode(header)}.${encode(payload)}`;
  const signature = createHmac("sha256", config.apiSecret).update(unsigned).digest("base64url");
  return `${unsigned}.${signature}`;
}
