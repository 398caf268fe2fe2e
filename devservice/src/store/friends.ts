import { badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { dmMembers, dmName, UNKNOWN_ACCOUNT, type Relationship, type User } from "./records.ts";
import type { Domains, StoreState } from "./state.ts";
import type * as wire from "../../../contract/index.ts";

/** Friend requests, who sees whom, and invitations. */
export class Friends {
  constructor(
    private readonly s: StoreState,
    private readonly d: Domains,
  ) {}

  /** Everyone whose workspace shows this person: community co-members and relationship peers. */
  relatedTo(userId: string): Set<string> {
    const related = new Set<string>([userId]);
    for (const community of this.s.communities.values()) {
      if (community.memberIds.includes(userId)) community.memberIds.forEach((id) => related.add(id));
    }
    for (const rel of this.s.relationships.values()) {
      if (rel.fromId === userId) related.add(rel.toId);
      if (rel.toId === userId) related.add(rel.fromId);
    }
    return related;
  }

  private relationshipBetween(a: string, b: string): Relationship | undefined {
    return [...this.s.relationships.values()].find(
      (r) => (r.fromId === a && r.toId === b) || (r.fromId === b && r.toId === a),
    );
  }

  addRelationship(fromId: string, toId: string, accepted: boolean): Relationship {
    const rel: Relationship = { id: `r${this.s.nextId.relationship++}`, fromId, toId, accepted };
    this.s.relationships.set(rel.id, rel);
    return rel;
  }

  requestFriend(user: User, username: string) {
    const peer = this.d.accounts.findUserByName(username);
    if (!peer) throw notFound(UNKNOWN_ACCOUNT);
    if (peer.id === user.id) throw badRequest("You can't add yourself as a friend.");
    const existing = this.relationshipBetween(user.id, peer.id);
    if (existing?.accepted) throw conflict(`You and ${peer.username} are already friends.`);
    if (existing && existing.fromId === user.id) throw conflict(`You already sent ${peer.username} a friend request.`);
    if (existing) throw conflict(`${peer.username} already sent you a friend request. Accept it in your friends list.`);
    this.addRelationship(user.id, peer.id, false);
    this.s.events.changed([user.id, peer.id]);
  }

  respondFriend(user: User, id: string, accept: boolean) {
    const rel = this.s.relationships.get(id);
    if (!rel || rel.accepted || rel.toId !== user.id) throw notFound("Friend request not found.");
    if (accept) rel.accepted = true;
    else this.s.relationships.delete(id);
    this.s.events.changed([rel.fromId, rel.toId]);
  }

  areFriends(a: string, b: string): boolean {
    return this.relationshipBetween(a, b)?.accepted === true;
  }

  invite(user: User, communityId: string | undefined, target: string | undefined) {
    const community = this.d.workspace.community(communityId);
    if (community.ownerId !== user.id) throw forbidden("Only the community's owner can send invitations.");
    if (target === undefined) throw badRequest("Choose a friend to invite.");
    const peer = this.s.users.get(target);
    if (!peer) throw notFound("User not found.");
    if (!this.areFriends(user.id, peer.id)) throw forbidden("You can only invite your friends.");
    if (community.memberIds.includes(peer.id)) throw conflict(`${peer.username} is already a member of ${community.name}.`);
    this.d.messages.appendPost(dmName(user.id, peer.id), user.id, `Invitation to ${community.name}`, { inviteCommunityId: community.id });
    this.s.events.changed([user.id, peer.id]);
  }

  acceptInvite(user: User, postId: number): wire.AcceptedInvite {
    const post = this.s.posts.get(postId);
    if (!post || !post.conversation.startsWith("dm:") || !dmMembers(post.conversation).includes(user.id)) {
      throw notFound("Invitation not found.");
    }
    if (post.deletedAt) throw badRequest("This invitation was deleted.");
    if (!post.inviteCommunityId) throw badRequest("This message is not an invitation.");
    const community = this.s.communities.get(post.inviteCommunityId);
    if (!community) throw notFound("This community no longer exists.");
    // The administrator's removal outweighs every invitation sent before it.
    const removedBefore = this.s.removals.get(community.id)?.get(user.id);
    if (removedBefore !== undefined && post.id < removedBefore && !community.memberIds.includes(user.id)) {
      throw forbidden("You were removed from this community after this invitation was sent. Ask for a new invitation.");
    }
    if (!community.memberIds.includes(user.id)) {
      community.memberIds.push(user.id);
      this.s.events.changed([...community.memberIds, ...this.d.accounts.adminIds()]);
    }
    return { communityId: community.id };
  }

  hasRelationship(a: string, b: string): boolean {
    return this.relationshipBetween(a, b) !== undefined;
  }
}
