import type { Participant, Track } from "livekit-client";
import type { Channel, Community, Member, WorkspaceState } from "../api/service";
import { callStateOf, type CallState } from "./callState";
import { livekit } from "./livekit";
import type { AttachableTrack } from "./mediaElements";
import type { VoiceMedia } from "./VoiceSession";

// A member of the call's community who is in the media room, with the room's view of them.
export interface CallMember extends Omit<Member, "call"> {
  call: CallState;
  participant: Participant;
}

export interface ScreenShare {
  member: CallMember;
  track: AttachableTrack;
}

export interface CallValues {
  callCommunity: Community | undefined;
  callChannel: Channel | undefined;
  callMembers: CallMember[];
  screenShares: ScreenShare[];
}

export function trackOf(participant: Participant, source: Track.Source): AttachableTrack | undefined {
  return participant.getTrackPublication(source)?.track as AttachableTrack | undefined;
}

// Derived afresh at every render from the workspace state and the live room.
export function callValues(state: WorkspaceState, media: VoiceMedia, userId: string): CallValues {
  const channelId = media.channelId;
  const callCommunity =
    channelId === null
      ? undefined
      : state.communities.find((community) => community.channels.some((channel) => channel.id === channelId));
  const callChannel = callCommunity?.channels.find((channel) => channel.id === channelId);

  const callMembers: CallMember[] = [];
  if (callCommunity && channelId !== null) {
    for (const member of callCommunity.members) {
      const participant = media.participant(member.id);
      if (!participant) continue;
      // Deafening never reaches the room, so the others' comes from the service.
      const deafened = member.id === userId ? media.deafened : (member.call?.deafened ?? false);
      callMembers.push({ ...member, call: callStateOf(participant, channelId, deafened), participant });
    }
  }

  const screenShares: ScreenShare[] = [];
  for (const member of callMembers) {
    const track = trackOf(member.participant, livekit().Track.Source.ScreenShare);
    if (track && member.call.sharing) screenShares.push({ member, track });
  }
  return { callCommunity, callChannel, callMembers, screenShares };
}
