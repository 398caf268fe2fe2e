import type { Channel, Community, ConversationKey, Relationship, WorkspaceState } from "../api/service";

export type DialogKind = "friend" | "community" | "channel" | "invite";
export type WorkspaceView = null | "admin";
export type Peer = Relationship["peer"];

export const emptyWorkspaceState: WorkspaceState = { communities: [], relationships: [], call: null };

// Derived values are plain searches: the selection is kept by id and resolves
// to none whenever the latest state no longer lists the item.
export function findCurrentCommunity(state: WorkspaceState, selectedCommunityId: string): Community | undefined {
  if (selectedCommunityId === "") return undefined;
  return state.communities.find((community) => community.id === selectedCommunityId);
}

export function findOwnCommunity(state: WorkspaceState, userId: string): Community | undefined {
  return state.communities.find((community) => community.ownerId === userId);
}

export function findDmPeer(state: WorkspaceState, conversation: ConversationKey | null): Peer | undefined {
  if (!conversation) return undefined;
  return state.relationships.find((relationship) => relationship.peer.id === conversation.target)?.peer;
}

export function findCurrentChannel(
  community: Community | undefined,
  conversation: ConversationKey | null,
): Channel | undefined {
  if (!community || !conversation) return undefined;
  return community.channels.find((channel) => channel.id === conversation.target);
}

export function firstTextChannel(community: Community): Channel | undefined {
  if (!Array.isArray(community.channels)) return undefined;
  return community.channels.find((channel) => channel.kind === "TEXT");
}

export type LiveStatus = "Connecting" | "Connected" | "Reconnecting";

export function liveStatus(liveConnected: boolean, firstConnect: boolean): LiveStatus {
  if (liveConnected) return "Connected";
  return firstConnect ? "Connecting" : "Reconnecting";
}

export function paneTitle(
  channel: Channel | undefined,
  peer: Peer | undefined,
  community: Community | undefined,
): string {
  if (channel) return channel.name;
  if (peer) return peer.username;
  if (community) return "Community";
  return "Friends";
}
