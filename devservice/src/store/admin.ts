import { badRequest, notFound } from "../errors.ts";
import { displayName } from "../input.ts";
import { dmMembers, NAME_MAX } from "./records.ts";
import type { Domains, StoreState } from "./state.ts";
import type * as wire from "../../../contract/index.ts";

/** What only administrators do. */
export class Administration {
  constructor(
    private readonly s: StoreState,
    private readonly d: Domains,
  ) {}

  adminState(): wire.AdminState {
    return {
      users: [...this.s.users.values()].map((u) => ({
        id: u.id,
        username: u.username,
        admin: u.admin,
        disabled: u.disabled,
        hasPassword: u.password !== null,
      })),
      communities: [...this.s.communities.values()].map((c) => ({
        id: c.id,
        name: c.name,
        ownerId: c.ownerId,
        owner: { username: this.s.users.get(c.ownerId)!.username },
        channels: c.channelIds.map((id) => {
          const ch = this.s.channels.get(id)!;
          return { id: ch.id, name: ch.name, kind: ch.kind };
        }),
        members: c.memberIds.map((id) => ({ user: { id, username: this.s.users.get(id)!.username } })),
      })),
    };
  }

  adminCreateAccount(username: string) {
    this.d.accounts.createAccount(username);
    this.s.events.changed(this.d.accounts.adminIds());
  }

  adminManageAccount(id: string, action: "reset" | "enable" | "disable") {
    const user = this.s.users.get(id);
    if (!user) throw notFound("Account not found.");
    if (user.admin) throw badRequest("Administrator accounts cannot be changed here.");
    if (action === "reset") {
      user.password = null;
      this.d.accounts.endSessionsOf(user.id);
    } else if (action === "disable") {
      user.disabled = true;
      this.d.accounts.endSessionsOf(user.id);
      this.s.media.removeEverywhere(user.id);
    } else {
      user.disabled = false;
    }
    // Others see no account state; an ended call and going offline signal on their own.
    this.s.events.changed(this.d.accounts.adminIds());
  }

  adminRenameCommunity(id: string, name: string) {
    const community = this.d.workspace.community(id);
    displayName(name, "A community name", NAME_MAX);
    community.name = name;
    // Invitations show the current name, so every conversation holding one changes too.
    this.s.events.changed([...community.memberIds, ...this.inviteAudience(community.id), ...this.d.accounts.adminIds()]);
  }

  adminDeleteCommunity(id: string) {
    const community = this.d.workspace.community(id);
    const audience = [...community.memberIds, ...this.inviteAudience(community.id), ...this.d.accounts.adminIds()];
    const channelIds = new Set(community.channelIds);
    this.d.calls.dropCallsWhere((call) => channelIds.has(call.channelId));
    for (const channelId of community.channelIds) {
      this.removeChannelData(channelId);
      this.s.media.remove(undefined, channelId);
    }
    for (const post of this.s.posts.values()) {
      if (post.inviteCommunityId === community.id) this.d.messages.markDeleted(post);
    }
    this.s.communities.delete(community.id);
    this.s.removals.delete(community.id);
    this.s.events.changed(audience);
  }

  private inviteAudience(communityId: string): string[] {
    return [...this.s.posts.values()]
      .filter((p) => p.inviteCommunityId === communityId)
      .flatMap((p) => dmMembers(p.conversation));
  }

  adminRemoveMember(id: string, userId: string) {
    const community = this.d.workspace.community(id);
    if (userId === community.ownerId) throw badRequest("The owner cannot be removed from their community.");
    if (!community.memberIds.includes(userId)) throw notFound("That person is not a member of this community.");
    const audience = [...community.memberIds, ...this.d.accounts.adminIds()];
    community.memberIds = community.memberIds.filter((m) => m !== userId);
    let removed = this.s.removals.get(community.id);
    if (!removed) this.s.removals.set(community.id, (removed = new Map()));
    removed.set(userId, this.s.nextId.post);
    const call = this.s.calls.get(userId);
    if (call && community.channelIds.includes(call.channelId)) this.d.calls.dropCall(userId);
    for (const channelId of community.channelIds) this.s.media.remove(userId, channelId);
    this.s.events.changed(audience);
  }

  adminRenameChannel(id: string, name: string) {
    const channel = this.d.workspace.channel(id);
    displayName(name, "A channel name", NAME_MAX);
    channel.name = name;
    this.s.events.changed([...this.s.communities.get(channel.communityId)!.memberIds, ...this.d.accounts.adminIds()]);
  }

  adminDeleteChannel(id: string) {
    const channel = this.d.workspace.channel(id);
    const community = this.s.communities.get(channel.communityId)!;
    this.d.calls.dropCallsWhere((call) => call.channelId === channel.id);
    this.removeChannelData(channel.id);
    this.s.media.remove(undefined, channel.id);
    community.channelIds = community.channelIds.filter((c) => c !== channel.id);
    this.s.events.changed([...community.memberIds, ...this.d.accounts.adminIds()]);
  }

  private removeChannelData(channelId: string): void {
    const name = `text:${channelId}`;
    for (const post of this.s.conversations.get(name) ?? []) this.s.posts.delete(post.id);
    this.s.conversations.delete(name);
    this.s.channels.delete(channelId);
  }
}
