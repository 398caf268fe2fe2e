import { endpoints } from "../../../contract/index.ts";
import { flag, optionalText, postId, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** Friend requests and invitations. */
export function friendRoutes(store: Store): Route[] {
  return [
    {
      ...endpoints.addFriend, access: "session",
      handle: ({ user, body }) => {
        store.requestFriend(user, text(body, "username"));
        return OK;
      },
    },
    {
      ...endpoints.respondFriend, access: "session",
      handle: ({ user, body }) => {
        store.respondFriend(user, text(body, "id"), flag(body, "accept"));
        return OK;
      },
    },
    {
      ...endpoints.invite, access: "session",
      handle: ({ user, body }) => {
        store.invite(user, optionalText(body, "communityId"), optionalText(body, "target"));
        return OK;
      },
    },
    {
      ...endpoints.acceptInvite, access: "session",
      handle: ({ user, body }) => store.acceptInvite(user, postId(body, "postId")),
    },
  ];
}
