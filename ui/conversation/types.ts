import type { Dispatch, RefObject, SetStateAction } from "react";
import type { Channel, Community, ConversationKey, MessagePage, WorkspaceState } from "../api/service";
import type { Draft } from "./draft";
import type { PageCursor, Ref } from "./messageLoad";

type Setter<T> = Dispatch<SetStateAction<T>>;

/**
 * The conversation's values that the Workspace keeps (so that its selection
 * can reset them), with their setters.
 */
export interface ConversationState {
  messagePage: MessagePage;
  setMessagePage: Setter<MessagePage>;
  loadedQuery: string;
  setLoadedQuery: Setter<string>;
  messageLoadFailed: boolean;
  setMessageLoadFailed: Setter<boolean>;
  loadingOlder: boolean;
  setLoadingOlder: Setter<boolean>;
  /** The composer's text. */
  draft: Draft;
  replyTargetId: number | null;
  setReplyTargetId: Setter<number | null>;
  pageCursor: Ref<PageCursor | null>;
  stickToBottom: Ref<boolean>;
  /** The scrolling list; the view attaches it when the Workspace passes none. */
  messageListElement?: RefObject<HTMLDivElement | null>;
  /** The composer's text field; the view attaches it when the Workspace passes none. */
  composerElement?: RefObject<HTMLTextAreaElement | null>;
}

/** What the Workspace hands the conversation view besides the conversation's own values. */
export interface ConversationHost {
  token: string;
  /** The signed-in person's user id. */
  userId: string;
  conversation: ConversationKey;
  /** The target of the open conversation, written only by the Workspace's selection. */
  openTarget: Ref<string | number | undefined>;
  workspaceState: WorkspaceState;
  setWorkspaceState: Setter<WorkspaceState>;
  refreshTick: number;
  /** Adds one to the Workspace's refresh counter. */
  raiseRefresh: () => void;
  runAction: (action: () => Promise<unknown>) => Promise<boolean>;
  sending: boolean;
  setSending: Setter<boolean>;
  setNotice: Setter<string>;
  /** The local sign-out after a status 401: called with no argument. */
  signedOut: () => void;
  selectCommunity: (community: Community) => void;
  currentChannel?: Channel | null;
  dmPeer?: { username: string } | null;
}

export type ConversationViewProps = ConversationState & ConversationHost;
