import type { Body } from "../input.ts";
import type { User } from "../store.ts";

export interface Context {
  url: URL;
  body: Body;
  token: string | undefined;
  user: User;
  /** The values of the path's `:name` segments. */
  params: Record<string, string>;
}

export type Access = "none" | "session" | "admin";
export type Handler = (ctx: Context) => unknown | Promise<unknown>;

export interface Route {
  method: "GET" | "POST";
  /** Literal segments, and `:name` segments that match any one segment. */
  path: string;
  access: Access;
  handle: Handler;
  /** Counts against the account's rate of posts, edits, deletes and reactions. */
  action?: true;
  /** One account's requests to this route take effect in the order they arrived. */
  ordered?: true;
}

export const OK = {};

/** The path's parameters when the request's path matches it, else undefined. */
export function matchPath(pattern: string, pathname: string): Record<string, string> | undefined {
  if (!pattern.includes(":")) return pattern === pathname ? {} : undefined;
  const want = pattern.split("/");
  const got = pathname.split("/");
  if (want.length !== got.length) return undefined;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i += 1) {
    if (want[i].startsWith(":")) {
      if (got[i] === "") return undefined;
      params[want[i].slice(1)] = got[i];
    } else if (want[i] !== got[i]) {
      return undefined;
    }
  }
  return params;
}
