import { badRequest, forbidden, notFound } from "../errors.ts";
import { checkMessageBody, dmName, PAGE_SIZE, REACTIONS, type ConversationKey, type PageCursor, type Post, type User } from "./records.ts";
import type { Domains, StoreState } from "./state.ts";
import type * as wire from "../../../contract/index.ts";

/** Conversations and their posts, edits, deletions and reactions. */
export class Messages {
  constructor(
    private readonly s: StoreState,
    private readonly d: Domains,
  ) {}

  /** The conversation's internal name, after checking that the person may use it. */
  private conversationFor(user: User, key: ConversationKey): { name: string; audience: string[] } {
    if (key.type === "text") {
      const channel = this.d.workspace.channel(key.target);
      if (channel.kind !== "TEXT") throw badRequest("Voice channels have no messages.");
      const community = this.s.communities.get(channel.communityId)!;
      if (!community.memberIds.includes(user.id)) throw forbidden("You are not a member of this community.");
      return { name: `text:${channel.id}`, audience: community.memberIds };
    }
    const peer = this.s.users.get(key.target);
    if (!peer) throw notFound("User not found.");
    if (peer.id === user.id) throw badRequest("You can't message yourself.");
    if (!this.d.friends.areFriends(user.id, peer.id)) throw forbidden("You can only message your friends.");
    return { name: dmName(user.id, peer.id), audience: [user.id, peer.id] };
  }

  messages(user: User, key: ConversationKey, cursor: PageCursor): wire.MessagePage {
    const { name } = this.conversationFor(user, key);
    const list = this.s.conversations.get(name) ?? [];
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

  /** Members that a post does not have are left out, in this order. */
  private postView(post: Post, viewerId: string): wire.Post {
    const author = this.s.users.get(post.authorId)!;
    const invite = post.inviteCommunityId ? this.s.communities.get(post.inviteCommunityId) : undefined;
    const quoted = post.replyToId !== undefined ? this.s.posts.get(post.replyToId) : undefined;
    return {
      id: post.id,
      author: { id: author.id, username: author.username, avatarVersion: this.d.accounts.avatarVersion(author) },
      createdAt: post.createdAt,
      ...(post.editedAt ? { editedAt: post.editedAt } : {}),
      ...(post.deletedAt ? { deletedAt: post.deletedAt } : {}),
      body: post.body,
      ...(invite ? { invite: { id: invite.id, name: invite.name } } : {}),
      ...(quoted ? { replyTo: this.quoteView(quoted) } : {}),
      reactions: [...post.reactions].map(([emoji, who]) => ({ emoji, count: who.size, mine: who.has(viewerId) })),
    };
  }

  private quoteView(quoted: Post): wire.PostReplyTo {
    const quotedAuthor = this.s.users.get(quoted.authorId)!;
    const quotedInvite = quoted.inviteCommunityId ? this.s.communities.get(quoted.inviteCommunityId) : undefined;
    return {
      id: quoted.id,
      author: { id: quotedAuthor.id, username: quotedAuthor.username },
      body: quoted.body,
      ...(quoted.deletedAt ? { deletedAt: quoted.deletedAt } : {}),
      ...(quotedInvite ? { invite: { id: quotedInvite.id, name: quotedInvite.name } } : {}),
    };
  }

  /** Appends a post; the data-set loader uses it directly with its own times. */
  appendPost(conversation: string, authorId: string, body: string, extra: Partial<Post> = {}): Post {
    const post: Post = {
      id: this.s.nextId.post++,
      conversation,
      authorId,
      createdAt: this.s.now().toISOString(),
      body,
      reactions: new Map(),
      ...extra,
    };
    this.s.posts.set(post.id, post);
    let list = this.s.conversations.get(conversation);
    if (!list) this.s.conversations.set(conversation, (list = []));
    list.push(post);
    return post;
  }

  postMessage(user: User, key: ConversationKey, body: string, replyToId: number | undefined) {
    const { name, audience } = this.conversationFor(user, key);
    checkMessageBody(body);
    if (replyToId !== undefined) {
      const quoted = this.s.posts.get(replyToId);
      if (!quoted || quoted.conversation !== name) throw notFound("The message you are replying to was not found.");
    }
    this.appendPost(name, user.id, body, replyToId !== undefined ? { replyToId } : {});
    this.s.events.changed(audience);
  }

  private postIn(user: User, key: ConversationKey, postId: number) {
    const conversation = this.conversationFor(user, key);
    const post = this.s.posts.get(postId);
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
    post.editedAt = this.s.now().toISOString();
    this.s.events.changed(audience);
  }

  deleteMessage(user: User, key: ConversationKey, postId: number) {
    const { post, audience } = this.postIn(user, key, postId);
    if (post.authorId !== user.id) throw forbidden("You can only delete your own messages.");
    if (post.deletedAt) throw badRequest("This message was already deleted.");
    this.markDeleted(post);
    this.s.events.changed(audience);
  }

  markDeleted(post: Post): void {
    post.deletedAt = this.s.now().toISOString();
    post.body = "";
    post.inviteCommunityId = undefined;
    post.reactions.clear();
  }

  react(user: User, key: ConversationKey, postId: number, emoji: string, active: boolean) {
    const { post, audience } = this.postIn(user, key, postId);
    if (!(REACTIONS as readonly string[]).includes(emoji)) throw badRequest("That reaction is not available.");
    if (post.deletedAt) throw badRequest("This message was deleted.");
    setReaction(post, emoji, user.id, active);
    this.s.events.changed(audience);
  }

  setReaction(postId: number, emoji: string, userId: string): void {
    setReaction(this.s.posts.get(postId)!, emoji, userId, true);
  }

  channelConversation(channelId: string): string {
    return `text:${channelId}`;
  }

  dmConversation(a: string, b: string): string {
    return dmName(a, b);
  }

  postById(id: number): Post | undefined {
    return this.s.posts.get(id);
  }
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
