import { badRequest, conflict, forbidden } from "../errors.ts";
import { type CallState, type Channel, type User } from "./records.ts";
import type { Domains, StoreState } from "./state.ts";

/** Each person's call as the service reports it, and the voice channels' access rule. */
export class Calls {
  constructor(
    private readonly s: StoreState,
    private readonly d: Domains,
  ) {}

  /** The voice channel after checking that the person may join it. */
  voiceChannel(user: User, channelId: string): Channel {
    const channel = this.d.workspace.channel(channelId);
    if (channel.kind !== "VOICE") throw badRequest("That is not a voice channel.");
    const community = this.s.communities.get(channel.communityId)!;
    if (!community.memberIds.includes(user.id)) throw forbidden("You are not a member of this community.");
    return channel;
  }

  syncVoice(user: User, channelId: string, deafened: boolean) {
    const channel = this.voiceChannel(user, channelId);
    // A report of a call the media room does not hold would list the person there for good.
    if (!this.s.media.present(user.id, channel.id)) throw conflict("You are not in this voice channel's call.");
    const previous = this.s.calls.get(user.id);
    const call = { channelId: channel.id, deafened };
    this.s.calls.set(user.id, call);
    if (previous?.channelId !== channel.id || previous.deafened !== deafened) {
      this.s.events.changed(this.callAudience(user.id, [previous, call]));
    }
  }

  /** A call shows only in the person's own state and in the member list of the call's community. */
  private callAudience(userId: string, calls: (CallState | undefined)[]): Set<string> {
    const audience = new Set([userId]);
    for (const call of calls) {
      const channel = call && this.s.channels.get(call.channelId);
      const community = channel && this.s.communities.get(channel.communityId);
      community?.memberIds.forEach((id) => audience.add(id));
    }
    return audience;
  }

  leaveVoice(user: User) {
    this.dropCall(user.id);
  }

  callMuted(userId: string, call: CallState): boolean {
    return this.s.media.muted(userId, call.channelId) ?? false;
  }

  /** The person joined, left or muted in a channel's media room. */
  mediaChanged(userId: string, channelId: string): void {
    const call = this.s.calls.get(userId);
    if (!call || call.channelId !== channelId) return;
    // Out of the media room means out of the call, whatever the last report said.
    if (this.s.media.muted(userId, channelId) === undefined) this.dropCall(userId);
    else this.s.events.changed(this.callAudience(userId, [call]));
  }

  dropCall(userId: string): void {
    const call = this.s.calls.get(userId);
    if (!call) return;
    const audience = this.callAudience(userId, [call]);
    this.s.calls.delete(userId);
    this.s.events.changed(audience);
  }

  dropCallsWhere(test: (call: CallState) => boolean): void {
    for (const [userId, call] of this.s.calls) if (test(call)) this.dropCall(userId);
  }
}
