import { endpoints, type ConversationKey } from "../../contract";

// The path of a conversation's messages before any cursor: the form encoding of
// its key, "type" first. The message list names its loads by it, so it lives
// outside the service module, which tests of the list replace as a whole.
export function conversationQuery(key: ConversationKey): string {
  const query = new URLSearchParams([
    ["type", key.type],
    ["target", String(key.target)],
  ]);
  return endpoints.messages.path + "?" + query.toString();
}
