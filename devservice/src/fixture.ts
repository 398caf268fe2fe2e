import { readFileSync } from "node:fs";
import { HttpError } from "./errors.ts";
import { checkMessageBody, NAME_MAX, REACTIONS, Store, type ChannelKind, type User } from "./store.ts";

/** A data set loaded at start; see README.md for its shape. */
export interface Fixture {
  accounts?: { username: string; admin?: boolean; disabled?: boolean }[];
  communities?: {
    name: string;
    owner: string;
    members?: string[];
    channels?: { name: string; kind: ChannelKind }[];
  }[];
  relationships?: { from: string; to: string; accepted?: boolean }[];
  posts?: FixturePost[];
}

export interface FixturePost {
  ref?: string;
  community?: string;
  channel?: string;
  dm?: [string, string];
  author: string;
  body?: string;
  invite?: string;
  replyTo?: string;
  createdAt?: string;
  edited?: boolean;
  deleted?: boolean;
  reactions?: Record<string, string[]>;
}

export class FixtureError extends Error {}

type Loose = Record<string, unknown>;

function fail(where: string, message: string): never {
  throw new FixtureError(`${where}: ${message}`);
}

function list(value: unknown, where: string): Loose[] {
  if (value === undefined) return [];
  if (!Array.isArray(value)) fail(where, "must be a list");
  value.forEach((item, i) => {
    if (item === null || typeof item !== "object" || Array.isArray(item)) fail(`${where}[${i}]`, "must be an object");
  });
  return value as Loose[];
}

function str(item: Loose, name: string, where: string, optional = false): string | undefined {
  const value = item[name];
  if (value === undefined && optional) return undefined;
  if (typeof value !== "string") fail(where, `"${name}" must be a text`);
  return value;
}

function bool(item: Loose, name: string, where: string): boolean {
  const value = item[name];
  if (value === undefined) return false;
  if (typeof value !== "boolean") fail(where, `"${name}" must be true or false`);
  return value;
}

/** Runs a store operation and turns its refusal into a fixture error naming the item. */
function attempt<T>(where: string, run: () => T): T {
  try {
    return run();
  } catch (error) {
    if (error instanceof HttpError) fail(where, error.message);
    throw error;
  }
}

export function readFixtureFile(path: string): Fixture {
  let text: string;
  try {
    text = readFileSync(path, "utf8");
  } catch (error) {
    throw new FixtureError(`cannot read ${path}: ${(error as Error).message}`);
  }
  try {
    return JSON.parse(text) as Fixture;
  } catch (error) {
    throw new FixtureError(`${path} is not valid JSON: ${(error as Error).message}`);
  }
}

export function loadFixture(store: Store, data: unknown, now = Date.now()): void {
  if (data === null || typeof data !== "object" || Array.isArray(data)) fail("fixture", "must be a JSON object");
  const root = data as Loose;

  const user = (name: unknown, where: string): User => {
    if (typeof name !== "string") fail(where, "a username must be a text");
    return store.findUserByName(name) ?? fail(where, `unknown account "${name}"`);
  };

  list(root.accounts, "accounts").forEach((item, i) => {
    const where = `accounts[${i}]`;
    if ("password" in item) fail(where, "accounts carry no password; each sets one at its first sign-in");
    const account = attempt(where, () => store.createAccount(str(item, "username", where)!, bool(item, "admin", where)));
    account.disabled = bool(item, "disabled", where);
  });

  list(root.communities, "communities").forEach((item, i) => {
    const where = `communities[${i}]`;
    const name = str(item, "name", where)!;
    if (name.trim() === "" || name.length > NAME_MAX) fail(where, `a community name must be 1 to ${NAME_MAX} characters`);
    if (store.findCommunityByName(name)) fail(where, `community "${name}" is listed twice`);
    const owner = user(item.owner, `${where}.owner`);
    if (store.ownsCommunity(owner.id)) fail(where, `${owner.username} already owns a community`);
    const members = item.members === undefined ? [] : item.members;
    if (!Array.isArray(members)) fail(where, '"members" must be a list of usernames');
    const memberIds = [...new Set(members.map((m, j) => user(m, `${where}.members[${j}]`).id))];
    const community = store.addCommunity(name, owner.id, memberIds);
    list(item.channels, `${where}.channels`).forEach((channel, j) => {
      const at = `${where}.channels[${j}]`;
      const channelName = str(channel, "name", at)!;
      if (channelName.trim() === "" || channelName.length > NAME_MAX) fail(at, `a channel name must be 1 to ${NAME_MAX} characters`);
      const kind = channel.kind ?? "TEXT";
      if (kind !== "TEXT" && kind !== "VOICE") fail(at, '"kind" must be "TEXT" or "VOICE"');
      store.addChannel(community, channelName, kind);
    });
  });

  list(root.relationships, "relationships").forEach((item, i) => {
    const where = `relationships[${i}]`;
    const from = user(item.from, `${where}.from`);
    const to = user(item.to, `${where}.to`);
    if (from.id === to.id) fail(where, "a relationship needs two different accounts");
    if (store.hasRelationship(from.id, to.id)) fail(where, `${from.username} and ${to.username} are listed twice`);
    store.addRelationship(from.id, to.id, item.accepted === undefined ? true : bool(item, "accepted", where));
  });

  const posts = list(root.posts, "posts");
  const refs = new Map<string, number>();
  posts.forEach((item, i) => {
    const where = `posts[${i}]`;
    const author = user(item.author, `${where}.author`);
    let conversation: string;
    if (item.dm !== undefined) {
      if (!Array.isArray(item.dm) || item.dm.length !== 2) fail(where, '"dm" must name two accounts');
      const [a, b] = item.dm.map((name, j) => user(name, `${where}.dm[${j}]`));
      if (author.id !== a.id && author.id !== b.id) fail(where, "the author must be one of the two in the conversation");
      if (!store.areFriends(a.id, b.id)) fail(where, `${a.username} and ${b.username} are not friends`);
      conversation = store.dmConversation(a.id, b.id);
    } else {
      const communityName = str(item, "community", where)!;
      const channelName = str(item, "channel", where)!;
      const community = store.findCommunityByName(communityName) ?? fail(where, `unknown community "${communityName}"`);
      const channel = community.channelIds
        .map((id) => store.channelById(id)!)
        .find((ch) => ch.name === channelName && ch.kind === "TEXT");
      if (!channel) fail(where, `community "${communityName}" has no text channel "${channelName}"`);
      if (!community.memberIds.includes(author.id)) fail(where, `${author.username} is not a member of "${communityName}"`);
      conversation = store.channelConversation(channel.id);
    }

    const extra: Parameters<Store["appendPost"]>[3] = {};
    let body = str(item, "body", where, true) ?? "";
    const inviteName = str(item, "invite", where, true);
    if (inviteName !== undefined) {
      if (item.dm === undefined) fail(where, "an invitation goes in a direct conversation");
      const community = store.findCommunityByName(inviteName) ?? fail(where, `unknown community "${inviteName}"`);
      if (community.ownerId !== author.id) fail(where, `${author.username} does not own "${inviteName}"`);
      extra.inviteCommunityId = community.id;
      if (body === "") body = `Invitation to ${community.name}`;
    } else {
      attempt(where, () => checkMessageBody(body));
    }
    const createdAt = str(item, "createdAt", where, true);
    const created = createdAt === undefined ? new Date(now - (posts.length - i) * 60_000) : new Date(createdAt);
    if (Number.isNaN(created.getTime())) fail(where, '"createdAt" must be an ISO 8601 date-time');
    extra.createdAt = created.toISOString();
    if (bool(item, "edited", where)) extra.editedAt = new Date(created.getTime() + 30_000).toISOString();

    const replyTo = str(item, "replyTo", where, true);
    if (replyTo !== undefined) {
      const quoted = refs.get(replyTo) ?? fail(where, `"replyTo" names no earlier post "${replyTo}"`);
      if (store.postById(quoted)!.conversation !== conversation) fail(where, "a reply must be in the same conversation");
      extra.replyToId = quoted;
    }

    const post = store.appendPost(conversation, author.id, body, extra);
    const ref = str(item, "ref", where, true);
    if (ref !== undefined) {
      if (refs.has(ref)) fail(where, `"ref" "${ref}" is used twice`);
      refs.set(ref, post.id);
    }

    const reactions = item.reactions;
    if (reactions !== undefined) {
      if (reactions === null || typeof reactions !== "object" || Array.isArray(reactions)) fail(where, '"reactions" must map emoji to usernames');
      for (const [emoji, who] of Object.entries(reactions)) {
        if (!(REACTIONS as readonly string[]).includes(emoji)) fail(where, `"${emoji}" is not one of the eight reactions`);
        if (!Array.isArray(who)) fail(where, `the reactions "${emoji}" must list usernames`);
        who.forEach((name, j) => store.setReaction(post.id, emoji, user(name, `${where}.reactions[${emoji}][${j}]`).id));
      }
    }
    if (bool(item, "deleted", where)) {
      post.deletedAt = new Date(created.getTime() + 60_000).toISOString();
      post.body = "";
      post.inviteCommunityId = undefined;
      post.reactions.clear();
    }
  });
}
