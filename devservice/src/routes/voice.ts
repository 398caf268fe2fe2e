import { endpoints } from "../../../contract/index.ts";
import { HttpError } from "../errors.ts";
import { flag, oneOf, text } from "../input.ts";
import type { Store } from "../store.ts";
import { accessToken, roomName, type VoiceConfig } from "../voice.ts";
import { OK, type Route } from "./route.ts";

/** Voice tokens and calls. */
export function voiceRoutes(store: Store, voice: VoiceConfig): Route[] {
  return [
    {
      ...endpoints.voiceToken, access: "session",
      handle: ({ user, body, token }) => {
        const channel = store.voiceChannel(user, text(body, "channelId"));
        if (!voice.apiKey || !voice.apiSecret) {
          throw new HttpError(503, "Voice is not set up on this service: it needs a media-server API key and secret.");
        }
        const mediaToken = accessToken(
          { apiKey: voice.apiKey, apiSecret: voice.apiSecret },
          user.id,
          user.username,
          roomName(channel.id),
          undefined,
          store.mediaIdOf(token!),
        );
        return { url: voice.url, token: mediaToken };
      },
    },
    {
      ...endpoints.voice, access: "session",
      handle: ({ user, body }) => {
        const action = oneOf(body, "action", ["sync", "leave"] as const);
        if (action === "sync") store.syncVoice(user, text(body, "channelId"), flag(body, "deafened"));
        else store.leaveVoice(user);
        return OK;
      },
    },
  ];
}
