// Every path of the service's JSON API with its method. A GET carries no body; a POST carries a
// JSON body.

export type Method = "GET" | "POST";

export interface Endpoint {
  readonly method: Method;
  readonly path: string;
}

export const endpoints = {
  checkUsername: { method: "POST", path: "/auth/username" },
  setup: { method: "POST", path: "/auth/setup" },
  login: { method: "POST", path: "/auth/login" },
  session: { method: "GET", path: "/auth/session" },
  logout: { method: "POST", path: "/auth/logout" },
  state: { method: "GET", path: "/state" },
  createCommunity: { method: "POST", path: "/communities" },
  createChannel: { method: "POST", path: "/channels" },
  messages: { method: "GET", path: "/messages" },
  postMessage: { method: "POST", path: "/messages" },
  manageMessage: { method: "POST", path: "/messages/manage" },
  addFriend: { method: "POST", path: "/friends" },
  respondFriend: { method: "POST", path: "/friends/respond" },
  invite: { method: "POST", path: "/invites" },
  acceptInvite: { method: "POST", path: "/invites/accept" },
  voiceToken: { method: "POST", path: "/voice/token" },
  voice: { method: "POST", path: "/voice" },
  /** The `:name` segments are the person's id and the photo's version. */
  avatar: { method: "GET", path: "/profile/avatar/:userId/:version" },
  setAvatar: { method: "POST", path: "/profile/avatar" },
  adminState: { method: "GET", path: "/admin/state" },
  adminCreateAccount: { method: "POST", path: "/admin/accounts" },
  adminManageAccount: { method: "POST", path: "/admin/accounts/manage" },
  adminManageCommunity: { method: "POST", path: "/admin/communities/manage" },
  adminManageChannel: { method: "POST", path: "/admin/channels/manage" },
} as const satisfies Record<string, Endpoint>;

/** The live socket's path (a WebSocket upgrade, not a JSON request). */
export const LIVE_PATH = "/live";

/** The photo's path: id and version go in as they are. */
export function avatarPath(userId: string, version: string | number): string {
  return "/profile/avatar/" + userId + "/" + String(version);
}
