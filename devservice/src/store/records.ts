// The records of the in-memory store, the rules that every domain shares, and the hooks to the
// live hub and the media rooms.
import type { PasswordHash } from "../auth.ts";
import { badRequest } from "../errors.ts";
import { checkLength } from "../input.ts";
import { MESSAGE_MAX, USERNAME_MAX, USERNAME_MIN } from "../../../contract/index.ts";
import type { ChannelKind, ConversationType } from "../../../contract/index.ts";

// The limits and the reaction set are the interface's too.
export {
  MESSAGE_MAX,
  NAME_MAX,
  PAGE_SIZE,
  PASSWORD_MAX,
  PASSWORD_MIN,
  REACTIONS,
  USERNAME_MAX,
  USERNAME_MIN,
} from "../../../contract/index.ts";
export type { ChannelKind, ConversationType } from "../../../contract/index.ts";

export interface User {
  id: string;
  username: string;
  key: string;
  admin: boolean;
  disabled: boolean;
  password: PasswordHash | null;
  avatar: string | null;
  /** Grows with every photo change so a version never names two photos. */
  avatarCounter: number;
}

export interface Session {
  digest: string;
  userId: string;
  remember: boolean;
  /** Names the session in its voice tokens, which a media server sees; unrelated to the token. */
  mediaId: string;
}

export interface Community {
  id: string;
  name: string;
  ownerId: string;
  channelIds: string[];
  memberIds: string[];
}

export interface Channel {
  id: string;
  name: string;
  kind: ChannelKind;
  communityId: string;
}

export interface Relationship {
  id: string;
  fromId: string;
  toId: string;
  accepted: boolean;
}

export interface Post {
  id: number;
  conversation: string;
  authorId: string;
  createdAt: string;
  editedAt?: string;
  deletedAt?: string;
  body: string;
  inviteCommunityId?: string;
  replyToId?: number;
  /** emoji → the ids of those who reacted, in the order the emoji first appeared. */
  reactions: Map<string, Set<string>>;
}

export interface CallState {
  channelId: string;
  deafened: boolean;
}

export interface ConversationKey {
  type: ConversationType;
  target: string;
}

export type PageCursor = { after: number } | { before: number } | undefined;

/** What the store tells the live hub. */
export interface StoreEvents {
  /** Something these people see has changed. */
  changed(userIds: Iterable<string>): void;
  /** These sessions no longer exist; their sockets must go. */
  sessionsEnded(digests: string[]): void;
  isOnline(userId: string): boolean;
}

export const NO_EVENTS: StoreEvents = { changed() {}, sessionsEnded() {}, isOnline: () => false };

/** The media rooms of the voice channels, as far as the store needs them. */
export interface MediaRooms {
  /** Whether the person's microphone is off in the channel's room; undefined when not in it. */
  muted(userId: string, channelId: string): boolean | undefined;
  /** Whether the person is in the channel's room; true when the rooms are not this service's to see. */
  present(userId: string, channelId: string): boolean;
  /** Takes the person (or everyone) out of the channel's room. */
  remove(userId: string | undefined, channelId: string): void;
  removeEverywhere(userId: string): void;
  /** Ends the media sessions joined with voice tokens of these sign-in sessions (their media ids). */
  endSessions(mediaIds: string[]): void;
}

export const NO_MEDIA: MediaRooms = {
  muted: () => undefined,
  present: () => true,
  remove() {},
  removeEverywhere() {},
  endSessions() {},
};

export const UNKNOWN_ACCOUNT = "No account with that username.";
export const FAILED_SIGN_IN = "Incorrect username or password.";

export function usernameKey(username: string): string {
  return username.normalize("NFC").toLowerCase();
}

export function checkUsername(username: string): string {
  checkLength(username, USERNAME_MIN, USERNAME_MAX, `Usernames must be ${USERNAME_MIN} to ${USERNAME_MAX} characters.`);
  if (username.trim() !== username || /[\u0000-\u001f\u007f]/.test(username)) {
    throw badRequest("Usernames cannot start or end with spaces or contain control characters.");
  }
  return username;
}

export function checkMessageBody(body: string): string {
  if (body.trim() === "") throw badRequest("A message cannot be empty.");
  if (body.length > MESSAGE_MAX) throw badRequest(`A message can be at most ${MESSAGE_MAX} characters.`);
  return body;
}

export function dmName(a: string, b: string): string {
  return a < b ? `dm:${a}:${b}` : `dm:${b}:${a}`;
}

export function dmMembers(conversation: string): string[] {
  return conversation.split(":").slice(1);
}
