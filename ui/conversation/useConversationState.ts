import { useCallback, useRef, useState } from "react";
import { createDraft } from "./draft";
import type { MessagePage } from "../api/service";
import { emptyMessagePage, type PageCursor } from "./messageLoad";
import type { ConversationState } from "./types";

export interface ConversationStateWithReset extends ConversationState {
  /** Puts back the start values: what selecting a new target, or none, does. */
  resetConversation: () => void;
}

/** The conversation's values as the Workspace keeps them, ready to spread on `ConversationView`. */
export function useConversationState(): ConversationStateWithReset {
  const [messagePage, setMessagePage] = useState<MessagePage>(emptyMessagePage);
  const [loadedQuery, setLoadedQuery] = useState("");
  const [messageLoadFailed, setMessageLoadFailed] = useState(false);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [draft] = useState(createDraft);
  const [replyTargetId, setReplyTargetId] = useState<number | null>(null);
  const pageCursor = useRef<PageCursor | null>(null);
  const stickToBottom = useRef(true);
  const messageListElement = useRef<HTMLDivElement | null>(null);
  const composerElement = useRef<HTMLTextAreaElement | null>(null);

  // `loadingOlder` stays: its request drops its own answer once the target changed.
  const resetConversation = useCallback(() => {
    setMessagePage(emptyMessagePage);
    setLoadedQuery("");
    draft.set("");
    setMessageLoadFailed(false);
    setReplyTargetId(null);
    pageCursor.current = null;
    stickToBottom.current = true;
  }, [draft]);

  return {
    messagePage,
    setMessagePage,
    loadedQuery,
    setLoadedQuery,
    messageLoadFailed,
    setMessageLoadFailed,
    loadingOlder,
    setLoadingOlder,
    draft,
    replyTargetId,
    setReplyTargetId,
    pageCursor,
    stickToBottom,
    messageListElement,
    composerElement,
    resetConversation,
  };
}
