import { conversationQuery } from "../api/conversationQuery";
import type { ConversationKey, MessagePage, Post, PostAuthor, Reaction } from "../api/service";
import { sameRecord } from "./posts";

/** The oldest loaded post and whether older posts exist before it. */
export interface PageCursor {
  id: number;
  hasMore: boolean;
}

export interface Ref<T> {
  current: T;
}

export type PageRequest = (cursor?: { after: number }) => Promise<MessagePage>;

/** What one load run ends with. */
export type LoadOutcome =
  | { kind: "loaded"; page: MessagePage; cursor: PageCursor | null }
  | { kind: "failed"; error: unknown }
  // The run was cancelled, or "Load older messages" replaced the cursor under it.
  | { kind: "dropped" };

export const emptyMessagePage: MessagePage = { posts: [], hasMore: false };

/** The list's distance to its bottom, below which it follows new posts. */
export const BOTTOM_THRESHOLD = 70;

/** The open conversation's messages query, "" with none open. */
export function messageQuery(conversation: ConversationKey | null | undefined): string {
  return conversation ? conversationQuery(conversation) : "";
}

// Every post without reactions shares this list; nothing changes a post in place.
const NO_REACTIONS: Reaction[] = [];

/**
 * A new post with the author record of an earlier post when the two are equal, and the
 * shared empty reaction list: a conversation that stays open all day holds each author
 * once, not once per post.
 */
function withSharedParts(post: Post, authors: Map<string, PostAuthor>): Post {
  let author = authors.get(post.author.id);
  if (author === undefined || !sameRecord(author, post.author)) {
    author = post.author;
    authors.set(author.id, author);
  }
  const reactions = Array.isArray(post.reactions) && post.reactions.length === 0 ? NO_REACTIONS : post.reactions;
  if (author === post.author && reactions === post.reactions) return post;
  return { ...post, author, ...(reactions === undefined ? {} : { reactions }) };
}

/**
 * One run of the message load: the newest page when nothing is loaded yet,
 * otherwise every page from the oldest loaded post on (its id minus 1, so that
 * post comes again), one "after" request at a time.
 *
 * A post that comes back unchanged is taken from `shown`, the posts on the
 * page now, so that what is drawn of it need not be drawn again.
 */
export async function collectPages(
  request: PageRequest,
  pageCursor: Ref<PageCursor | null>,
  isLive: () => boolean,
  shown: readonly Post[] = [],
): Promise<LoadOutcome> {
  const cursor = pageCursor.current;
  let after = cursor ? cursor.id - 1 : undefined;
  const posts: Post[] = [];
  let hasMore = cursor ? cursor.hasMore : false;
  let known: Map<number, Post> | undefined;
  let authors: Map<string, PostAuthor> | undefined;
  let answering: Promise<MessagePage> | undefined;
  try {
    answering = request(after === undefined ? undefined : { after });
    for (;;) {
      const answer = await answering;
      if (!isLive() || pageCursor.current !== cursor) return { kind: "dropped" };
      let more = false;
      if (after === undefined) {
        hasMore = answer.hasMore;
      } else if (answer.hasMore && answer.posts.length > 0) {
        const last = answer.posts[answer.posts.length - 1].id;
        // A service that claims more pages without moving forward would keep
        // this walk going for ever; end it with what has arrived.
        more = last > after;
        after = last;
        // The next page is asked for before this one is merged, so the merge
        // takes no time of the walk.
        if (more) answering = request({ after: last });
      }
      known ??= new Map(shown.map((post) => [post.id, post]));
      authors ??= new Map(shown.map((post) => [post.author.id, post.author]));
      for (const post of answer.posts) {
        const before = known.get(post.id);
        posts.push(before !== undefined && sameRecord(before, post) ? before : withSharedParts(post, authors));
      }
      if (!more) break;
    }
  } catch (error) {
    // A page asked for before the failure is no longer waited for.
    answering?.catch(() => {});
    if (!isLive()) return { kind: "dropped" };
    return { kind: "failed", error };
  }
  if (!isLive()) return { kind: "dropped" };
  const page: MessagePage = { posts, hasMore };
  return { kind: "loaded", page, cursor: posts.length > 0 ? { id: posts[0].id, hasMore } : null };
}

/**
 * How many of the newest posts stay loaded while the list follows its bottom. A
 * conversation left open all day would otherwise hold every post since it opened and
 * walk all of them at every refresh; older ones come back with "Load older messages".
 */
export const LIVE_END_POSTS = 500;

/**
 * A loaded page cut to its newest `limit` posts, and the cursor that goes with it; the
 * post `keep` (the one being answered) and every post after it stay.
 */
export function keepLiveEnd(
  page: MessagePage,
  limit: number,
  keep: number | null = null,
): { page: MessagePage; cursor: PageCursor | null } {
  let first = Math.max(0, page.posts.length - limit);
  if (keep !== null && first > 0) {
    const kept = page.posts.findIndex((post) => post.id === keep);
    if (kept >= 0) first = Math.min(first, kept);
  }
  if (first === 0) return { page, cursor: page.posts.length > 0 ? { id: page.posts[0].id, hasMore: page.hasMore } : null };
  const posts = page.posts.slice(first);
  return { page: { posts, hasMore: true }, cursor: { id: posts[0].id, hasMore: true } };
}

/** An older page put before the loaded posts, leaving out posts already shown. */
export function mergeOlderPage(page: MessagePage, older: MessagePage): MessagePage {
  const shown = new Set(page.posts.map((post) => post.id));
  return {
    hasMore: older.hasMore,
    posts: [...older.posts.filter((post) => !shown.has(post.id)), ...page.posts],
  };
}

/** Whether a list scrolled like this is close enough to its bottom to follow new posts. */
export function nearBottom(list: { scrollHeight: number; clientHeight: number; scrollTop: number }): boolean {
  return list.scrollHeight - list.clientHeight - list.scrollTop < BOTTOM_THRESHOLD;
}
