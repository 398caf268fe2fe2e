// The answers of the service and the bodies of its requests.

export type SessionToken = string;

// The service sends its ids as texts. Channel, relationship and administration user ids are
// read as texts or numbers: they are only compared with themselves and sent back as received.
export type ItemId = string | number;

/** Absent, null, 0 or empty when the person has no photo; the service sends a number. */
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

/** The answer of GET /auth/session, of POST /profile/avatar. */
export interface UserAnswer {
  user: SessionUser;
}

export interface UsernameCheck {
  username: string;
  needsPassword: boolean;
}

export type ChannelKind = "TEXT" | "VOICE";
export type ConversationType = "text" | "dm";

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
  // The person's own call; delivered by the service, never read by the interface.
  call: unknown;
}

export interface ConversationKey {
  type: ConversationType;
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
  author: { id?: string; username: string };
  body: string;
  deletedAt?: string | null;
  invite?: { id?: string; name: string } | null;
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

export interface VoiceToken {
  url: string;
  token: string;
}

export interface AvatarImage {
  image: string;
}

export interface AcceptedInvite {
  communityId: string;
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

// Request bodies. A member that is undefined is left out of the JSON.

export interface UsernameRequest {
  username: string;
}

export interface SetupRequest {
  username: string;
  password: string;
  remember: boolean;
  confirmation: string;
}

export interface LoginRequest {
  username: string;
  password: string;
  remember: boolean;
}

export interface PostRequest {
  type: ConversationType;
  target: ItemId;
  body: string;
  replyToId?: number;
}

export type ManagePostRequest = { type: ConversationType; target: ItemId; postId: number } & (
  | { action: "edit"; body: string }
  | { action: "delete" }
  | { action: "react"; emoji: string; active: boolean }
);

export interface RespondFriendRequest {
  id: ItemId;
  accept: boolean;
}

export interface CommunityRequest {
  name: string;
}

export interface ChannelRequest {
  communityId?: string;
  name: string;
  kind: ChannelKind;
}

export interface InviteRequest {
  communityId?: string;
  target?: string;
}

export interface AcceptInviteRequest {
  postId: number;
}

export interface VoiceTokenRequest {
  channelId: ItemId;
}

export type VoiceRequest = { action: "sync"; channelId: ItemId; deafened: boolean } | { action: "leave" };

/** Base64 of a PNG without a "data:" prefix, or null to remove the photo. */
export interface AvatarRequest {
  image: string | null;
}

export interface AdminManageAccountRequest {
  id: ItemId;
  action: AdminAccountAction;
}

export type AdminCommunityRequest =
  | { action: "rename"; id: string; name: string }
  | { action: "delete"; id: string }
  | { action: "remove-member"; id: string; userId: string };

export type AdminChannelRequest = { action: "rename"; id: ItemId; name: string } | { action: "delete"; id: ItemId };
