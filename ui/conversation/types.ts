import type { Dispatch, SetStateAction } from "react";
import type { Channel, Community, ConversationKey, WorkspaceState } from "../api/service";
import type { ConversationStore } from "./conversationStore";

type Setter<T> = Dispatch<SetStateAction<T>>;

/**
 * What the Workspace hands the conversation view: the open conversation, its state
 * in one value, and the workspace's own pieces that the posts touch. The session's
 * token, `runAction` and the notice come from the session scope.
 */
export interface ConversationViewProps {
  conversation: ConversationKey;
  store: ConversationStore;
  workspaceState: WorkspaceState;
  /** Joining from an invitation stores the fresh state it read. */
  setWorkspaceState: (state: WorkspaceState) => void;
  refreshTick: number;
  /** Adds one to the Workspace's refresh counter. */
  raiseRefresh: () => void;
  /** The flag shared by the composer and the add dialogs. */
  sending: boolean;
  setSending: Setter<boolean>;
  selectCommunity: (community: Community) => void;
  currentChannel?: Channel | null;
  dmPeer?: { username: string } | null;
}
