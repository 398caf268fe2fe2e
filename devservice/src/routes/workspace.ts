import { oneOf, optionalText, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** The workspace state, communities and channels. */
export function workspaceRoutes(store: Store): Route[] {
  return [
    { method: "GET", path: "/state", access: "session", handle: ({ user }) => store.state(user) },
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
  ];
}
