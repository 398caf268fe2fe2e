import { endpoints } from "../../../contract/index.ts";
import { badRequest } from "../errors.ts";
import { flag, oneOf, optionalPostId, postId, text, type Body } from "../input.ts";
import type { ConversationKey, PageCursor, Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

function conversationKey(source: (name: string) => unknown): ConversationKey {
  const body: Body = { type: source("type"), target: source("target") };
  return { type: oneOf(body, "type", ["text", "dm"] as const), target: text(body, "target") };
}

function pageCursor(url: URL): PageCursor {
  const after = url.searchParams.get("after");
  const before = url.searchParams.get("before");
  if (after !== null && before !== null) throw badRequest('Use either "after" or "before", not both.');
  const parse = (name: string, value: string) => {
    if (!/^\d{1,15}$/.test(value)) throw badRequest(`"${name}" must be a post id in decimal digits.`);
    return Number(value);
  };
  if (after !== null) return { after: parse("after", after) };
  if (before !== null) return { before: parse("before", before) };
  return undefined;
}

/** Reading, posting and managing messages. */
export function messageRoutes(store: Store): Route[] {
  return [
    {
      ...endpoints.messages, access: "session",
      handle: ({ user, url }) =>
        store.messages(user, conversationKey((name) => url.searchParams.get(name) ?? undefined), pageCursor(url)),
    },
    {
      ...endpoints.postMessage, access: "session", action: true,
      handle: ({ user, body }) => {
        store.postMessage(user, conversationKey((name) => body[name]), text(body, "body"), optionalPostId(body, "replyToId"));
        return OK;
      },
    },
    {
      ...endpoints.manageMessage, access: "session", action: true,
      handle: ({ user, body }) => {
        const key = conversationKey((name) => body[name]);
        const id = postId(body, "postId");
        const action = oneOf(body, "action", ["edit", "delete", "react"] as const);
        if (action === "edit") store.editMessage(user, key, id, text(body, "body"));
        else if (action === "delete") store.deleteMessage(user, key, id);
        else store.react(user, key, id, text(body, "emoji"), flag(body, "active"));
        return OK;
      },
    },
  ];
}
