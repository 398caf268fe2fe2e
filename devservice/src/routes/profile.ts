import { endpoints } from "../../../contract/index.ts";
import { badRequest } from "../errors.ts";
import type { Store } from "../store.ts";
import type { Route } from "./route.ts";

/** Profile photos. */
export function profileRoutes(store: Store): Route[] {
  return [
    {
      ...endpoints.avatar, access: "session",
      handle: ({ params }) => store.avatar(params.userId, params.version),
    },
    {
      ...endpoints.setAvatar, access: "session", ordered: true,
      handle: ({ user, body }) => {
        if (!("image" in body)) throw badRequest('Missing "image".');
        const image = body.image;
        if (image !== null && typeof image !== "string") throw badRequest('"image" must be Base64 text or null.');
        return store.setAvatar(user, image);
      },
    },
  ];
}
