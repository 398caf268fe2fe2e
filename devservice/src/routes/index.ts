import type { Store } from "../store.ts";
import type { VoiceConfig } from "../voice.ts";
import { accountRoutes } from "./accounts.ts";
import { adminRoutes } from "./admin.ts";
import { friendRoutes } from "./friends.ts";
import { messageRoutes } from "./messages.ts";
import { profileRoutes } from "./profile.ts";
import type { Route } from "./route.ts";
import { voiceRoutes } from "./voice.ts";
import { workspaceRoutes } from "./workspace.ts";

export { matchPath, OK, type Context, type Route } from "./route.ts";

/** Every route of the service, grouped by the domain it serves. */
export function routes(store: Store, voice: VoiceConfig): Route[] {
  return [
    ...accountRoutes(store),
    ...workspaceRoutes(store),
    ...messageRoutes(store),
    ...friendRoutes(store),
    ...voiceRoutes(store, voice),
    ...profileRoutes(store),
    ...adminRoutes(store),
  ];
}
