import { flag, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** Sign-in, sessions and sign-out. */
export function accountRoutes(store: Store): Route[] {
  return [
    {
      method: "POST", path: "/auth/username", access: "none",
      handle: ({ body }) => store.checkSignInName(text(body, "username")),
    },
    {
      method: "POST", path: "/auth/setup", access: "none",
      handle: ({ body }) =>
        store.setup(text(body, "username"), text(body, "password"), text(body, "confirmation"), flag(body, "remember")),
    },
    {
      method: "POST", path: "/auth/login", access: "none",
      handle: ({ body }) => store.login(text(body, "username"), text(body, "password"), flag(body, "remember")),
    },
    { method: "GET", path: "/auth/session", access: "session", handle: ({ user }) => ({ user: store.sessionUser(user) }) },
    {
      method: "POST", path: "/auth/logout", access: "session",
      handle: ({ token }) => {
        store.logout(token!);
        return OK;
      },
    },
  ];
}
