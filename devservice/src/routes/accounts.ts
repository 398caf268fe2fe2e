import { endpoints } from "../../../contract/index.ts";
import { flag, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** Sign-in, sessions and sign-out. */
export function accountRoutes(store: Store): Route[] {
  return [
    {
      ...endpoints.checkUsername, access: "none",
      handle: ({ body }) => store.checkSignInName(text(body, "username")),
    },
    {
      ...endpoints.setup, access: "none",
      handle: ({ body }) =>
        store.setup(text(body, "username"), text(body, "password"), text(body, "confirmation"), flag(body, "remember")),
    },
    {
      ...endpoints.login, access: "none",
      handle: ({ body }) => store.login(text(body, "username"), text(body, "password"), flag(body, "remember")),
    },
    { ...endpoints.session, access: "session", handle: ({ user }) => ({ user: store.sessionUser(user) }) },
    {
      ...endpoints.logout, access: "session",
      handle: ({ token }) => {
        store.logout(token!);
        return OK;
      },
    },
  ];
}
