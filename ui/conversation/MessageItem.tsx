import { memo, useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { CornerUpLeft, Pencil, SmilePlus, Trash2 } from "lucide-react";
import { MESSAGE_MAX } from "../../contract";
import type { Post, PostChange } from "../api/service";
import { Avatar, Spinner } from "../components";
import { formatCreatedAt, formatEditedAt, postPreview, reactionLabel, reactionSet } from "./posts";

// The actions take the post's id, so that one function serves every item and
// an item is drawn again only when its own post changes.
export interface MessageItemProps {
  post: Post;
  userId: string;
  joined: boolean;
  reply: (postId: number) => void;
  /** Given only when the quoted post is loaded; called with the quoted post's id. */
  jump?: (postId: number) => void;
  acceptInvite: (postId: number) => void;
  /** Sends one change of a post; resolves false when it failed (already reported). */
  manage: (postId: number, change: PostChange) => Promise<boolean>;
  /** Told while the item holds something the person would lose if it were taken out of the page. */
  keepDrawn?: (postId: number, keep: boolean) => void;
  /** Whether the post fades in when it is first drawn; read once. */
  fadeIn?: boolean;
}

const NOT_FADED = { animation: "none" };

function MessageItemView({ post, userId, joined, reply, jump, acceptInvite, manage, keepDrawn, fadeIn = true }: MessageItemProps) {
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const [busy, setBusy] = useState(false);
  const [fades] = useState(fadeIn);
  // The state flag disables the buttons; the ref also refuses a second press
  // that lands before the disabled buttons are drawn.
  const busyNow = useRef(false);
  const editField = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    if (editing) editField.current?.focus();
  }, [editing]);

  const holding = editing || pickerOpen || confirmingDelete || busy;
  const postId = post.id;
  useEffect(() => {
    if (!holding || !keepDrawn) return;
    keepDrawn(postId, true);
    return () => keepDrawn(postId, false);
  }, [holding, keepDrawn, postId]);

  const own = post.author.id === userId;
  const deleted = Boolean(post.deletedAt);
  const reactions = post.reactions ?? [];
  const locked = busy || editing || confirmingDelete;

  async function runManage(change: PostChange) {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    let done = false;
    try {
      done = await manage(post.id, change);
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
    if (done) {
      setEditing(false);
      setConfirmingDelete(false);
      setPickerOpen(false);
    }
  }

  function submitEdit(event: FormEvent) {
    event.preventDefault();
    if (editText.trim() === "") return;
    void runManage({ action: "edit", body: editText });
  }

  function editKeyDown(event: KeyboardEvent<HTMLTextAreaElement>) {
    if (event.key === "Escape" && !busy) {
      event.preventDefault();
      setEditing(false);
    }
  }

  function toggleReaction(emoji: string, active: boolean) {
    void runManage({ action: "react", emoji, active });
  }

  function reactedTo(emoji: string) {
    return reactions.some((reaction) => reaction.emoji === emoji && reaction.mine);
  }

  const trimmedEdit = editText.trim();

  return (
    <article
      className={"message" + (deleted ? " message-deleted" : "")}
      id={"message-" + post.id}
      tabIndex={-1}
      style={fades ? undefined : NOT_FADED}
    >
      <Avatar profile={post.author} />
      <div className="message-content">
        <header className="message-header">
          <strong>{post.author.username}</strong>
          <time dateTime={post.createdAt}>{formatCreatedAt(post.createdAt)}</time>
          {post.editedAt ? <small title={formatEditedAt(post.editedAt)}>Edited</small> : null}
          {deleted ? null : (
            <div
              className={"message-actions" + (editing || pickerOpen || confirmingDelete ? " pinned" : "")}
              role="group"
              aria-label="Message actions"
            >
              <button
                type="button"
                className="icon"
                aria-label="Add reaction"
                title="Add reaction"
                aria-expanded={pickerOpen}
                disabled={locked}
                onClick={() => setPickerOpen((open) => !open)}
              >
                <SmilePlus size={16} />
              </button>
              <button type="button" className="icon" aria-label="Reply" title="Reply" disabled={locked} onClick={() => reply(post.id)}>
                <CornerUpLeft size={16} />
              </button>
              {own && !post.invite ? (
                <button
                  type="button"
                  className="icon"
                  aria-label="Edit message"
                  title="Edit message"
                  disabled={locked}
                  onClick={() => {
                    setPickerOpen(false);
                    setEditText(post.body);
                    setEditing(true);
                  }}
                >
                  <Pencil size={15} />
                </button>
              ) : null}
              {own ? (
                <button
                  type="button"
                  className="icon"
                  aria-label="Delete message"
                  title="Delete message"
                  disabled={locked}
                  onClick={() => {
                    setPickerOpen(false);
                    setConfirmingDelete(true);
                  }}
                >
                  <Trash2 size={15} />
                </button>
              ) : null}
            </div>
          )}
        </header>
        {deleted ? (
          <p className="deleted-note">Message deleted</p>
        ) : (
          <>
            {post.replyTo ? (
              jump ? (
                <button type="button" className="message-quote" onClick={() => jump(post.replyTo!.id)}>
                  <strong>{post.replyTo.author.username}</strong>
                  <span>{postPreview(post.replyTo)}</span>
                </button>
              ) : (
                <div className="message-quote">
                  <strong>{post.replyTo.author.username}</strong>
                  <span>{postPreview(post.replyTo)}</span>
                </div>
              )
            ) : null}
            {editing ? (
              <form className="message-edit" onSubmit={submitEdit}>
                <textarea
                  ref={editField}
                  aria-label="Edit message text"
                  rows={2}
                  maxLength={MESSAGE_MAX}
                  value={editText}
                  onChange={(event) => setEditText(event.target.value)}
                  onKeyDown={editKeyDown}
                />
                <div>
                  <button type="button" className="button" disabled={busy} onClick={() => setEditing(false)}>
                    Cancel
                  </button>
                  <button
                    type="submit"
                    className="primary"
                    disabled={trimmedEdit === "" || trimmedEdit === post.body || busy}
                  >
                    {busy ? <Spinner /> : null}
                    Save changes
                  </button>
                </div>
              </form>
            ) : post.invite ? (
              <div className="invite">
                <small>COMMUNITY INVITATION</small>
                <h3>{post.invite.name}</h3>
                {own ? null : (
                  <button type="button" className="primary" onClick={() => acceptInvite(post.id)}>
                    {joined ? "Open community" : "Join community"}
                  </button>
                )}
              </div>
            ) : (
              <p>{post.body}</p>
            )}
            {confirmingDelete ? (
              <div className="message-confirm" role="group" aria-label="Confirm deletion">
                <span>Delete this message?</span>
                <button type="button" className="button" disabled={busy} onClick={() => setConfirmingDelete(false)}>
                  Cancel
                </button>
                <button
                  type="button"
                  className="button danger"
                  disabled={busy}
                  onClick={() => void runManage({ action: "delete" })}
                >
                  {busy ? <Spinner /> : null}
                  Delete
                </button>
              </div>
            ) : null}
            {reactions.length > 0 ? (
              <div className="reaction-list" aria-label="Reactions">
                {reactions.map((reaction) => (
                  <button
                    key={reaction.emoji}
                    type="button"
                    className={"reaction" + (reaction.mine ? " reacted" : "")}
                    aria-pressed={reaction.mine}
                    aria-label={reactionLabel(reaction.emoji) + ", " + reaction.count + " reactions"}
                    disabled={busy}
                    onClick={() => toggleReaction(reaction.emoji, !reaction.mine)}
                  >
                    {reaction.emoji}
                    <span>{reaction.count}</span>
                  </button>
                ))}
              </div>
            ) : null}
            {pickerOpen ? (
              <div className="emoji-picker" role="group" aria-label="Choose a reaction">
                {reactionSet.map(({ emoji, label }) => {
                  const reacted = reactedTo(emoji);
                  return (
                    <button
                      key={emoji}
                      type="button"
                      className={"reaction" + (reacted ? " reacted" : "")}
                      title={label}
                      aria-label={label}
                      aria-pressed={reacted}
                      disabled={busy}
                      onClick={() => toggleReaction(emoji, !reacted)}
                    >
                      {emoji}
                    </button>
                  );
                })}
              </div>
            ) : null}
          </>
        )}
      </div>
    </article>
  );
}

/** One post of the message list with its actions, reactions and forms. */
export const MessageItem = memo(MessageItemView);
