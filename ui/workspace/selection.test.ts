import { describe, expect, it } from "vitest";
import type { Channel, Community, WorkspaceState } from "../api/service";
import { liveStatus, paneTitle, sameWorkspaceState } from "./selection";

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

describe("sameWorkspaceState", () => {
  const state = (): WorkspaceState => ({
    communities: [
      {
        id: "c1",
        name: "One",
        ownerId: "u-a",
        channels: [{ id: "t1", name: "general", kind: "TEXT" }],
        members: [{ id: "u-a", username: "ann", online: true, call: { channelId: "v1", muted: false, deafened: false } }],
      },
    ],
    relationships: [],
    call: null,
  });
  it.each<[string, (s: WorkspaceState) => unknown, boolean]>([
    ["a copy", () => {}, true],
    ["a member's flag deep down", (s) => (s.communities[0].members[0].call!.muted = true), false],
    ["a member more", (s) => s.communities[0].members.push({ id: "u-b", username: "ben", online: false }), false],
    ["a value that is null on one side", (s) => (s.communities[0].members[0].call = null), false],
    [
      "another key in place of one",
      (s) => {
        const community = s.communities[0] as unknown as Record<string, unknown>;
        delete community.name;
        community.title = "One";
      },
      false,
    ],
    ["a list in place of an object", (s) => ((s as unknown as Record<string, unknown>).call = []), false],
  ])("%s", (_case, change, same) => {
    const changed = state();
    change(changed);
    expect(sameWorkspaceState(state(), changed)).toBe(same);
  });
});
