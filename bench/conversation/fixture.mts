// The data set of the conversation benchmark: two friends in one community
// whose channel "general" holds a busy conversation of many posts.

const bodies = [
  "Morning! Did the build go green overnight?",
  "Pushed the fix for the reconnect back-off, please have a look when you can.",
  "Lunch at noon?",
  "I measured it again:\nfirst load 120 ms\nrefresh 80 ms\nstill fine.",
  "👀",
  "Can someone review the invite flow? The card shows the wrong button for members.",
  "Sure, on it.",
  "Here is a longer one to wrap across lines in the list: the quick brown fox jumps over the lazy dog, again and again, until the line runs out of room and wraps.",
];

const emoji = ["👍", "❤️", "😂", "🔥", "🎉", "😮", "😢", "👀"];

export interface BenchFixture {
  accounts: { username: string }[];
  communities: { name: string; owner: string; members: string[]; channels: { name: string; kind: "TEXT" | "VOICE" }[] }[];
  relationships: { from: string; to: string; accepted: boolean }[];
  posts: Record<string, unknown>[];
}

export function conversationFixture(postCount: number): BenchFixture {
  const posts: Record<string, unknown>[] = [];
  for (let i = 0; i < postCount; i += 1) {
    const author = i % 3 === 0 ? "ada" : "bob";
    const post: Record<string, unknown> = {
      ref: "p" + i,
      community: "Bench",
      channel: "general",
      author,
      body: bodies[i % bodies.length] + " #" + (i + 1),
    };
    if (i > 0 && i % 7 === 0) post.replyTo = "p" + (i - 3);
    if (i % 5 === 0) post.reactions = { [emoji[i % 8]]: ["ada", "bob"], [emoji[(i + 3) % 8]]: ["bob"] };
    if (i % 11 === 0) post.edited = true;
    if (i % 97 === 0 && i > 0) post.deleted = true;
    posts.push(post);
  }
  return {
    accounts: [{ username: "ada" }, { username: "bob" }],
    communities: [
      {
        name: "Bench",
        owner: "ada",
        members: ["bob"],
        channels: [
          { name: "general", kind: "TEXT" },
          { name: "quiet", kind: "TEXT" },
        ],
      },
    ],
    relationships: [{ from: "ada", to: "bob", accepted: true }],
    posts,
  };
}
