// One function per request kind of the service. The contract module holds the paths, the
// records and the bodies; queries and bodies are built here and nowhere else, except the
// messages query of a conversation, which has a module of its own.
import {
  avatarPath,
  endpoints,
  LIVE_PATH,
  type AcceptedInvite,
  type AcceptInviteRequest,
  type AdminAccountAction,
  type AdminChannelRequest,
  type AdminCommunityRequest,
  type AdminManageAccountRequest,
  type AdminState,
  type AvatarImage,
  type AvatarRequest,
  type ChannelKind,
  type ChannelRequest,
  type Community,
  type CommunityRequest,
  type ConversationKey,
  type InviteRequest,
  type ItemId,
  type LoginRequest,
  type ManagePostRequest,
  type MessageCursor,
  type MessagePage,
  type PostRequest,
  type RespondFriendRequest,
  type Session,
  type SessionToken,
  type SetupRequest,
  type UserAnswer,
  type UsernameCheck,
  type UsernameRequest,
  type VoiceRequest,
  type VoiceToken,
  type VoiceTokenRequest,
  type WorkspaceState,
} from "../../contract";
import { conversationQuery } from "./conversationQuery";
import { apiBaseUrl, apiRequest, apiRequestWithText, type AnswerWithText } from "./request";

export type {
  AdminAccountAction,
  AdminCommunity,
  AdminState,
  AdminUser,
  AvatarVersion,
  Channel,
  ChannelKind,
  Community,
  ConversationKey,
  ItemId,
  Member,
  MemberCall,
  MessageCursor,
  MessagePage,
  Post,
  PostAuthor,
  PostInvite,
  PostReplyTo,
  Reaction,
  Relationship,
  RelationshipPeer,
  Session,
  SessionToken,
  SessionUser,
  UsernameCheck,
  VoiceToken,
  WorkspaceState,
} from "../../contract";

export type PostChange =
  | { action: "edit"; body: string }
  | { action: "delete" }
  | { action: "react"; emoji: string; active: boolean };

// Sign-in: these requests carry no token.
export function checkUsername(username: string): Promise<UsernameCheck> {
  return apiRequest<UsernameCheck>(endpoints.checkUsername.path, undefined, { username } satisfies UsernameRequest);
}

export function setupAccount(username: string, password: string, remember: boolean, confirmation: string): Promise<Session> {
  return apiRequest<Session>(endpoints.setup.path, undefined, { username, password, remember, confirmation } satisfies SetupRequest);
}

export function login(username: string, password: string, remember: boolean): Promise<Session> {
  return apiRequest<Session>(endpoints.login.path, undefined, { username, password, remember } satisfies LoginRequest);
}

export function getSession(token: SessionToken): Promise<UserAnswer> {
  return apiRequest<UserAnswer>(endpoints.session.path, token);
}

export function logout(token: SessionToken): Promise<unknown> {
  return apiRequest(endpoints.logout.path, token, {});
}

export function getState(token: SessionToken): Promise<WorkspaceState> {
  return apiRequest<WorkspaceState>(endpoints.state.path, token);
}

/** "/state" with its text, for the workspace's load, which drops an answer that repeats the last. */
export function getStateWithText(token: SessionToken): Promise<AnswerWithText<unknown>> {
  return apiRequestWithText(endpoints.state.path, token);
}

export function getMessages(token: SessionToken, key: ConversationKey, cursor?: MessageCursor): Promise<MessagePage> {
  let path = conversationQuery(key);
  if (cursor && "after" in cursor) path += "&after=" + String(cursor.after);
  else if (cursor && "before" in cursor) path += "&before=" + String(cursor.before);
  return apiRequest<MessagePage>(path, token);
}

// replyToId is left out of the body when undefined.
export function createPost(token: SessionToken, key: ConversationKey, body: string, replyToId?: number): Promise<unknown> {
  return apiRequest(endpoints.postMessage.path, token, { type: key.type, target: key.target, body, replyToId } satisfies PostRequest);
}

export function managePost(token: SessionToken, key: ConversationKey, postId: number, change: PostChange): Promise<unknown> {
  const base = { type: key.type, target: key.target, postId };
  const path = endpoints.manageMessage.path;
  switch (change.action) {
    case "edit":
      return apiRequest(path, token, { ...base, action: "edit", body: change.body } satisfies ManagePostRequest);
    case "delete":
      return apiRequest(path, token, { ...base, action: "delete" } satisfies ManagePostRequest);
    case "react":
      return apiRequest(path, token, {
        ...base,
        action: "react",
        emoji: change.emoji,
        active: change.active,
      } satisfies ManagePostRequest);
  }
}

export function addFriend(token: SessionToken, username: string): Promise<unknown> {
  return apiRequest(endpoints.addFriend.path, token, { username } satisfies UsernameRequest);
}

export function respondFriend(token: SessionToken, id: ItemId, accept: boolean): Promise<unknown> {
  return apiRequest(endpoints.respondFriend.path, token, { id, accept } satisfies RespondFriendRequest);
}

export function createCommunity(token: SessionToken, name: string): Promise<Community> {
  return apiRequest<Community>(endpoints.createCommunity.path, token, { name } satisfies CommunityRequest);
}

// Channels: the workspace's order, communityId left out when there is none...
export function addChannel(token: SessionToken, name: string, kind: ChannelKind, communityId?: string): Promise<unknown> {
  return apiRequest(endpoints.createChannel.path, token, { name, kind, communityId } satisfies ChannelRequest);
}

// ...and the administration console's order.
export function adminAddChannel(token: SessionToken, communityId: string, name: string, kind: ChannelKind): Promise<unknown> {
  return apiRequest(endpoints.createChannel.path, token, { communityId, name, kind } satisfies ChannelRequest);
}

// Invitations: each member is left out when there is none.
export function sendInvite(token: SessionToken, communityId?: string, target?: string): Promise<unknown> {
  return apiRequest(endpoints.invite.path, token, { communityId, target } satisfies InviteRequest);
}

export function acceptInvitePost(token: SessionToken, postId: number): Promise<AcceptedInvite> {
  return apiRequest<AcceptedInvite>(endpoints.acceptInvite.path, token, { postId } satisfies AcceptInviteRequest);
}

export function getVoiceToken(token: SessionToken, channelId: ItemId): Promise<VoiceToken> {
  return apiRequest<VoiceToken>(endpoints.voiceToken.path, token, { channelId } satisfies VoiceTokenRequest);
}

export function syncVoice(token: SessionToken, channelId: ItemId, deafened: boolean): Promise<unknown> {
  return apiRequest(endpoints.voice.path, token, { action: "sync", channelId, deafened } satisfies VoiceRequest);
}

export function leaveVoice(token: SessionToken): Promise<unknown> {
  return apiRequest(endpoints.voice.path, token, { action: "leave" } satisfies VoiceRequest);
}

export function getAvatar(token: SessionToken, userId: string, version: string | number): Promise<AvatarImage> {
  return apiRequest<AvatarImage>(avatarPath(userId, version), token);
}

export function setAvatar(token: SessionToken, image: string | null): Promise<UserAnswer> {
  return apiRequest<UserAnswer>(endpoints.setAvatar.path, token, { image } satisfies AvatarRequest);
}

export function getAdminState(token: SessionToken): Promise<AdminState> {
  return apiRequest<AdminState>(endpoints.adminState.path, token);
}

export function adminCreateAccount(token: SessionToken, username: string): Promise<unknown> {
  return apiRequest(endpoints.adminCreateAccount.path, token, { username } satisfies UsernameRequest);
}

export function adminManageAccount(token: SessionToken, id: ItemId, action: AdminAccountAction): Promise<unknown> {
  return apiRequest(endpoints.adminManageAccount.path, token, { id, action } satisfies AdminManageAccountRequest);
}

export function adminRenameCommunity(token: SessionToken, id: string, name: string): Promise<unknown> {
  return apiRequest(endpoints.adminManageCommunity.path, token, { action: "rename", id, name } satisfies AdminCommunityRequest);
}

export function adminDeleteCommunity(token: SessionToken, id: string): Promise<unknown> {
  return apiRequest(endpoints.adminManageCommunity.path, token, { id, action: "delete" } satisfies AdminCommunityRequest);
}

export function adminRemoveMember(token: SessionToken, id: string, userId: string): Promise<unknown> {
  return apiRequest(endpoints.adminManageCommunity.path, token, {
    id,
    action: "remove-member",
    userId,
  } satisfies AdminCommunityRequest);
}

export function adminRenameChannel(token: SessionToken, id: ItemId, name: string): Promise<unknown> {
  return apiRequest(endpoints.adminManageChannel.path, token, { action: "rename", id, name } satisfies AdminChannelRequest);
}

export function adminDeleteChannel(token: SessionToken, id: ItemId): Promise<unknown> {
  return apiRequest(endpoints.adminManageChannel.path, token, { id, action: "delete" } satisfies AdminChannelRequest);
}

// The live socket: the base address with "http" turned into "ws" ("https" into "wss").
export function liveAddress(base: string): string {
  return base.replace(/^http/, "ws") + LIVE_PATH;
}

export function liveUrl(): string {
  return liveAddress(apiBaseUrl);
}
