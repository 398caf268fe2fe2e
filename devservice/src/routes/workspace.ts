import { endpoints } from "../../../contract/index.ts";
import { oneOf, optionalText, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** The workspace state, communities and channels. */
export function workspaceRoutes(store: Store): Route[] {
  return [
    { ...endpoints.state, access: "session", handle: ({ user }) => store.state(user) },
    {
      ...endpoints.createCommunity, access: "session",
      handle: ({ user, body }) => store.createCommunity(user, text(body, "name")),
    },
    {
      ...endpoints.createChannel, access: "session",
      handle: ({ user, body }) => {
        const name = text(body, "name");
        const kind = oneOf(body, "kind", ["TEXT", "VOICE"] as const);
        store.createChannel(user, optionalText(body, "communityId"), name, kind);
        return OK;
      },
    },
  ];
}
