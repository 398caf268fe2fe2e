import { memo, type FormEvent, type KeyboardEvent, type RefObject } from "react";
import { CornerUpLeft, Send, X } from "lucide-react";
import { MESSAGE_MAX } from "../../contract";
import type { Post } from "../api/service";
import { Spinner } from "../components";
import { useDraft, type Draft } from "./draft";
import { useFieldSizing } from "./fieldSizing";
import { postPreview } from "./posts";

export interface ReplyBannerProps {
  replyTarget: Post;
  cancelReply: () => void;
}

/** The post being answered, above the composer. */
export function ReplyBanner({ replyTarget, cancelReply }: ReplyBannerProps) {
  return (
    <div className="reply-banner">
      <CornerUpLeft size={17} />
      <div>
        <strong>{"Replying to " + replyTarget.author.username}</strong>
        <span>{postPreview(replyTarget)}</span>
      </div>
      <button type="button" className="icon" aria-label="Cancel reply" title="Cancel reply" onClick={cancelReply}>
        <X size={16} />
      </button>
    </div>
  );
}

export interface ComposerProps {
  draft: Draft;
  placeholder: string;
  sending: boolean;
  composerElement: RefObject<HTMLTextAreaElement | null>;
  sendMessage: (event: FormEvent<HTMLFormElement>) => void;
  /** Escape in the text field. */
  cancelReply: () => void;
}

/** The message field and its send button. */
function ComposerView({ draft, placeholder, sending, composerElement, sendMessage, cancelReply }: ComposerProps) {
  const text = useDraft(draft);
  useFieldSizing(composerElement, text);
  function keyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === "Escape") {
      cancelReply();
      return;
    }
    // Enter sends, Shift+Enter breaks the line, and Enter that ends an input
    // method's composition belongs to the input method.
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing && event.keyCode !== 229) {
      event.preventDefault();
      event.currentTarget.form?.requestSubmit();
    }
  }

  return (
    <form className="composer" onSubmit={sendMessage}>
      <textarea
        ref={composerElement}
        aria-label="Message"
        rows={1}
        maxLength={MESSAGE_MAX}
        placeholder={placeholder}
        value={text}
        onChange={(event) => draft.set(event.target.value)}
        onKeyDown={keyDown}
      />
      <button
        type="submit"
        className="primary"
        aria-label={sending ? "Sending message" : "Send message"}
        disabled={text.trim() === "" || sending}
      >
        {sending ? <Spinner /> : <Send size={17} />}
      </button>
    </form>
  );
}

// Its text comes from the draft, so a new page of posts has no reason to draw it.
export const Composer = memo(ComposerView);
