import { badRequest, conflict, forbidden, notFound } from "../errors.ts";
import { displayName } from "../input.ts";
import { NAME_MAX, type Channel, type ChannelKind, type Community, type User } from "./records.ts";
import type { Domains, StoreState } from "./state.ts";
import type * as wire from "../../../contract/index.ts";

/** The service's ids are texts, where the interface also reads numbers. */
type CommunityView = Omit<wire.Community, "channels"> & { channels: (wire.Channel & { id: string })[] };

/** Communities, their channels and the workspace state a person sees. */
export class Workspace {
  constructor(
    private readonly s: StoreState,
    private readonly d: Domains,
  ) {}

  state(user: User): Omit<wire.WorkspaceState, "communities"> & { communities: CommunityView[] } {
    const communities = [...this.s.communities.values()]
      .filter((c) => c.memberIds.includes(user.id))
      .map((c) => this.communityView(c));
    const relationships = [...this.s.relationships.values()]
      .filter((r) => r.fromId === user.id || r.toId === user.id)
      .map((r): wire.Relationship => {
        const peer = this.s.users.get(r.fromId === user.id ? r.toId : r.fromId)!;
        return {
          id: r.id,
          peer: { id: peer.id, username: peer.username, avatarVersion: this.d.accounts.avatarVersion(peer), online: this.s.events.isOnline(peer.id) },
          accepted: r.accepted,
          incoming: !r.accepted && r.toId === user.id,
        };
      });
    const call = this.s.calls.get(user.id);
    return { communities, relationships, call: call ? { ...call, muted: this.d.calls.callMuted(user.id, call) } : null };
  }

  private communityView(community: Community): CommunityView {
    return {
      id: community.id,
      name: community.name,
      ownerId: community.ownerId,
      channels: community.channelIds.map((id) => {
        const channel = this.s.channels.get(id)!;
        return { id: channel.id, name: channel.name, kind: channel.kind };
      }),
      members: community.memberIds.map((id): wire.Member => {
        const member = this.s.users.get(id)!;
        const call = this.s.calls.get(id);
        const inHere = call && this.s.channels.get(call.channelId)?.communityId === community.id;
        return {
          id: member.id,
          username: member.username,
          avatarVersion: this.d.accounts.avatarVersion(member),
          online: this.s.events.isOnline(member.id),
          ...(inHere ? { call: { channelId: call.channelId, deafened: call.deafened, muted: this.d.calls.callMuted(id, call) } } : {}),
        };
      }),
    };
  }

  private ownedCommunity(userId: string): Community | undefined {
    return [...this.s.communities.values()].find((c) => c.ownerId === userId);
  }

  createCommunity(user: User, name: string) {
    displayName(name, "A community name", NAME_MAX);
    if (this.ownedCommunity(user.id)) throw conflict("You already own a community.");
    const community = this.addCommunity(name, user.id);
    this.addChannel(community, "general", "TEXT");
    this.addChannel(community, "Voice", "VOICE");
    this.s.events.changed([user.id, ...this.d.accounts.adminIds()]);
    return this.communityView(community);
  }

  /** Used by the data-set loader too, without the ownership rules of the request. */
  addCommunity(name: string, ownerId: string, memberIds: string[] = []): Community {
    const community: Community = {
      id: `c${this.s.nextId.community++}`,
      name,
      ownerId,
      channelIds: [],
      memberIds: [ownerId, ...memberIds.filter((id) => id !== ownerId)],
    };
    this.s.communities.set(community.id, community);
    return community;
  }

  addChannel(community: Community, name: string, kind: ChannelKind): Channel {
    const channel: Channel = { id: `ch${this.s.nextId.channel++}`, name, kind, communityId: community.id };
    this.s.channels.set(channel.id, channel);
    community.channelIds.push(channel.id);
    return channel;
  }

  community(id: string | undefined): Community {
    if (id === undefined) throw badRequest("Choose a community first.");
    const community = this.s.communities.get(id);
    if (!community) throw notFound("Community not found.");
    return community;
  }

  channel(id: string): Channel {
    const channel = this.s.channels.get(id);
    if (!channel) throw notFound("Channel not found.");
    return channel;
  }

  createChannel(user: User, communityId: string | undefined, name: string, kind: ChannelKind) {
    const community = this.community(communityId);
    if (community.ownerId !== user.id && !user.admin) {
      throw forbidden("Only the community's owner can add channels.");
    }
    displayName(name, "A channel name", NAME_MAX);
    this.addChannel(community, name, kind);
    this.s.events.changed([...community.memberIds, ...this.d.accounts.adminIds()]);
  }

  communityById(id: string): Community | undefined {
    return this.s.communities.get(id);
  }

  channelById(id: string): Channel | undefined {
    return this.s.channels.get(id);
  }

  findCommunityByName(name: string): Community | undefined {
    return [...this.s.communities.values()].find((c) => c.name === name);
  }

  ownsCommunity(userId: string): boolean {
    return this.ownedCommunity(userId) !== undefined;
  }
}
