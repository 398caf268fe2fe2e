import { endpoints } from "../../../contract/index.ts";
import { oneOf, text } from "../input.ts";
import type { Store } from "../store.ts";
import { OK, type Route } from "./route.ts";

/** Administration. */
export function adminRoutes(store: Store): Route[] {
  return [
    { ...endpoints.adminState, access: "admin", handle: () => store.adminState() },
    {
      ...endpoints.adminCreateAccount, access: "admin",
      handle: ({ body }) => {
        store.adminCreateAccount(text(body, "username"));
        return OK;
      },
    },
    {
      ...endpoints.adminManageAccount, access: "admin",
      handle: ({ body }) => {
        store.adminManageAccount(text(body, "id"), oneOf(body, "action", ["reset", "enable", "disable"] as const));
        return OK;
      },
    },
    {
      ...endpoints.adminManageCommunity, access: "admin",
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
      ...endpoints.adminManageChannel, access: "admin",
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
