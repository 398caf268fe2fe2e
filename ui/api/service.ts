// The service contract: the records the service answers with and one function
// per request kind. Paths, queries and bodies are built here and nowhere else,
// except the messages query of a conversation, which has a module of its own.
import { conversationQuery } from "./conversationQuery";
import { apiBaseUrl, apiRequest } from "./request";

export type SessionToken = string;

// Channel, relationship and administration user ids come as texts or numbers;
// they are only compared with themselves and sent back as received.
export type ItemId = string | number;

// Absent, null, 0 or empty when the person has no photo.
export type AvatarVersion = string | number | null | undefined;

export interface SessionUser {
  id: string;
  username: string;
  admin: boolean;
  avatarVersion?: AvatarVersion;
}

export interface Session {
  token: SessionToken;
  user: SessionUser;
}

export interface UsernameCheck {
  username: string;
  needsPassword: boolean;
}

export type ChannelKind = "TEXT" | "VOICE";

export interface Channel {
  id: ItemId;
  name: string;
  kind: ChannelKind;
}

export interface MemberCall {
  channelId: ItemId;
  deafened: boolean;
  muted: boolean;
}

export interface Member {
  id: string;
  username: string;
  avatarVersion?: AvatarVersion;
  online: boolean;
  call?: MemberCall | null;
}

export interface Community {
  id: string;
  name: string;
  ownerId: string;
  channels: Channel[];
  members: Member[];
}

export interface RelationshipPeer {
  id: string;
  username: string;
  avatarVersion?: AvatarVersion;
  online: boolean;
}

export interface Relationship {
  id: ItemId;
  peer: RelationshipPeer;
  accepted: boolean;
  incoming: boolean;
}

export interface WorkspaceState {
  communities: Community[];
  relationships: Relationship[];
  // Delivered by the service, never read by the interface.
  call: unknown;
}

export interface ConversationKey {
  type: "text" | "dm";
  target: ItemId;
}

export interface PostAuthor {
  id: string;
  username: string;
  avatarVersion?: AvatarVersion;
}

export interface PostInvite {
  id: string;
  name: string;
}

export interface PostReplyTo {
  id: number;
  author: { username: string };
  body: string;
  deletedAt?: string | null;
  invite?: { name: string } | null;
}

export interface Reaction {
  emoji: string;
  count: number;
  mine: boolean;
}

export interface Post {
  id: number;
  author: PostAuthor;
  createdAt: string;
  editedAt?: string | null;
  deletedAt?: string | null;
  body: string;
  invite?: PostInvite | null;
  replyTo?: PostReplyTo | null;
  reactions?: Reaction[] | null;
}

export interface MessagePage {
  posts: Post[];
  hasMore: boolean;
}

export type MessageCursor = { after: number } | { before: number };

export type PostChange =
  | { action: "edit"; body: string }
  | { action: "delete" }
  | { action: "react"; emoji: string; active: boolean };

export interface VoiceToken {
  url: string;
  token: string;
}

export interface AdminUser {
  id: ItemId;
  username: string;
  admin: boolean;
  disabled: boolean;
  hasPassword: boolean;
}

export interface AdminCommunity {
  id: string;
  name: string;
  ownerId: string;
  owner: { username: string };
  channels: Channel[];
  members: { user: { id: string; username: string } }[];
}

export interface AdminState {
  users: AdminUser[];
  communities: AdminCommunity[];
}

export type AdminAccountAction = "reset" | "enable" | "disable";

// Sign-in: these requests carry no token.
export function checkUsername(username: string): Promise<UsernameCheck> {
  return apiRequest<UsernameCheck>("/auth/username", undefined, { username });
}

export function setupAccount(username: string, password: string, remember: boolean, confirmation: string): Promise<Session> {
  return apiRequest<Session>("/auth/setup", undefined, { username, password, remember, confirmation });
}

export function login(username: string, password: string, remember: boolean): Promise<Session> {
  return apiRequest<Session>("/auth/login", undefined, { username, password, remember });
}

export function getSession(token: SessionToken): Promise<{ user: SessionUser }> {
  return apiRequest<{ user: SessionUser }>("/auth/session", token);
}

export function logout(token: SessionToken): Promise<unknown> {
  return apiRequest("/auth/logout", token, {});
}

export function getState(token: SessionToken): Promise<WorkspaceState> {
  return apiRequest<WorkspaceState>("/state", token);
}

export function getMessages(token: SessionToken, key: ConversationKey, cursor?: MessageCursor): Promise<MessagePage> {
  let path = conversationQuery(key);
  if (cursor && "after" in cursor) path += "&after=" + String(cursor.after);
  else if (cursor && "before" in cursor) path += "&before=" + String(cursor.before);
  return apiRequest<MessagePage>(path, token);
}

// replyToId is left out of the body when undefined.
export function createPost(token: SessionToken, key: ConversationKey, body: string, replyToId?: number): Promise<unknown> {
  return apiRequest("/messages", token, { type: key.type, target: key.target, body, replyToId });
}

export function managePost(token: SessionToken, key: ConversationKey, postId: number, change: PostChange): Promise<unknown> {
  const base = { type: key.type, target: key.target, postId };
  switch (change.action) {
    case "edit":
      return apiRequest("/messages/manage", token, { ...base, action: "edit", body: change.body });
    case "delete":
      return apiRequest("/messages/manage", token, { ...base, action: "delete" });
    case "react":
      return apiRequest("/messages/manage", token, { ...base, action: "react", emoji: change.emoji, active: change.active });
  }
}

export function addFriend(token: SessionToken, username: string): Promise<unknown> {
  return apiRequest("/friends", token, { username });
}

export function respondFriend(token: SessionToken, id: ItemId, accept: boolean): Promise<unknown> {
  return apiRequest("/friends/respond", token, { id, accept });
}

export function createCommunity(token: SessionToken, name: string): Promise<Community> {
  return apiRequest<Community>("/communities", token, { name });
}

// Channels: the workspace's order, communityId left out when there is none...
export function addChannel(token: SessionToken, name: string, kind: ChannelKind, communityId?: string): Promise<unknown> {
  return apiRequest("/channels", token, { name, kind, communityId });
}

// ...and the administration console's order.
export function adminAddChannel(token: SessionToken, communityId: string, name: string, kind: ChannelKind): Promise<unknown> {
  return apiRequest("/channels", token, { communityId, name, kind });
}

// Invitations: each member is left out when there is none.
export function sendInvite(token: SessionToken, communityId?: string, target?: string): Promise<unknown> {
  return apiRequest("/invites", token, { communityId, target });
}

export function acceptInvitePost(token: SessionToken, postId: number): Promise<{ communityId: string }> {
  return apiRequest<{ communityId: string }>("/invites/accept", token, { postId });
}

export function getVoiceToken(token: SessionToken, channelId: ItemId): Promise<VoiceToken> {
  return apiRequest<VoiceToken>("/voice/token", token, { channelId });
}

export function syncVoice(token: SessionToken, channelId: ItemId, deafened: boolean): Promise<unknown> {
  return apiRequest("/voice", token, { action: "sync", channelId, deafened });
}

export function leaveVoice(token: SessionToken): Promise<unknown> {
  return apiRequest("/voice", token, { action: "leave" });
}

// Avatars: id and version go into the path as they are.
export function getAvatar(token: SessionToken, userId: string, version: string | number): Promise<{ image: string }> {
  return apiRequest<{ image: string }>("/profile/avatar/" + userId + "/" + String(version), token);
}

// Base64 of a PNG without a "data:" prefix, or null to remove the photo.
export function setAvatar(token: SessionToken, image: string | null): Promise<{ user: SessionUser }> {
  return apiRequest<{ user: SessionUser }>("/profile/avatar", token, { image });
}

export function getAdminState(token: SessionToken): Promise<AdminState> {
  return apiRequest<AdminState>("/admin/state", token);
}

export function adminCreateAccount(token: SessionToken, username: string): Promise<unknown> {
  return apiRequest("/admin/accounts", token, { username });
}

export function adminManageAccount(token: SessionToken, id: ItemId, action: AdminAccountAction): Promise<unknown> {
  return apiRequest("/admin/accounts/manage", token, { id, action });
}

export function adminRenameCommunity(token: SessionToken, id: string, name: string): Promise<unknown> {
  return apiRequest("/admin/communities/manage", token, { action: "rename", id, name });
}

export function adminDeleteCommunity(token: SessionToken, id: string): Promise<unknown> {
  return apiRequest("/admin/communities/manage", token, { id, action: "delete" });
}

export function adminRemoveMember(token: SessionToken, id: string, userId: string): Promise<unknown> {
  return apiRequest("/admin/communities/manage", token, { id, action: "remove-member", userId });
}

export function adminRenameChannel(token: SessionToken, id: ItemId, name: string): Promise<unknown> {
  return apiRequest("/admin/channels/manage", token, { action: "rename", id, name });
}

export function adminDeleteChannel(token: SessionToken, id: ItemId): Promise<unknown> {
  return apiRequest("/admin/channels/manage", token, { id, action: "delete" });
}

// The live socket: the base address with "http" turned into "ws" ("https" into "wss").
export function liveAddress(base: string): string {
  return base.replace(/^http/, "ws") + "/live";
}

export function liveUrl(): string {
  return liveAddress(apiBaseUrl);
}
