import { memo, useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import { MessageCircle } from "lucide-react";
import type { Community, MessagePage, Post, PostChange } from "../api/service";
import { SkeletonList, Spinner } from "../components";
import { MessageItem } from "./MessageItem";
import { nearBottom } from "./messageLoad";
import { heightsOnPage, meanHeight, rowsFor, runFor, runNeedsRedraw, sameSpan, spanIndices, TAIL_SPAN, type DrawnSpan } from "./postWindow";

export interface MessageListProps {
  messagePage: MessagePage;
  messagesLoading: boolean;
  messageLoadFailed: boolean;
  loadingOlder: boolean;
  userId: string;
  communities: Community[];
  stickToBottomRef: RefObject<boolean>;
  listRef: RefObject<HTMLDivElement | null>;
  loadOlder: () => void;
  tryAgain: () => void;
  // These take the post's id, so the items keep their identity while the person types.
  reply: (postId: number) => void;
  manage: (postId: number, change: PostChange) => Promise<boolean>;
  acceptInvite: (postId: number) => void;
}

function unmeasured(): ListView {
  return { span: TAIL_SPAN, sizes: new Map(), estimate: meanHeight(new Map()) };
}

interface ListView {
  span: DrawnSpan;
  /** Measured heights of posts that have been drawn, by post id. */
  sizes: ReadonlyMap<number, number>;
  /** The height assumed for a post never drawn. */
  estimate: number;
}

/** Passes of measuring and redrawing in a row before the list stops adjusting itself. */
const MAX_PASSES = 8;

function postIdOf(element: Element): number {
  return Number(element.id.slice("message-".length));
}

function drawnPosts(list: HTMLElement): HTMLElement[] {
  return [...list.children].filter((child): child is HTMLElement => child.tagName === "ARTICLE" && child.id.startsWith("message-"));
}

/** The ids of `now` that `before` lacks. */
function arrivals(before: readonly Post[], now: readonly Post[]): ReadonlySet<number> {
  const known = new Set(before.map((post) => post.id));
  return new Set(now.filter((post) => !known.has(post.id)).map((post) => post.id));
}

function MessageListView(props: MessageListProps) {
  const { messagePage, messagesLoading, messageLoadFailed, loadingOlder, userId, communities } = props;
  const { stickToBottomRef, listRef, loadOlder, tryAgain, reply, manage, acceptInvite } = props;
  const posts = messagePage.posts;

  const indexOf = useMemo(() => new Map(posts.map((post, index) => [post.id, index])), [posts]);
  const [view, setView] = useState<ListView>(unmeasured);

  // Only posts that come with a page change fade in; a post drawn again
  // because it scrolled back near the viewport appears as it was.
  const [pageSeen, setPageSeen] = useState(posts);
  const [arrived, setArrived] = useState<ReadonlySet<number>>(() => new Set(posts.map((post) => post.id)));
  if (pageSeen !== posts) {
    setPageSeen(posts);
    setArrived(arrivals(pageSeen, posts));
    // An emptied page is another conversation on its way: its posts have other heights.
    if (posts.length === 0) setView(unmeasured());
    else {
      const sizes = heightsOnPage(view.sizes, indexOf);
      if (sizes !== view.sizes) setView({ ...view, sizes, estimate: meanHeight(sizes) });
    }
  }

  // Posts whose item holds a form, the picker, a confirmation or a running request.
  const held = useRef(new Set<number>());
  const keepDrawn = useCallback((postId: number, keep: boolean) => {
    if (keep) held.current.add(postId);
    else held.current.delete(postId);
  }, []);

  const bottomPending = useRef(false);
  const jumpPending = useRef<number | null>(null);
  const passes = useRef(0);

  const { first, last, kept } = spanIndices(posts.length, view.span, indexOf);
  const heightOf = (index: number) => view.sizes.get(posts[index].id) ?? view.estimate;

  /**
   * Measures the drawn posts and draws the run that covers the viewport with
   * a margin. Answers whether it asked for another drawing.
   */
  function adjust(list: HTMLElement): boolean {
    const count = posts.length;
    if (count === 0) return false;
    const listTop = list.getBoundingClientRect().top;
    let sizes = view.sizes;
    // Places follow from a drawn post of the run, or from a kept one when the run is not drawn yet.
    let anchor: { index: number; top: number } | null = null;
    let anchorInRun = false;
    for (const element of drawnPosts(list)) {
      const id = postIdOf(element);
      const index = indexOf.get(id);
      if (index === undefined) continue;
      const box = element.getBoundingClientRect();
      const known = sizes.get(id);
      if (known === undefined || Math.abs(known - box.height) > 0.01) {
        if (sizes === view.sizes) sizes = new Map(sizes);
        (sizes as Map<number, number>).set(id, box.height);
      }
      const inRun = index >= first && index <= last;
      if (!anchor || (inRun && !anchorInRun)) {
        anchor = { index, top: box.top - listTop + list.scrollTop };
        anchorInRun = inRun;
      }
    }
    if (!anchor) return false;
    const estimate = sizes === view.sizes ? view.estimate : meanHeight(sizes);
    const height = (index: number) => sizes.get(posts[index].id) ?? estimate;

    const top = list.scrollTop;
    const bottom = top + list.clientHeight;
    const margin = Math.max(list.clientHeight, 400);
    // Where the current run starts and ends, from the anchor.
    let runTop = anchor.top;
    for (let index = anchor.index; index > first; index -= 1) runTop -= height(index - 1);
    for (let index = anchor.index; index < first; index += 1) runTop += height(index);
    let runBottom = runTop;
    for (let index = first; index <= last; index += 1) runBottom += height(index);
    let run = { first, last };
    if (runNeedsRedraw({ first, last, count, top: runTop, bottom: runBottom }, { top, bottom, margin })) {
      run = runFor(count, height, anchor, { top: top - margin, bottom: bottom + margin });
    }

    const keep = new Set(held.current);
    const focused = document.activeElement?.closest("article.message");
    if (focused && list.contains(focused)) keep.add(postIdOf(focused));
    if (jumpPending.current !== null) keep.add(jumpPending.current);
    const span: DrawnSpan = {
      from: run.first === 0 ? "start" : posts[run.first].id,
      to: run.last === count - 1 ? "end" : posts[run.last].id,
      kept: [...keep].filter((id) => {
        const index = indexOf.get(id);
        return index !== undefined && (index < run.first || index > run.last);
      }),
    };
    if (sizes === view.sizes && sameSpan(span, view.span)) return false;
    setView({ span, sizes, estimate });
    return true;
  }

  // The window's resizing reaches the newest `adjust` through this.
  const adjustNow = useEffectEvent((list: HTMLElement) => adjust(list));

  // The bottom rule, after every new page: follow it to the bottom while the person reads there.
  useLayoutEffect(() => {
    if (stickToBottomRef.current) bottomPending.current = true;
  }, [messagePage, stickToBottomRef]);

  // After every drawing: measure what was drawn and draw again until the run covers the
  // viewport, at most MAX_PASSES times in a row. It reads the layout, so it can only run
  // after a commit, and it has no dependencies because every drawing may move the posts.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- see above
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    if (jumpPending.current !== null) {
      const target = document.getElementById("message-" + jumpPending.current);
      if (target && list.contains(target)) {
        jumpPending.current = null;
        showPost(target);
      } else if (!indexOf.has(jumpPending.current)) {
        jumpPending.current = null;
      }
    }
    if (bottomPending.current) {
      if (view.span.to !== "end" && posts.length > 0) {
        // eslint-disable-next-line react-hooks/set-state-in-effect -- the bottom is drawn first, then scrolled to
        setView((shown) => ({ ...shown, span: { ...TAIL_SPAN, kept: shown.span.kept } }));
        return;
      }
      list.scrollTop = list.scrollHeight;
    }
    const again = passes.current < MAX_PASSES && adjust(list);
    passes.current = again ? passes.current + 1 : 0;
    if (!again) bottomPending.current = false;
  });

  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => adjustNow(list));
    observer.observe(list);
    return () => observer.disconnect();
  }, [listRef]);

  /** Scrolls a quoted post into the middle of the list and focuses it, drawing it first when it is not. */
  const jump = useCallback(
    (postId: number) => {
      const target = document.getElementById("message-" + postId);
      if (target && listRef.current?.contains(target)) {
        showPost(target);
        return;
      }
      jumpPending.current = postId;
      setView((shown) => ({ ...shown, span: { ...shown.span, kept: [...shown.span.kept, postId] } }));
    },
    [listRef],
  );

  const rows = rowsFor(posts.length, first, last, kept, heightOf);

  return (
    <div
      className="messages"
      ref={listRef}
      aria-busy={messagesLoading}
      onScroll={(event) => {
        stickToBottomRef.current = nearBottom(event.currentTarget);
        passes.current = 0;
        adjust(event.currentTarget);
      }}
    >
      {messagePage.hasMore ? (
        <button type="button" className="button older" disabled={loadingOlder} onClick={loadOlder}>
          {loadingOlder ? (
            <>
              <Spinner /> Loading history
            </>
          ) : (
            "Load older messages"
          )}
        </button>
      ) : null}
      {messagesLoading ? (
        <SkeletonList label="Loading messages" />
      ) : posts.length === 0 ? (
        <div className="placeholder">
          <span className="feature-icon">
            <MessageCircle size={28} />
          </span>
          {messageLoadFailed ? (
            <>
              <h2>Couldn’t load messages</h2>
              <button type="button" className="button" onClick={tryAgain}>
                Try again
              </button>
            </>
          ) : (
            <>
              <h2>Start the conversation</h2>
              <p>Messages will appear here.</p>
            </>
          )}
        </div>
      ) : null}
      {rows.map((row) => {
        if (row.kind === "gap") return <div key={"gap-" + row.before} aria-hidden="true" style={{ height: row.height }} />;
        const post = posts[row.index];
        const inviteId = post.invite?.id;
        const quotedId = post.replyTo?.id;
        return (
          <MessageItem
            key={post.id}
            post={post}
            userId={userId}
            joined={inviteId !== undefined && communities.some((community) => community.id === inviteId)}
            jump={quotedId !== undefined && indexOf.has(quotedId) ? jump : undefined}
            reply={reply}
            manage={manage}
            acceptInvite={acceptInvite}
            keepDrawn={keepDrawn}
            fadeIn={arrived.has(post.id)}
          />
        );
      })}
    </div>
  );
}

function showPost(target: HTMLElement) {
  target.scrollIntoView({ block: "center" });
  target.focus({ preventScroll: true });
}

/** The scrolling list of the open conversation's posts. */
export const MessageList = memo(MessageListView);
