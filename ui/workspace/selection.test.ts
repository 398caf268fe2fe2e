import { describe, expect, it } from "vitest";
import type { Channel, Community } from "../api/service";
import { liveStatus, paneTitle } from "./selection";

describe("liveStatus", () => {
  it.each([
    [false, true, "Connecting"],
    [true, false, "Connected"],
    [true, true, "Connected"],
    [false, false, "Reconnecting"],
  ])("connected %s, first %s reads %s", (connected, first, text) => {
    expect(liveStatus(connected, first)).toBe(text);
  });
});

describe("paneTitle", () => {
  const channel: Channel = { id: 1, name: "general", kind: "TEXT" };
  const peer = { id: "u-bob", username: "bob", online: true };
  const community: Community = { id: "c1", name: "Makers", ownerId: "u-a", channels: [], members: [] };
  it.each([
    ["a channel before everything", channel, peer, community, "general"],
    ["the peer without a channel", undefined, peer, community, "bob"],
    ["Community inside a community", undefined, undefined, community, "Community"],
    ["Friends otherwise", undefined, undefined, undefined, "Friends"],
  ])("%s", (_name, c, p, k, title) => {
    expect(paneTitle(c, p, k)).toBe(title);
  });
});
