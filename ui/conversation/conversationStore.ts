import { useCallback, useMemo, useReducer, useRef, useState, type Dispatch, type RefObject } from "react";
import type { ConversationKey, MessagePage } from "../api/service";
import { createDraft, type Draft } from "./draft";
import { emptyMessagePage, mergeOlderPage, type PageCursor } from "./messageLoad";

/** The conversation's values that a change of them draws again. */
export interface ConversationValues {
  /** The posts shown. */
  messagePage: MessagePage;
  /** The messages query whose load finished. */
  loadedQuery: string;
  /** The last message load failed. */
  messageLoadFailed: boolean;
  /** A "Load older messages" request runs. */
  loadingOlder: boolean;
  /** The post being answered. */
  replyTargetId: number | null;
}

export type ConversationAction =
  | { type: "loaded"; query: string; page: MessagePage }
  | { type: "failed"; query: string }
  /** A run that ended without a page of its own: "Load older messages" replaced its cursor. */
  | { type: "settled"; query: string }
  | { type: "olderLoaded"; older: MessagePage }
  | { type: "loadingOlder"; running: boolean }
  | { type: "reply"; postId: number | null }
  /** The answer to `postId` was sent: its reply ends, unless another one was chosen meanwhile. */
  | { type: "replySent"; postId: number }
  /** "Try again": the list shows its placeholder until the next load settles. */
  | { type: "retry" }
  | { type: "reset" };

export const initialConversation: ConversationValues = {
  messagePage: emptyMessagePage,
  loadedQuery: "",
  messageLoadFailed: false,
  loadingOlder: false,
  replyTargetId: null,
};

export function conversationReducer(state: ConversationValues, action: ConversationAction): ConversationValues {
  switch (action.type) {
    case "loaded":
      return { ...state, messagePage: action.page, messageLoadFailed: false, loadedQuery: action.query };
    case "failed":
      return { ...state, messageLoadFailed: true, loadedQuery: action.query };
    case "settled":
      return { ...state, loadedQuery: action.query };
    case "olderLoaded":
      return { ...state, messagePage: mergeOlderPage(state.messagePage, action.older) };
    case "loadingOlder":
      return { ...state, loadingOlder: action.running };
    case "reply":
      return { ...state, replyTargetId: action.postId };
    case "replySent":
      return state.replyTargetId === action.postId ? { ...state, replyTargetId: null } : state;
    case "retry":
      return { ...state, loadedQuery: "" };
    case "reset":
      // `loadingOlder` stays: its request drops its own answer once the target changed.
      return { ...initialConversation, loadingOlder: state.loadingOlder };
  }
}

type Target = ConversationKey["target"];

/**
 * The conversation's state as the Workspace keeps it, in one value: it outlives the
 * view while the console or the settings page shows.
 */
export interface ConversationStore {
  values: ConversationValues;
  dispatch: Dispatch<ConversationAction>;
  /** The composer's text, kept outside the drawing so typing draws only the composer. */
  draft: Draft;
  /** The target of the open conversation; written only by `select`. */
  openTargetRef: RefObject<Target | undefined>;
  /** The oldest loaded post and whether older ones exist (the message load's cursor). */
  pageCursorRef: RefObject<PageCursor | null>;
  /** Whether the list follows new posts to its bottom. */
  stickToBottomRef: RefObject<boolean>;
  listRef: RefObject<HTMLDivElement | null>;
  composerRef: RefObject<HTMLTextAreaElement | null>;
  /**
   * The selection's rule: none, or another target than the open one, starts afresh
   * (page, query, draft, failure, reply, cursor, bottom); the open target again keeps it all.
   */
  select: (key: ConversationKey | null) => void;
}

export function useConversationStore(): ConversationStore {
  const [values, dispatch] = useReducer(conversationReducer, initialConversation);
  const [draft] = useState(createDraft);
  const openTargetRef = useRef<Target | undefined>(undefined);
  const pageCursorRef = useRef<PageCursor | null>(null);
  const stickToBottomRef = useRef(true);
  const listRef = useRef<HTMLDivElement | null>(null);
  const composerRef = useRef<HTMLTextAreaElement | null>(null);

  const select = useCallback(
    (key: ConversationKey | null) => {
      if (key === null || key.target !== openTargetRef.current) {
        dispatch({ type: "reset" });
        draft.set("");
        pageCursorRef.current = null;
        stickToBottomRef.current = true;
      }
      openTargetRef.current = key ? key.target : undefined;
    },
    [draft],
  );

  return useMemo(
    () => ({ values, dispatch, draft, openTargetRef, pageCursorRef, stickToBottomRef, listRef, composerRef, select }),
    [values, draft, select],
  );
}
