import { memo, useLayoutEffect, useMemo, useRef, type RefObject } from "react";
import { MessageCircle } from "lucide-react";
import type { Community, MessagePage, PostChange } from "../api/service";
import { SkeletonList, Spinner } from "../components";
import { MessageItem } from "./MessageItem";
import { nearBottom, type Ref } from "./messageLoad";

export interface MessageListProps {
  messagePage: MessagePage;
  messagesLoading: boolean;
  messageLoadFailed: boolean;
  loadingOlder: boolean;
  userId: string;
  communities: Community[];
  stickToBottom: Ref<boolean>;
  listElement: RefObject<HTMLDivElement | null>;
  loadOlder: () => void;
  tryAgain: () => void;
  // These take the post's id, so the items keep their identity while the person types.
  reply: (postId: number) => void;
  manage: (postId: number, change: PostChange) => Promise<boolean>;
  acceptInvite: (postId: number) => void;
}

/** Scrolls a quoted post into the middle of the list and focuses it. */
function jumpTo(postId: number) {
  const target = document.getElementById("message-" + postId);
  if (!target) return;
  target.scrollIntoView({ block: "center" });
  target.focus({ preventScroll: true });
}

interface ItemActions {
  reply: () => void;
  manage: (change: PostChange) => Promise<boolean>;
  acceptInvite: () => void;
}

function MessageListView(props: MessageListProps) {
  const { messagePage, messagesLoading, messageLoadFailed, loadingOlder, userId, communities } = props;
  const { stickToBottom, listElement, loadOlder, tryAgain, reply, manage, acceptInvite } = props;

  // After every new page: follow it to the bottom while the person reads there.
  useLayoutEffect(() => {
    const list = listElement.current;
    if (stickToBottom.current && list) list.scrollTop = list.scrollHeight;
  }, [messagePage, listElement, stickToBottom]);

  // Each post keeps its action functions from one page to the next, so that
  // an unchanged post is not drawn again after a refresh.
  const actions = useRef({ reply, manage, acceptInvite, byPost: new Map<number, ItemActions>() });
  const jumps = useRef(new Map<number, () => void>());

  const items = useMemo(() => {
    if (actions.current.reply !== reply || actions.current.manage !== manage || actions.current.acceptInvite !== acceptInvite) {
      actions.current = { reply, manage, acceptInvite, byPost: new Map() };
    }
    const previous = actions.current.byPost;
    const byPost = new Map<number, ItemActions>();
    const previousJumps = jumps.current;
    const jumpsNow = new Map<number, () => void>();
    const loaded = new Set(messagePage.posts.map((post) => post.id));
    const elements = messagePage.posts.map((post) => {
      const id = post.id;
      const own = previous.get(id) ?? {
        reply: () => reply(id),
        manage: (change: PostChange) => manage(id, change),
        acceptInvite: () => acceptInvite(id),
      };
      byPost.set(id, own);
      const inviteId = post.invite?.id;
      const joined = inviteId !== undefined && communities.some((community) => community.id === inviteId);
      const quotedId = post.replyTo?.id;
      let jump: (() => void) | undefined;
      if (quotedId !== undefined && loaded.has(quotedId)) {
        jump = jumpsNow.get(quotedId) ?? previousJumps.get(quotedId) ?? (() => jumpTo(quotedId));
        jumpsNow.set(quotedId, jump);
      }
      return (
        <MessageItem
          key={id}
          post={post}
          userId={userId}
          joined={joined}
          jump={jump}
          reply={own.reply}
          manage={own.manage}
          acceptInvite={own.acceptInvite}
        />
      );
    });
    actions.current.byPost = byPost;
    jumps.current = jumpsNow;
    return elements;
  }, [messagePage, communities, userId, reply, manage, acceptInvite]);

  return (
    <div
      className="messages"
      ref={listElement}
      aria-busy={messagesLoading}
      onScroll={(event) => {
        stickToBottom.current = nearBottom(event.currentTarget);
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
      ) : messagePage.posts.length === 0 ? (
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
      {items}
    </div>
  );
}

/** The scrolling list of the open conversation's posts. */
export const MessageList = memo(MessageListView);
