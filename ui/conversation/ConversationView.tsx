import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, type FormEvent } from "react";
import { ApiError, errorText } from "../api/request";
import { acceptInvitePost, createPost, getMessages, getState, managePost, type PostChange } from "../api/service";
import { Composer, ReplyBanner } from "./Composer";
import { MessageList } from "./MessageList";
import { readWorkspaceState } from "../api/shape";
import { collectPages, mergeOlderPage, messageQuery } from "./messageLoad";
import type { ConversationViewProps } from "./types";
import "./conversation.css";

/**
 * The open conversation: its message list, the reply banner and the composer,
 * with the Workspace's operations on posts.
 */
export function ConversationView(props: ConversationViewProps) {
  const { token, userId, conversation, workspaceState, refreshTick, sending, currentChannel, dmPeer } = props;
  const { messagePage, loadedQuery, messageLoadFailed, loadingOlder, draft, replyTargetId } = props;
  const { pageCursor, stickToBottom } = props;

  const ownList = useRef<HTMLDivElement | null>(null);
  const ownComposer = useRef<HTMLTextAreaElement | null>(null);
  const listElement = props.messageListElement ?? ownList;
  const composerElement = props.composerElement ?? ownComposer;

  // Handlers read the newest props through this, so they keep one identity
  // and the drawn posts are not drawn again for every typed character. It is
  // brought up to date once a drawing is committed, never during one.
  const latest = useRef(props);
  useLayoutEffect(() => {
    latest.current = props;
  });

  const query = messageQuery(conversation);
  const messagesLoading = query !== "" && query !== loadedQuery;

  useEffect(() => {
    if (query === "") return;
    let live = true;
    const key = conversation;
    const { setMessagePage, setLoadedQuery, setMessageLoadFailed, setNotice, signedOut } = latest.current;
    const shown = latest.current.messagePage.posts;
    void collectPages((cursor) => getMessages(token, key, cursor), pageCursor, () => live, shown).then((outcome) => {
      if (!live) return;
      if (outcome.kind === "loaded") {
        pageCursor.current = outcome.cursor;
        setMessageLoadFailed(false);
        setMessagePage(outcome.page);
      } else if (outcome.kind === "failed") {
        if (outcome.error instanceof ApiError && outcome.error.status === 401) {
          signedOut();
        } else {
          setMessageLoadFailed(true);
          setNotice(errorText(outcome.error));
        }
      }
      setLoadedQuery(query);
    });
    return () => {
      live = false;
    };
    // The query text stands for the conversation: a new key object with the
    // same fields is the same conversation and loads nothing.
  }, [query, token, refreshTick, pageCursor]);

  const loadOlder = useCallback(async () => {
    const { messagePage: page, loadingOlder: running, conversation: key } = latest.current;
    const { openTarget, runAction, setLoadingOlder, setMessagePage, raiseRefresh } = latest.current;
    if (page.posts.length === 0 || running) return;
    setLoadingOlder(true);
    const target = key.target;
    const oldest = page.posts[0].id;
    try {
      await runAction(async () => {
        const older = await getMessages(latest.current.token, key, { before: oldest });
        if (openTarget.current !== target) return;
        stickToBottom.current = false;
        pageCursor.current = { id: older.posts.length > 0 ? older.posts[0].id : oldest, hasMore: older.hasMore };
        setMessagePage((shown) => mergeOlderPage(shown, older));
        raiseRefresh();
      });
    } finally {
      setLoadingOlder(false);
    }
  }, [pageCursor, stickToBottom]);

  const tryAgain = useCallback(() => {
    const { setNotice, setLoadedQuery, raiseRefresh } = latest.current;
    setNotice("");
    setLoadedQuery("");
    raiseRefresh();
  }, []);

  const reply = useCallback(
    (postId: number) => {
      latest.current.setReplyTargetId(postId);
      composerElement.current?.focus();
    },
    [composerElement],
  );

  const manageMessage = useCallback((postId: number, change: PostChange) => {
    const { runAction, token: bearer, conversation: key, raiseRefresh } = latest.current;
    return runAction(async () => {
      if (!key) return;
      await managePost(bearer, key, postId, change);
      raiseRefresh();
    });
  }, []);

  const acceptInvite = useCallback((postId: number) => {
    const { runAction, token: bearer } = latest.current;
    void runAction(async () => {
      const { communityId } = await acceptInvitePost(bearer, postId);
      // Checked like the workspace's own load: a state without its lists would
      // break every list of the screen, so it fails here and the old one stays.
      const fresh = readWorkspaceState(await getState(bearer));
      latest.current.setWorkspaceState(fresh);
      const community = fresh.communities.find((candidate) => candidate.id === communityId);
      if (community) latest.current.selectCommunity(community);
    });
  }, []);

  const replyTarget = useMemo(
    () => messagePage.posts.find((post) => post.id === replyTargetId && !post.deletedAt),
    [messagePage, replyTargetId],
  );

  const cancelReply = useCallback(() => {
    latest.current.setReplyTargetId(null);
  }, []);

  async function sendMessage(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const { conversation: key, sending: busy } = latest.current;
    const typed = draft.get();
    const { runAction, setSending, openTarget, setReplyTargetId, raiseRefresh } = latest.current;
    if (!key || typed.trim() === "" || busy) return;
    const sentDraft = typed;
    const answered = replyTarget;
    setSending(true);
    try {
      await runAction(async () => {
        await createPost(token, key, sentDraft, answered?.id);
        if (openTarget.current === key.target) {
          // Text typed while the post was on its way stays in the composer.
          draft.set((current) => (current === sentDraft ? "" : current));
          if (answered) setReplyTargetId((current) => (current === answered.id ? null : current));
        }
        stickToBottom.current = true;
        raiseRefresh();
      });
    } finally {
      setSending(false);
    }
  }

  const placeholder =
    "Message " +
    (conversation.type === "text" && currentChannel ? "#" + currentChannel.name : (dmPeer?.username ?? ""));

  return (
    <>
      <MessageList
        messagePage={messagePage}
        messagesLoading={messagesLoading}
        messageLoadFailed={messageLoadFailed}
        loadingOlder={loadingOlder}
        userId={userId}
        communities={workspaceState.communities}
        stickToBottom={stickToBottom}
        listElement={listElement}
        loadOlder={loadOlder}
        tryAgain={tryAgain}
        reply={reply}
        manage={manageMessage}
        acceptInvite={acceptInvite}
      />
      {replyTarget ? (
        <ReplyBanner
          replyTarget={replyTarget}
          cancelReply={() => {
            cancelReply();
            composerElement.current?.focus();
          }}
        />
      ) : null}
      <Composer
        draft={draft}
        placeholder={placeholder}
        sending={sending}
        composerElement={composerElement}
        sendMessage={sendMessage}
        cancelReply={cancelReply}
      />
    </>
  );
}
