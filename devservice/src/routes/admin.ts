import { oneOf, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** Administration. */
export function adminRoutes(store: Store): Route[] {
  return [
    { method: "GET", path: "/admin/state", access: "admin", handle: () => store.adminState() },
    {
      method: "POST", path: "/admin/accounts", access: "admin",
      handle: ({ body }) => {
        store.adminCreateAccount(text(body, "username"));
        return OK;
      },
    },
    {
      method: "POST", path: "/admin/accounts/manage", access: "admin",
      handle: ({ body }) => {
        store.adminManageAccount(text(body, "id"), oneOf(body, "action", ["reset", "enable", "disable"] as const));
        return OK;
      },
    },
    {
      method: "POST", path: "/admin/communities/manage", access: "admin",
      handle: ({ body }) => {
        const action = oneOf(body, "action", ["rename", "delete", "remove-member"] as const);
        const id = text(body, "id");
        if (action === "rename") store.adminRenameCommunity(id, text(body, "name"));
        else if (action === "delete") store.adminDeleteCommunity(id);
        else store.adminRemoveMember(id, text(body, "userId"));
        return OK;
      },
    },
    {
      method: "POST", path: "/admin/channels/manage", access: "admin",
      handle: ({ body }) => {
        const action = oneOf(body, "action", ["rename", "delete"] as const);
        const id = text(body, "id");
        if (action === "rename") store.adminRenameChannel(id, text(body, "name"));
        else store.adminDeleteChannel(id);
        return OK;
      },
    },
  ];
}
