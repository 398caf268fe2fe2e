export { ConversationView } from "./ConversationView";
export { MessageItem, type MessageItemProps } from "./MessageItem";
export { useConversationState, type ConversationStateWithReset } from "./useConversationState";
export { emptyMessagePage, messageQuery, type PageCursor } from "./messageLoad";
export { postPreview, reactionSet } from "./posts";
export type { ConversationHost, ConversationState, ConversationViewProps } from "./types";
