export { ConversationView } from "./ConversationView";
export { MessageItem, type MessageItemProps } from "./MessageItem";
export { useConversationStore, type ConversationStore } from "./conversationStore";
export { emptyMessagePage, messageQuery, type PageCursor } from "./messageLoad";
export { postPreview, reactionSet } from "./posts";
export type { ConversationViewProps } from "./types";
