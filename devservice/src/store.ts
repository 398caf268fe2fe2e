import { hashPassword, newToken, SignInLimiter, tokenDigest, verifyPassword, type PasswordHash } from "./auth.ts";
import { badRequest, conflict, forbidden, HttpError, notFound, unauthorized } from "./errors.ts";
import { checkLength, displayName } from "./input.ts";
import { checkAvatar } from "./png.ts";

export const PAGE_SIZE = 50;
export const MESSAGE_MAX = 4000;
export const NAME_MAX = 60;
export const USERNAME_MIN = 3;
export const USERNAME_MAX = 24;
export const PASSWORD_MIN = 12;
export const PASSWORD_MAX = 128;

export const REACTIONS = ["👍", "❤️", "😂", "🔥", "🎉", "😮", "😢", "👀"] as const;

export type ChannelKind = "TEXT" | "VOICE";
export type ConversationType = "text" | "dm";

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

interface Session {
  digest: string;
  userId: string;
  remember: boolean;
}

interface Community {
  id: string;
  name: string;
  ownerId: string;
  channelIds: string[];
  memberIds: string[];
}

interface Channel {
  id: string;
  name: string;
  kind: ChannelKind;
  communityId: string;
}

interface Relationship {
  id: string;
  fromId: string;
  toId: string;
  accepted: boolean;
}

interface Post {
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

interface CallState {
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

const NO_EVENTS: StoreEvents = { changed() {}, sessionsEnded() {}, isOnline: () => false };

/** The media rooms of the voice channels, as far as the store needs them. */
export interface MediaRooms {
  /** Whether the person's microphone is off in the channel's room; undefined when not in it. */
  muted(userId: string, channelId: string): boolean | undefined;
  /** Whether the person is in the channel's room; true when the rooms are not this service's to see. */
  present(userId: string, channelId: string): boolean;
  /** Takes the person (or everyone) out of the channel's room. */
  remove(userId: string | undefined, channelId: string): void;
  removeEverywhere(userId: string): void;
}

const NO_MEDIA: MediaRooms = { muted: () => undefined, present: () => true, remove() {}, removeEverywhere() {} };

const UNKNOWN_ACCOUNT = "No account with that username.";
const FAILED_SIGN_IN = "Incorrect username or password.";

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

export class Store {
  events: StoreEvents = NO_EVENTS;
  media: MediaRooms = NO_MEDIA;
  readonly limiter = new SignInLimiter();

  private readonly users = new Map<string, User>();
  private readonly usersByKey = new Map<string, User>();
  private readonly sessions = new Map<string, Session>();
  private readonly communities = new Map<string, Community>();
  private readonly channels = new Map<string, Channel>();
  private readonly relationships = new Map<string, Relationship>();
  private readonly conversations = new Map<string, Post[]>();
  private readonly posts = new Map<number, Post>();
  private readonly calls = new Map<string, CallState>();
  private nextId = { user: 1, community: 1, channel: 1, relationship: 1, post: 1 };

  constructor(private readonly now: () => Date = () => new Date()) {
    this.createAccount("admin", true);
  }

  // ---- accounts and sessions -------------------------------------------

  createAccount(username: string, admin = false): User {
    checkUsername(username);
    const key = usernameKey(username);
    if (this.usersByKey.has(key)) throw conflict("That username is already taken.");
    const user: User = {
      id: `u${this.nextId.user++}`,
      username,
      key,
      admin,
      disabled: false,
      password: null,
      avatar: null,
      avatarCounter: 0,
    };
    this.users.set(user.id, user);
    this.usersByKey.set(key, user);
    return user;
  }

  findUserByName(username: string): User | undefined {
    return this.usersByKey.get(usernameKey(username));
  }

  userById(id: string): User | undefined {
    return this.users.get(id);
  }

  private signInTarget(username: string): User {
    const user = this.findUserByName(username);
    if (!user) throw notFound(UNKNOWN_ACCOUNT);
    if (user.disabled) throw forbidden("This account is disabled.");
    return user;
  }

  checkSignInName(username: string) {
    const user = this.signInTarget(username);
    return { username: user.username, needsPassword: user.password === null };
  }

  async setup(username: string, password: string, confirmation: string, remember: boolean) {
    const user = this.signInTarget(username);
    if (user.password) throw conflict("This account already has a password. Sign in instead.");
    checkLength(password, PASSWORD_MIN, PASSWORD_MAX, `Passwords must be ${PASSWORD_MIN} to ${PASSWORD_MAX} characters.`);
    if (password !== confirmation) throw badRequest("Passwords do not match.");
    const hash = await hashPassword(password);
    // Another setup, a disable or a reset may have happened while hashing.
    if (user.password) throw conflict("This account already has a password. Sign in instead.");
    if (user.disabled || this.users.get(user.id) !== user) throw forbidden("This account is disabled.");
    user.password = hash;
    this.events.changed(this.adminIds());
    return this.openSession(user, remember);
  }

  async login(username: string, password: string, remember: boolean) {
    checkLength(password, 1, PASSWORD_MAX, `Passwords must be 1 to ${PASSWORD_MAX} characters.`);
    // No account has such a name, and the limiter must not keep it.
    checkLength(username, USERNAME_MIN, USERNAME_MAX, `Usernames must be ${USERNAME_MIN} to ${USERNAME_MAX} characters.`);
    const key = usernameKey(username);
    const wait = this.limiter.retryAfter(key);
    if (wait > 0) {
      const minutes = Math.ceil(wait / 60000);
      throw new HttpError(429, `Too many failed sign-in attempts. Try again in ${minutes} minute${minutes === 1 ? "" : "s"}.`);
    }
    const user = this.usersByKey.get(key);
    if (user?.disabled) throw forbidden("This account is disabled.");
    if (user && !user.password) throw badRequest("This account has no password yet. Create one first.");
    const stored = user?.password;
    if (!user || !stored || !(await verifyPassword(password, stored))) {
      this.limiter.fail(key, user !== undefined);
      throw unauthorized(FAILED_SIGN_IN);
    }
    if (user.disabled || user.password !== stored) throw unauthorized(FAILED_SIGN_IN);
    this.limiter.succeed(key);
    return this.openSession(user, remember);
  }

  private openSession(user: User, remember: boolean) {
    const token = newToken();
    const digest = tokenDigest(token);
    this.sessions.set(digest, { digest, userId: user.id, remember });
    return { token, user: this.sessionUser(user) };
  }

  /** The signed-in person for a bearer token, or a 401. */
  authenticate(token: string | undefined): User {
    if (!token) throw unauthorized("Sign in to continue.");
    const user = this.sessionOwner(token);
    if (!user) throw unauthorized("Your session has ended. Sign in again.");
    return user;
  }

  sessionOwner(token: string): User | undefined {
    const session = this.sessions.get(tokenDigest(token));
    const user = session && this.users.get(session.userId);
    return user && !user.disabled ? user : undefined;
  }

  logout(token: string): void {
    const digest = tokenDigest(token);
    const session = this.sessions.get(digest);
    if (!session) return;
    this.sessions.delete(digest);
    this.events.sessionsEnded([digest]);
    if (![...this.sessions.values()].some((s) => s.userId === session.userId)) {
      // Nobody is left to report on this person's call.
      this.dropCall(session.userId);
    }
  }

  private endSessionsOf(userId: string): void {
    const ended = [...this.sessions.values()].filter((s) => s.userId === userId).map((s) => s.digest);
    for (const digest of ended) this.sessions.delete(digest);
    if (ended.length) this.events.sessionsEnded(ended);
    this.dropCall(userId);
  }

  sessionUser(user: User) {
    return { id: user.id, username: user.username, admin: user.admin, avatarVersion: this.avatarVersion(user) };
  }

  private avatarVersion(user: User): number {
    return user.avatar ? user.avatarCounter : 0;
  }

  // ---- who sees whom ----------------------------------------------------

  private adminIds(): string[] {
    return [...this.users.values()].filter((u) => u.admin).map((u) => u.id);
  }

  /** Everyone whose workspace shows this person: community co-members and relationship peers. */
  relatedTo(userId: string): Set<string> {
    const related = new Set<string>([userId]);
    for (const community of this.communities.values()) {
      if (community.memberIds.includes(userId)) community.memberIds.forEach((id) => related.add(id));
    }
    for (const rel of this.relationships.values()) {
      if (rel.fromId === userId) related.add(rel.toId);
      if (rel.toId === userId) related.add(rel.fromId);
    }
    return related;
  }

  // ---- workspace --------------------------------------------------------

  state(user: User) {
    const communities = [...this.communities.values()]
      .filter((c) => c.memberIds.includes(user.id))
      .map((c) => this.communityView(c));
    const relationships = [...this.relationships.values()]
      .filter((r) => r.fromId === user.id || r.toId === user.id)
      .map((r) => {
        const peer = this.users.get(r.fromId === user.id ? r.toId : r.fromId)!;
        return {
          id: r.id,
          peer: { id: peer.id, username: peer.username, avatarVersion: this.avatarVersion(peer), online: this.events.isOnline(peer.id) },
          accepted: r.accepted,
          incoming: !r.accepted && r.toId === user.id,
        };
      });
    const call = this.calls.get(user.id);
    return { communities, relationships, call: call ? { ...call, muted: this.callMuted(user.id, call) } : null };
  }

  private communityView(community: Community) {
    return {
      id: community.id,
      name: community.name,
      ownerId: community.ownerId,
      channels: community.channelIds.map((id) => {
        const channel = this.channels.get(id)!;
        return { id: channel.id, name: channel.name, kind: channel.kind };
      }),
      members: community.memberIds.map((id) => {
        const member = this.users.get(id)!;
        const call = this.calls.get(id);
        const inHere = call && this.channels.get(call.channelId)?.communityId === community.id;
        return {
          id: member.id,
          username: member.username,
          avatarVersion: this.avatarVersion(member),
          online: this.events.isOnline(member.id),
          ...(inHere ? { call: { channelId: call.channelId, deafened: call.deafened, muted: this.callMuted(id, call) } } : {}),
        };
      }),
    };
  }

  private ownedCommunity(userId: string): Community | undefined {
    return [...this.communities.values()].find((c) => c.ownerId === userId);
  }

  createCommunity(user: User, name: string) {
    displayName(name, "A community name", NAME_MAX);
    if (this.ownedCommunity(user.id)) throw conflict("You already own a community.");
    const community = this.addCommunity(name, user.id);
    this.addChannel(community, "general", "TEXT");
    this.addChannel(community, "Voice", "VOICE");
    this.events.changed([user.id, ...this.adminIds()]);
    return this.communityView(community);
  }

  /** Used by the data-set loader too, without the ownership rules of the request. */
  addCommunity(name: string, ownerId: string, memberIds: string[] = []): Community {
    const community: Community = {
      id: `c${this.nextId.community++}`,
      name,
      ownerId,
      channelIds: [],
      memberIds: [ownerId, ...memberIds.filter((id) => id !== ownerId)],
    };
    this.communities.set(community.id, community);
    return community;
  }

  addChannel(community: Community, name: string, kind: ChannelKind): Channel {
    const channel: Channel = { id: `ch${this.nextId.channel++}`, name, kind, communityId: community.id };
    this.channels.set(channel.id, channel);
    community.channelIds.push(channel.id);
    return channel;
  }

  private community(id: string | undefined): Community {
    if (id === undefined) throw badRequest("Choose a community first.");
    const community = this.communities.get(id);
    if (!community) throw notFound("Community not found.");
    return community;
  }

  private channel(id: string): Channel {
    const channel = this.channels.get(id);
    if (!channel) throw notFound("Channel not found.");
    return channel;
  }

  createChannel(user: User, communityId: string | undefined, name: string, kind: ChannelKind) {
    const community = this.community(communityId);
    if (community.ownerId !== user.id && !user.admin) {
      throw forbidden("Only the community's owner can add channels.");
    }
    displayName(name, "A channel name", NAME_MAX);
    this.addChannel(community, name, kind);
    this.events.changed([...community.memberIds, ...this.adminIds()]);
  }

  // ---- friends ----------------------------------------------------------

  private relationshipBetween(a: string, b: string): Relationship | undefined {
    return [...this.relationships.values()].find(
      (r) => (r.fromId === a && r.toId === b) || (r.fromId === b && r.toId === a),
    );
  }

  addRelationship(fromId: string, toId: string, accepted: boolean): Relationship {
    const rel: Relationship = { id: `r${this.nextId.relationship++}`, fromId, toId, accepted };
    this.relationships.set(rel.id, rel);
    return rel;
  }

  requestFriend(user: User, username: string) {
    const peer = this.findUserByName(username);
    if (!peer) throw notFound(UNKNOWN_ACCOUNT);
    if (peer.id === user.id) throw badRequest("You can't add yourself as a friend.");
    const existing = this.relationshipBetween(user.id, peer.id);
    if (existing?.accepted) throw conflict(`You and ${peer.username} are already friends.`);
    if (existing && existing.fromId === user.id) throw conflict(`You already sent ${peer.username} a friend request.`);
    if (existing) throw conflict(`${peer.username} already sent you a friend request. Accept it in your friends list.`);
    this.addRelationship(user.id, peer.id, false);
    this.events.changed([user.id, peer.id]);
  }

  respondFriend(user: User, id: string, accept: boolean) {
    const rel = this.relationships.get(id);
    if (!rel || rel.accepted || rel.toId !== user.id) throw notFound("Friend request not found.");
    if (accept) rel.accepted = true;
    else this.relationships.delete(id);
    this.events.changed([rel.fromId, rel.toId]);
  }

  areFriends(a: string, b: string): boolean {
    return this.relationshipBetween(a, b)?.accepted === true;
  }

  // ---- conversations ----------------------------------------------------

  /** The conversation's internal name, after checking that the person may use it. */
  private conversationFor(user: User, key: ConversationKey): { name: string; audience: string[] } {
    if (key.type === "text") {
      const channel = this.channel(key.target);
      if (channel.kind !== "TEXT") throw badRequest("Voice channels have no messages.");
      const community = this.communities.get(channel.communityId)!;
      if (!community.memberIds.includes(user.id)) throw forbidden("You are not a member of this community.");
      return { name: `text:${channel.id}`, audience: community.memberIds };
    }
    const peer = this.users.get(key.target);
    if (!peer) throw notFound("User not found.");
    if (peer.id === user.id) throw badRequest("You can't message yourself.");
    if (!this.areFriends(user.id, peer.id)) throw forbidden("You can only message your friends.");
    return { name: dmName(user.id, peer.id), audience: [user.id, peer.id] };
  }

  messages(user: User, key: ConversationKey, cursor: PageCursor) {
    const { name } = this.conversationFor(user, key);
    const list = this.conversations.get(name) ?? [];
    let start: number;
    let end: number;
    let hasMore: boolean;
    if (cursor && "after" in cursor) {
      start = firstIndexAbove(list, cursor.after);
      end = Math.min(list.length, start + PAGE_SIZE);
      hasMore = end < list.length;
    } else {
      end = cursor ? firstIndexAbove(list, cursor.before - 1) : list.length;
      start = Math.max(0, end - PAGE_SIZE);
      hasMore = start > 0;
    }
    return { posts: list.slice(start, end).map((post) => this.postView(post, user.id)), hasMore };
  }

  private postView(post: Post, viewerId: string) {
    const author = this.users.get(post.authorId)!;
    const view: Record<string, unknown> = {
      id: post.id,
      author: { id: author.id, username: author.username, avatarVersion: this.avatarVersion(author) },
      createdAt: post.createdAt,
    };
    if (post.editedAt) view.editedAt = post.editedAt;
    if (post.deletedAt) view.deletedAt = post.deletedAt;
    view.body = post.body;
    const invite = post.inviteCommunityId ? this.communities.get(post.inviteCommunityId) : undefined;
    if (invite) view.invite = { id: invite.id, name: invite.name };
    const quoted = post.replyToId !== undefined ? this.posts.get(post.replyToId) : undefined;
    if (quoted) {
      const quotedAuthor = this.users.get(quoted.authorId)!;
      const quotedInvite = quoted.inviteCommunityId ? this.communities.get(quoted.inviteCommunityId) : undefined;
      view.replyTo = {
        id: quoted.id,
        author: { id: quotedAuthor.id, username: quotedAuthor.username },
        body: quoted.body,
        ...(quoted.deletedAt ? { deletedAt: quoted.deletedAt } : {}),
        ...(quotedInvite ? { invite: { id: quotedInvite.id, name: quotedInvite.name } } : {}),
      };
    }
    view.reactions = [...post.reactions].map(([emoji, who]) => ({ emoji, count: who.size, mine: who.has(viewerId) }));
    return view;
  }

  /** Appends a post; the data-set loader uses it directly with its own times. */
  appendPost(conversation: string, authorId: string, body: string, extra: Partial<Post> = {}): Post {
    const post: Post = {
      id: this.nextId.post++,
      conversation,
      authorId,
      createdAt: this.now().toISOString(),
      body,
      reactions: new Map(),
      ...extra,
    };
    this.posts.set(post.id, post);
    let list = this.conversations.get(conversation);
    if (!list) this.conversations.set(conversation, (list = []));
    list.push(post);
    return post;
  }

  postMessage(user: User, key: ConversationKey, body: string, replyToId: number | undefined) {
    const { name, audience } = this.conversationFor(user, key);
    checkMessageBody(body);
    if (replyToId !== undefined) {
      const quoted = this.posts.get(replyToId);
      if (!quoted || quoted.conversation !== name) throw notFound("The message you are replying to was not found.");
    }
    this.appendPost(name, user.id, body, replyToId !== undefined ? { replyToId } : {});
    this.events.changed(audience);
  }

  private postIn(user: User, key: ConversationKey, postId: number) {
    const conversation = this.conversationFor(user, key);
    const post = this.posts.get(postId);
    if (!post || post.conversation !== conversation.name) throw notFound("Message not found.");
    return { post, audience: conversation.audience };
  }

  editMessage(user: User, key: ConversationKey, postId: number, body: string) {
    const { post, audience } = this.postIn(user, key, postId);
    if (post.authorId !== user.id) throw forbidden("You can only edit your own messages.");
    if (post.deletedAt) throw badRequest("This message was deleted.");
    if (post.inviteCommunityId) throw badRequest("Invitations cannot be edited.");
    checkMessageBody(body);
    post.body = body;
    post.editedAt = this.now().toISOString();
    this.events.changed(audience);
  }

  deleteMessage(user: User, key: ConversationKey, postId: number) {
    const { post, audience } = this.postIn(user, key, postId);
    if (post.authorId !== user.id) throw forbidden("You can only delete your own messages.");
    if (post.deletedAt) throw badRequest("This message was already deleted.");
    this.markDeleted(post);
    this.events.changed(audience);
  }

  private markDeleted(post: Post): void {
    post.deletedAt = this.now().toISOString();
    post.body = "";
    post.inviteCommunityId = undefined;
    post.reactions.clear();
  }

  react(user: User, key: ConversationKey, postId: number, emoji: string, active: boolean) {
    const { post, audience } = this.postIn(user, key, postId);
    if (!(REACTIONS as readonly string[]).includes(emoji)) throw badRequest("That reaction is not available.");
    if (post.deletedAt) throw badRequest("This message was deleted.");
    setReaction(post, emoji, user.id, active);
    this.events.changed(audience);
  }

  setReaction(postId: number, emoji: string, userId: string): void {
    setReaction(this.posts.get(postId)!, emoji, userId, true);
  }

  // ---- invitations ------------------------------------------------------

  invite(user: User, communityId: string | undefined, target: string | undefined) {
    const community = this.community(communityId);
    if (community.ownerId !== user.id) throw forbidden("Only the community's owner can send invitations.");
    if (target === undefined) throw badRequest("Choose a friend to invite.");
    const peer = this.users.get(target);
    if (!peer) throw notFound("User not found.");
    if (!this.areFriends(user.id, peer.id)) throw forbidden("You can only invite your friends.");
    if (community.memberIds.includes(peer.id)) throw conflict(`${peer.username} is already a member of ${community.name}.`);
    this.appendPost(dmName(user.id, peer.id), user.id, `Invitation to ${community.name}`, { inviteCommunityId: community.id });
    this.events.changed([user.id, peer.id]);
  }

  acceptInvite(user: User, postId: number) {
    const post = this.posts.get(postId);
    if (!post || !post.conversation.startsWith("dm:") || !dmMembers(post.conversation).includes(user.id)) {
      throw notFound("Invitation not found.");
    }
    if (post.deletedAt) throw badRequest("This invitation was deleted.");
    if (!post.inviteCommunityId) throw badRequest("This message is not an invitation.");
    const community = this.communities.get(post.inviteCommunityId);
    if (!community) throw notFound("This community no longer exists.");
    if (!community.memberIds.includes(user.id)) {
      community.memberIds.push(user.id);
      this.events.changed([...community.memberIds, ...this.adminIds()]);
    }
    return { communityId: community.id };
  }

  // ---- voice ------------------------------------------------------------

  /** The voice channel after checking that the person may join it. */
  voiceChannel(user: User, channelId: string): Channel {
    const channel = this.channel(channelId);
    if (channel.kind !== "VOICE") throw badRequest("That is not a voice channel.");
    const community = this.communities.get(channel.communityId)!;
    if (!community.memberIds.includes(user.id)) throw forbidden("You are not a member of this community.");
    return channel;
  }

  syncVoice(user: User, channelId: string, deafened: boolean) {
    const channel = this.voiceChannel(user, channelId);
    // A report of a call the media room does not hold would list the person there for good.
    if (!this.media.present(user.id, channel.id)) throw conflict("You are not in this voice channel's call.");
    const previous = this.calls.get(user.id);
    const call = { channelId: channel.id, deafened };
    this.calls.set(user.id, call);
    if (previous?.channelId !== channel.id || previous.deafened !== deafened) {
      this.events.changed(this.callAudience(user.id, [previous, call]));
    }
  }

  /** A call shows only in the person's own state and in the member list of the call's community. */
  private callAudience(userId: string, calls: (CallState | undefined)[]): Set<string> {
    const audience = new Set([userId]);
    for (const call of calls) {
      const channel = call && this.channels.get(call.channelId);
      const community = channel && this.communities.get(channel.communityId);
      community?.memberIds.forEach((id) => audience.add(id));
    }
    return audience;
  }

  leaveVoice(user: User) {
    this.dropCall(user.id);
  }

  private callMuted(userId: string, call: CallState): boolean {
    return this.media.muted(userId, call.channelId) ?? false;
  }

  /** The person joined, left or muted in a channel's media room. */
  mediaChanged(userId: string, channelId: string): void {
    const call = this.calls.get(userId);
    if (!call || call.channelId !== channelId) return;
    // Out of the media room means out of the call, whatever the last report said.
    if (this.media.muted(userId, channelId) === undefined) this.dropCall(userId);
    else this.events.changed(this.callAudience(userId, [call]));
  }

  private dropCall(userId: string): void {
    const call = this.calls.get(userId);
    if (!call) return;
    const audience = this.callAudience(userId, [call]);
    this.calls.delete(userId);
    this.events.changed(audience);
  }

  private dropCallsWhere(test: (call: CallState) => boolean): void {
    for (const [userId, call] of this.calls) if (test(call)) this.dropCall(userId);
  }

  // ---- profile photo ----------------------------------------------------

  setAvatar(user: User, image: string | null) {
    user.avatar = image === null ? null : checkAvatar(image);
    user.avatarCounter += 1;
    this.events.changed(this.relatedTo(user.id));
    return { user: this.sessionUser(user) };
  }

  avatar(userId: string, version: string) {
    const user = this.users.get(userId);
    if (!user || !user.avatar || String(user.avatarCounter) !== version) throw notFound("Profile photo not found.");
    return { image: user.avatar };
  }

  // ---- administration ---------------------------------------------------

  adminState() {
    return {
      users: [...this.users.values()].map((u) => ({
        id: u.id,
        username: u.username,
        admin: u.admin,
        disabled: u.disabled,
        hasPassword: u.password !== null,
      })),
      communities: [...this.communities.values()].map((c) => ({
        id: c.id,
        name: c.name,
        ownerId: c.ownerId,
        owner: { username: this.users.get(c.ownerId)!.username },
        channels: c.channelIds.map((id) => {
          const ch = this.channels.get(id)!;
          return { id: ch.id, name: ch.name, kind: ch.kind };
        }),
        members: c.memberIds.map((id) => ({ user: { id, username: this.users.get(id)!.username } })),
      })),
    };
  }

  adminCreateAccount(username: string) {
    this.createAccount(username);
    this.events.changed(this.adminIds());
  }

  adminManageAccount(id: string, action: "reset" | "enable" | "disable") {
    const user = this.users.get(id);
    if (!user) throw notFound("Account not found.");
    if (user.admin) throw badRequest("Administrator accounts cannot be changed here.");
    if (action === "reset") {
      user.password = null;
      this.endSessionsOf(user.id);
    } else if (action === "disable") {
      user.disabled = true;
      this.endSessionsOf(user.id);
      this.media.removeEverywhere(user.id);
    } else {
      user.disabled = false;
    }
    // Others see no account state; an ended call and going offline signal on their own.
    this.events.changed(this.adminIds());
  }

  adminRenameCommunity(id: string, name: string) {
    const community = this.community(id);
    displayName(name, "A community name", NAME_MAX);
    community.name = name;
    // Invitations show the current name, so every conversation holding one changes too.
    this.events.changed([...community.memberIds, ...this.inviteAudience(community.id), ...this.adminIds()]);
  }

  adminDeleteCommunity(id: string) {
    const community = this.community(id);
    const audience = [...community.memberIds, ...this.inviteAudience(community.id), ...this.adminIds()];
    const channelIds = new Set(community.channelIds);
    this.dropCallsWhere((call) => channelIds.has(call.channelId));
    for (const channelId of community.channelIds) {
      this.removeChannelData(channelId);
      this.media.remove(undefined, channelId);
    }
    for (const post of this.posts.values()) {
      if (post.inviteCommunityId === community.id) this.markDeleted(post);
    }
    this.communities.delete(community.id);
    this.events.changed(audience);
  }

  private inviteAudience(communityId: string): string[] {
    return [...this.posts.values()]
      .filter((p) => p.inviteCommunityId === communityId)
      .flatMap((p) => dmMembers(p.conversation));
  }

  adminRemoveMember(id: string, userId: string) {
    const community = this.community(id);
    if (userId === community.ownerId) throw badRequest("The owner cannot be removed from their community.");
    if (!community.memberIds.includes(userId)) throw notFound("That person is not a member of this community.");
    const audience = [...community.memberIds, ...this.adminIds()];
    community.memberIds = community.memberIds.filter((m) => m !== userId);
    const call = this.calls.get(userId);
    if (call && community.channelIds.includes(call.channelId)) this.dropCall(userId);
    for (const channelId of community.channelIds) this.media.remove(userId, channelId);
    this.events.changed(audience);
  }

  adminRenameChannel(id: string, name: string) {
    const channel = this.channel(id);
    displayName(name, "A channel name", NAME_MAX);
    channel.name = name;
    this.events.changed([...this.communities.get(channel.communityId)!.memberIds, ...this.adminIds()]);
  }

  adminDeleteChannel(id: string) {
    const channel = this.channel(id);
    const community = this.communities.get(channel.communityId)!;
    this.dropCallsWhere((call) => call.channelId === channel.id);
    this.removeChannelData(channel.id);
    this.media.remove(undefined, channel.id);
    community.channelIds = community.channelIds.filter((c) => c !== channel.id);
    this.events.changed([...community.memberIds, ...this.adminIds()]);
  }

  private removeChannelData(channelId: string): void {
    const name = `text:${channelId}`;
    for (const post of this.conversations.get(name) ?? []) this.posts.delete(post.id);
    this.conversations.delete(name);
    this.channels.delete(channelId);
  }

  // ---- loader helpers ---------------------------------------------------

  channelConversation(channelId: string): string {
    return `text:${channelId}`;
  }

  dmConversation(a: string, b: string): string {
    return dmName(a, b);
  }

  postById(id: number): Post | undefined {
    return this.posts.get(id);
  }

  communityById(id: string): Community | undefined {
    return this.communities.get(id);
  }

  channelById(id: string): Channel | undefined {
    return this.channels.get(id);
  }

  findCommunityByName(name: string): Community | undefined {
    return [...this.communities.values()].find((c) => c.name === name);
  }

  hasRelationship(a: string, b: string): boolean {
    return this.relationshipBetween(a, b) !== undefined;
  }

  ownsCommunity(userId: string): boolean {
    return this.ownedCommunity(userId) !== undefined;
  }
}

function dmName(a: string, b: string): string {
  return a < b ? `dm:${a}:${b}` : `dm:${b}:${a}`;
}

function dmMembers(conversation: string): string[] {
  return conversation.split(":").slice(1);
}

function setReaction(post: Post, emoji: string, userId: string, active: boolean): void {
  let who = post.reactions.get(emoji);
  if (active) {
    if (!who) post.reactions.set(emoji, (who = new Set()));
    who.add(userId);
  } else if (who) {
    who.delete(userId);
    if (who.size === 0) post.reactions.delete(emoji);
  }
}

/** Index of the first post whose id is greater than `id` (posts are in ascending id order). */
function firstIndexAbove(list: Post[], id: number): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (list[mid].id > id) high = mid;
    else low = mid + 1;
  }
  return low;
}
