import { conversationQuery } from "../api/conversationQuery";
import type { ConversationKey, MessagePage, Post } from "../api/service";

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

/**
 * One run of the message load: the newest page when nothing is loaded yet,
 * otherwise every page from the oldest loaded post on (its id minus 1, so that
 * post comes again), one "after" request at a time.
 */
export async function collectPages(
  request: PageRequest,
  pageCursor: Ref<PageCursor | null>,
  isLive: () => boolean,
): Promise<LoadOutcome> {
  const cursor = pageCursor.current;
  let after = cursor ? cursor.id - 1 : undefined;
  const posts: Post[] = [];
  let hasMore = cursor ? cursor.hasMore : false;
  try {
    for (;;) {
      const answer = await request(after === undefined ? undefined : { after });
      if (!isLive() || pageCursor.current !== cursor) return { kind: "dropped" };
      posts.push(...answer.posts);
      if (after === undefined) {
        hasMore = answer.hasMore;
        break;
      }
      if (!answer.hasMore || answer.posts.length === 0) break;
      const last = answer.posts[answer.posts.length - 1].id;
      // A service that claims more pages without moving forward would keep
      // this walk going for ever; end it with what has arrived.
      if (!(last > after)) break;
      after = last;
    }
  } catch (error) {
    if (!isLive()) return { kind: "dropped" };
    return { kind: "failed", error };
  }
  if (!isLive()) return { kind: "dropped" };
  const page: MessagePage = { posts, hasMore };
  return { kind: "loaded", page, cursor: posts.length > 0 ? { id: posts[0].id, hasMore } : null };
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
