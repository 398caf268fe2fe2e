// The limits both sides hold to: the interface's fields stop at them, the service refuses past them.

export const MESSAGE_MAX = 4000;
/** Community and channel names. */
export const NAME_MAX = 60;
export const USERNAME_MIN = 3;
export const USERNAME_MAX = 24;
export const PASSWORD_MIN = 12;
export const PASSWORD_MAX = 128;
/** Posts in one answer of GET /messages. */
export const PAGE_SIZE = 50;

/** The reactions a post can have, in picker order; each is sent and compared as is. */
export const REACTIONS = ["\u{1F44D}", "\u2764\uFE0F", "\u{1F602}", "\u{1F525}", "\u{1F389}", "\u{1F62E}", "\u{1F622}", "\u{1F440}"] as const;

export type ReactionEmoji = (typeof REACTIONS)[number];
