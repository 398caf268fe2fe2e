import { badRequest } from "../errors.ts";
import type { Store } from "../store.ts";
import type { Route } from "./route.ts";

/** Profile photos. */
export function profileRoutes(store: Store): Route[] {
  return [
    {
      method: "GET", path: "/profile/avatar/:userId/:version", access: "session",
      handle: ({ params }) => store.avatar(params.userId, params.version),
    },
    {
      method: "POST", path: "/profile/avatar", access: "session", ordered: true,
      handle: ({ user, body }) => {
        if (!("image" in body)) throw badRequest('Missing "image".');
        const image = body.image;
        if (image !== null && typeof image !== "string") throw badRequest('"image" must be Base64 text or null.');
        return store.setAvatar(user, image);
      },
    },
  ];
}
