import type { Fixture } from "./fixture.ts";

/** A small workspace for trying the client: every account sets its password at first sign-in. */
export const demoData: Fixture = {
  accounts: [{ username: "alice" }, { username: "bob" }, { username: "carol" }, { username: "dave" }],
  communities: [
    {
      name: "Orvex Lounge",
      owner: "alice",
      members: ["bob", "dave"],
      channels: [
        { name: "general", kind: "TEXT" },
        { name: "random", kind: "TEXT" },
        { name: "Voice Lounge", kind: "VOICE" },
      ],
    },
  ],
  relationships: [
    { from: "alice", to: "bob", accepted: true },
    { from: "alice", to: "carol", accepted: true },
    { from: "bob", to: "carol", accepted: false },
    { from: "dave", to: "alice", accepted: false },
  ],
  posts: [
    { ref: "welcome", community: "Orvex Lounge", channel: "general", author: "alice", body: "Welcome to the lounge! Say hi 👋", reactions: { "👍": ["bob", "dave"], "🎉": ["bob"] } },
    { community: "Orvex Lounge", channel: "general", author: "bob", body: "Hi everyone!", replyTo: "welcome" },
    { community: "Orvex Lounge", channel: "general", author: "dave", body: "Glad to be here. Voice chat later?", edited: true },
    { community: "Orvex Lounge", channel: "general", author: "bob", body: "Oops, wrong channel.", deleted: true },
    { community: "Orvex Lounge", channel: "general", author: "alice", body: "Voice Lounge is open whenever you are.", reactions: { "🔥": ["dave"] } },
    { community: "Orvex Lounge", channel: "random", author: "dave", body: "Anyone watching the match tonight?" },
    { dm: ["alice", "bob"], author: "bob", body: "Did you see the new channel?" },
    { dm: ["alice", "bob"], author: "alice", body: "Yes, looks great." },
    { dm: ["alice", "carol"], author: "alice", body: "Come and join us!" },
    { dm: ["alice", "carol"], author: "alice", invite: "Orvex Lounge" },
  ],
};
