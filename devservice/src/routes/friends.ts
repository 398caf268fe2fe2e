import { flag, optionalText, postId, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** Friend requests and invitations. */
export function friendRoutes(store: Store): Route[] {
  return [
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
  ];
}
