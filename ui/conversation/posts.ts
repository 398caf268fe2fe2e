import { REACTIONS, type ReactionEmoji } from "../../contract";
import type { Post } from "../api/service";

const reactionNames: Record<ReactionEmoji, string> = {
  "\u{1F44D}": "Thumbs up",
  "\u2764\uFE0F": "Heart",
  "\u{1F602}": "Laugh",
  "\u{1F525}": "Fire",
  "\u{1F389}": "Celebrate",
  "\u{1F62E}": "Surprised",
  "\u{1F622}": "Sad",
  "\u{1F440}": "Eyes",
};

/** The eight reactions of the picker, in picker order; `emoji` is sent and compared as is. */
export const reactionSet: readonly { emoji: string; label: string }[] = REACTIONS.map((emoji) => ({ emoji, label: reactionNames[emoji] }));

/** The picker's label of an emoji, or the emoji itself for one outside the eight. */
export function reactionLabel(emoji: string): string {
  return reactionSet.find((reaction) => reaction.emoji === emoji)?.label ?? emoji;
}

type Previewed = Pick<Post, "body"> & {
  deletedAt?: string | null;
  invite?: { name: string } | null;
};

/** The one-line text of a quoted or answered post. */
export function postPreview(post: Previewed): string {
  if (post.deletedAt) return "Message deleted";
  if (post.invite) return "Invitation to " + post.invite.name;
  return post.body;
}

const createdFormat = new Intl.DateTimeFormat("en", { dateStyle: "medium", timeStyle: "short" });

/** The shown time of a post; a date the platform cannot read is shown as received. */
export function formatCreatedAt(createdAt: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return createdAt;
  return createdFormat.format(date);
}

/** The tooltip of the "Edited" mark, in the web view's own locale and form. */
export function formatEditedAt(editedAt: string): string {
  const date = new Date(editedAt);
  if (Number.isNaN(date.getTime())) return editedAt;
  return date.toLocaleString();
}

/** Whether two JSON values read from the service are equal member by member. */
export function sameRecord(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  if (keysA.length !== keysB.length) return false;
  return keysA.every(
    (key) => Object.prototype.hasOwnProperty.call(b, key) && sameRecord((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]),
  );
}
