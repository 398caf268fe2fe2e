import { useCallback, useEffect, useEffectEvent, useMemo, type FormEvent } from "react";
import { errorText } from "../api/request";
import { acceptInvitePost, createPost, getMessages, getState, managePost, type PostChange } from "../api/service";
import { readWorkspaceState } from "../../contract";
import { isUnauthorized, useSession } from "../session/SessionScope";
import { Composer, ReplyBanner } from "./Composer";
import { MessageList } from "./MessageList";
import { collectPages, keepLiveEnd, LIVE_END_POSTS, messageQuery, type LoadOutcome } from "./messageLoad";
import type { ConversationViewProps } from "./types";
import "./conversation.css";

/**
 * The open conversation: its message list, the reply banner and the composer,
 * with the Workspace's operations on posts.
 */
export function ConversationView(props: ConversationViewProps) {
  const { conversation, store, workspaceState, refreshTick, sending, currentChannel, dmPeer } = props;
  const { setWorkspaceState, raiseRefresh, setSending, selectCommunity } = props;
  const { values, dispatch, draft, openTargetRef, pageCursorRef, stickToBottomRef, listRef, composerRef } = store;
  const { messagePage, loadedQuery, messageLoadFailed, loadingOlder, replyTargetId } = values;
  const { session, client, runAction, setNotice } = useSession();

  const query = messageQuery(conversation);
  const messagesLoading = query !== "" && query !== loadedQuery;

  // Read when a load starts and when it ends, never a reason to start one.
  const shownPosts = useEffectEvent(() => messagePage.posts);
  const loadSettled = useEffectEvent((outcome: LoadOutcome, loaded: string) => {
    if (outcome.kind === "loaded") {
      // Only a list that follows its bottom lets go of its oldest posts: nobody is reading them.
      const { page, cursor } = stickToBottomRef.current
        ? keepLiveEnd(outcome.page, LIVE_END_POSTS, values.replyTargetId)
        : outcome;
      pageCursorRef.current = cursor;
      dispatch({ type: "loaded", query: loaded, page });
    } else if (outcome.kind === "failed" && !isUnauthorized(outcome.error)) {
      dispatch({ type: "failed", query: loaded });
      setNotice(errorText(outcome.error));
    } else {
      dispatch({ type: "settled", query: loaded });
    }
  });

  // The query text stands for the conversation: a new key object with the same
  // fields is the same conversation and loads nothing.
  const { type, target } = conversation;
  useEffect(() => {
    if (query === "") return;
    let live = true;
    const key = { type, target };
    const request = (cursor?: { after: number }) =>
      client.send((token) => getMessages(token, key, cursor), { signOutWhile: () => live });
    void collectPages(request, pageCursorRef, () => live, shownPosts()).then((outcome) => {
      if (live) loadSettled(outcome, query);
    });
    return () => {
      live = false;
    };
  }, [query, type, target, client, refreshTick, pageCursorRef]);

  const loadOlder = useCallback(async () => {
    if (messagePage.posts.length === 0 || loadingOlder) return;
    dispatch({ type: "loadingOlder", running: true });
    const oldest = messagePage.posts[0].id;
    try {
      await runAction(async () => {
        const older = await getMessages(client.token, conversation, { before: oldest });
        if (openTargetRef.current !== conversation.target) return;
        stickToBottomRef.current = false;
        pageCursorRef.current = { id: older.posts.length > 0 ? older.posts[0].id : oldest, hasMore: older.hasMore };
        dispatch({ type: "olderLoaded", older });
        raiseRefresh();
      });
    } finally {
      dispatch({ type: "loadingOlder", running: false });
    }
  }, [messagePage, loadingOlder, dispatch, runAction, client, conversation, openTargetRef, stickToBottomRef, pageCursorRef, raiseRefresh]);

  const tryAgain = useCallback(() => {
    setNotice("");
    dispatch({ type: "retry" });
    raiseRefresh();
  }, [setNotice, dispatch, raiseRefresh]);

  const reply = useCallback(
    (postId: number) => {
      dispatch({ type: "reply", postId });
      composerRef.current?.focus();
    },
    [dispatch, composerRef],
  );

  const manageMessage = useCallback(
    (postId: number, change: PostChange) =>
      runAction(async () => {
        await managePost(client.token, conversation, postId, change);
        raiseRefresh();
      }),
    [runAction, client, conversation, raiseRefresh],
  );

  const acceptInvite = useCallback(
    (postId: number) => {
      void runAction(async () => {
        const { communityId } = await acceptInvitePost(client.token, postId);
        // Checked like the workspace's own load: a state without its lists would
        // break every list of the screen, so it fails here and the old one stays.
        const fresh = readWorkspaceState(await getState(client.token));
        setWorkspaceState(fresh);
        const community = fresh.communities.find((candidate) => candidate.id === communityId);
        if (community) selectCommunity(community);
      });
    },
    [runAction, client, setWorkspaceState, selectCommunity],
  );

  const replyTarget = useMemo(
    () => messagePage.posts.find((post) => post.id === replyTargetId && !post.deletedAt),
    [messagePage, replyTargetId],
  );

  const cancelReply = useCallback(() => dispatch({ type: "reply", postId: null }), [dispatch]);

  // Kept while what it sends with stays, so a refresh leaves the composer as drawn.
  const sendMessage = useCallback(
    async (event: FormEvent<HTMLFormElement>) => {
      event.preventDefault();
      const typed = draft.get();
      if (typed.trim() === "" || sending) return;
      const key = conversation;
      const answered = replyTarget;
      setSending(true);
      try {
        await runAction(async () => {
          await createPost(session.token, key, typed, answered?.id);
          if (openTargetRef.current === key.target) {
            // Text typed while the post was on its way stays in the composer.
            draft.set((current) => (current === typed ? "" : current));
            if (answered) dispatch({ type: "replySent", postId: answered.id });
          }
          stickToBottomRef.current = true;
          raiseRefresh();
        });
      } finally {
        setSending(false);
      }
    },
    [draft, sending, conversation, replyTarget, setSending, runAction, session.token, openTargetRef, dispatch, stickToBottomRef, raiseRefresh],
  );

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
        userId={session.user.id}
        communities={workspaceState.communities}
        stickToBottomRef={stickToBottomRef}
        listRef={listRef}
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
            composerRef.current?.focus();
          }}
        />
      ) : null}
      <Composer
        draft={draft}
        placeholder={placeholder}
        sending={sending}
        composerElement={composerRef}
        sendMessage={sendMessage}
        cancelReply={cancelReply}
      />
    </>
  );
}
