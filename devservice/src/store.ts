import { Accounts } from "./store/accounts.ts";
import { Administration } from "./store/admin.ts";
import { Calls } from "./store/calls.ts";
import { Friends } from "./store/friends.ts";
import { Messages } from "./store/messages.ts";
import type { MediaRooms, StoreEvents } from "./store/records.ts";
import { StoreState, type Domains } from "./store/state.ts";
import { Workspace } from "./store/workspace.ts";

export * from "./store/records.ts";

/**
 * The service's whole in-memory domain. Its records live in one `StoreState`; the rules live in
 * one class per domain under store/, and this class answers for all of them.
 */
export class Store {
  private readonly s: StoreState;
  private readonly d: Domains;

  constructor(now: () => Date = () => new Date()) {
    this.s = new StoreState(now);
    const d = {} as Domains;
    d.accounts = new Accounts(this.s, d);
    d.workspace = new Workspace(this.s, d);
    d.friends = new Friends(this.s, d);
    d.messages = new Messages(this.s, d);
    d.calls = new Calls(this.s, d);
    d.admin = new Administration(this.s, d);
    this.d = d;
    this.createAccount("admin", true);
  }

  get events(): StoreEvents {
    return this.s.events;
  }

  set events(events: StoreEvents) {
    this.s.events = events;
  }

  get media(): MediaRooms {
    return this.s.media;
  }

  set media(media: MediaRooms) {
    this.s.media = media;
  }

  get limiter() {
    return this.s.limiter;
  }

  // ---- accounts, sessions and profile photos

  createAccount(...args: Parameters<Accounts["createAccount"]>): ReturnType<Accounts["createAccount"]> {
    return this.d.accounts.createAccount(...args);
  }

  findUserByName(...args: Parameters<Accounts["findUserByName"]>): ReturnType<Accounts["findUserByName"]> {
    return this.d.accounts.findUserByName(...args);
  }

  userById(...args: Parameters<Accounts["userById"]>): ReturnType<Accounts["userById"]> {
    return this.d.accounts.userById(...args);
  }

  checkSignInName(...args: Parameters<Accounts["checkSignInName"]>): ReturnType<Accounts["checkSignInName"]> {
    return this.d.accounts.checkSignInName(...args);
  }

  setup(...args: Parameters<Accounts["setup"]>): ReturnType<Accounts["setup"]> {
    return this.d.accounts.setup(...args);
  }

  login(...args: Parameters<Accounts["login"]>): ReturnType<Accounts["login"]> {
    return this.d.accounts.login(...args);
  }

  authenticate(...args: Parameters<Accounts["authenticate"]>): ReturnType<Accounts["authenticate"]> {
    return this.d.accounts.authenticate(...args);
  }

  sessionOwner(...args: Parameters<Accounts["sessionOwner"]>): ReturnType<Accounts["sessionOwner"]> {
    return this.d.accounts.sessionOwner(...args);
  }

  logout(...args: Parameters<Accounts["logout"]>): ReturnType<Accounts["logout"]> {
    return this.d.accounts.logout(...args);
  }

  mediaIdOf(...args: Parameters<Accounts["mediaIdOf"]>): ReturnType<Accounts["mediaIdOf"]> {
    return this.d.accounts.mediaIdOf(...args);
  }

  mediaSessionAlive(...args: Parameters<Accounts["mediaSessionAlive"]>): ReturnType<Accounts["mediaSessionAlive"]> {
    return this.d.accounts.mediaSessionAlive(...args);
  }

  sessionUser(...args: Parameters<Accounts["sessionUser"]>): ReturnType<Accounts["sessionUser"]> {
    return this.d.accounts.sessionUser(...args);
  }

  setAvatar(...args: Parameters<Accounts["setAvatar"]>): ReturnType<Accounts["setAvatar"]> {
    return this.d.accounts.setAvatar(...args);
  }

  avatar(...args: Parameters<Accounts["avatar"]>): ReturnType<Accounts["avatar"]> {
    return this.d.accounts.avatar(...args);
  }

  // ---- communities, their channels and the workspace state a person sees

  state(...args: Parameters<Workspace["state"]>): ReturnType<Workspace["state"]> {
    return this.d.workspace.state(...args);
  }

  createCommunity(...args: Parameters<Workspace["createCommunity"]>): ReturnType<Workspace["createCommunity"]> {
    return this.d.workspace.createCommunity(...args);
  }

  addCommunity(...args: Parameters<Workspace["addCommunity"]>): ReturnType<Workspace["addCommunity"]> {
    return this.d.workspace.addCommunity(...args);
  }

  addChannel(...args: Parameters<Workspace["addChannel"]>): ReturnType<Workspace["addChannel"]> {
    return this.d.workspace.addChannel(...args);
  }

  createChannel(...args: Parameters<Workspace["createChannel"]>): ReturnType<Workspace["createChannel"]> {
    return this.d.workspace.createChannel(...args);
  }

  communityById(...args: Parameters<Workspace["communityById"]>): ReturnType<Workspace["communityById"]> {
    return this.d.workspace.communityById(...args);
  }

  channelById(...args: Parameters<Workspace["channelById"]>): ReturnType<Workspace["channelById"]> {
    return this.d.workspace.channelById(...args);
  }

  findCommunityByName(...args: Parameters<Workspace["findCommunityByName"]>): ReturnType<Workspace["findCommunityByName"]> {
    return this.d.workspace.findCommunityByName(...args);
  }

  ownsCommunity(...args: Parameters<Workspace["ownsCommunity"]>): ReturnType<Workspace["ownsCommunity"]> {
    return this.d.workspace.ownsCommunity(...args);
  }

  // ---- friend requests, who sees whom, and invitations

  relatedTo(...args: Parameters<Friends["relatedTo"]>): ReturnType<Friends["relatedTo"]> {
    return this.d.friends.relatedTo(...args);
  }

  addRelationship(...args: Parameters<Friends["addRelationship"]>): ReturnType<Friends["addRelationship"]> {
    return this.d.friends.addRelationship(...args);
  }

  requestFriend(...args: Parameters<Friends["requestFriend"]>): ReturnType<Friends["requestFriend"]> {
    return this.d.friends.requestFriend(...args);
  }

  respondFriend(...args: Parameters<Friends["respondFriend"]>): ReturnType<Friends["respondFriend"]> {
    return this.d.friends.respondFriend(...args);
  }

  areFriends(...args: Parameters<Friends["areFriends"]>): ReturnType<Friends["areFriends"]> {
    return this.d.friends.areFriends(...args);
  }

  invite(...args: Parameters<Friends["invite"]>): ReturnType<Friends["invite"]> {
    return this.d.friends.invite(...args);
  }

  acceptInvite(...args: Parameters<Friends["acceptInvite"]>): ReturnType<Friends["acceptInvite"]> {
    return this.d.friends.acceptInvite(...args);
  }

  hasRelationship(...args: Parameters<Friends["hasRelationship"]>): ReturnType<Friends["hasRelationship"]> {
    return this.d.friends.hasRelationship(...args);
  }

  // ---- conversations and their posts, edits, deletions and reactions

  messages(...args: Parameters<Messages["messages"]>): ReturnType<Messages["messages"]> {
    return this.d.messages.messages(...args);
  }

  appendPost(...args: Parameters<Messages["appendPost"]>): ReturnType<Messages["appendPost"]> {
    return this.d.messages.appendPost(...args);
  }

  postMessage(...args: Parameters<Messages["postMessage"]>): ReturnType<Messages["postMessage"]> {
    return this.d.messages.postMessage(...args);
  }

  editMessage(...args: Parameters<Messages["editMessage"]>): ReturnType<Messages["editMessage"]> {
    return this.d.messages.editMessage(...args);
  }

  deleteMessage(...args: Parameters<Messages["deleteMessage"]>): ReturnType<Messages["deleteMessage"]> {
    return this.d.messages.deleteMessage(...args);
  }

  react(...args: Parameters<Messages["react"]>): ReturnType<Messages["react"]> {
    return this.d.messages.react(...args);
  }

  setReaction(...args: Parameters<Messages["setReaction"]>): ReturnType<Messages["setReaction"]> {
    return this.d.messages.setReaction(...args);
  }

  channelConversation(...args: Parameters<Messages["channelConversation"]>): ReturnType<Messages["channelConversation"]> {
    return this.d.messages.channelConversation(...args);
  }

  dmConversation(...args: Parameters<Messages["dmConversation"]>): ReturnType<Messages["dmConversation"]> {
    return this.d.messages.dmConversation(...args);
  }

  postById(...args: Parameters<Messages["postById"]>): ReturnType<Messages["postById"]> {
    return this.d.messages.postById(...args);
  }

  // ---- each person's call as the service reports it, and the voice channels' access rule

  voiceChannel(...args: Parameters<Calls["voiceChannel"]>): ReturnType<Calls["voiceChannel"]> {
    return this.d.calls.voiceChannel(...args);
  }

  syncVoice(...args: Parameters<Calls["syncVoice"]>): ReturnType<Calls["syncVoice"]> {
    return this.d.calls.syncVoice(...args);
  }

  leaveVoice(...args: Parameters<Calls["leaveVoice"]>): ReturnType<Calls["leaveVoice"]> {
    return this.d.calls.leaveVoice(...args);
  }

  mediaChanged(...args: Parameters<Calls["mediaChanged"]>): ReturnType<Calls["mediaChanged"]> {
    return this.d.calls.mediaChanged(...args);
  }

  // ---- what only administrators do

  adminState(...args: Parameters<Administration["adminState"]>): ReturnType<Administration["adminState"]> {
    return this.d.admin.adminState(...args);
  }

  adminCreateAccount(...args: Parameters<Administration["adminCreateAccount"]>): ReturnType<Administration["adminCreateAccount"]> {
    return this.d.admin.adminCreateAccount(...args);
  }

  adminManageAccount(...args: Parameters<Administration["adminManageAccount"]>): ReturnType<Administration["adminManageAccount"]> {
    return this.d.admin.adminManageAccount(...args);
  }

  adminRenameCommunity(...args: Parameters<Administration["adminRenameCommunity"]>): ReturnType<Administration["adminRenameCommunity"]> {
    return this.d.admin.adminRenameCommunity(...args);
  }

  adminDeleteCommunity(...args: Parameters<Administration["adminDeleteCommunity"]>): ReturnType<Administration["adminDeleteCommunity"]> {
    return this.d.admin.adminDeleteCommunity(...args);
  }

  adminRemoveMember(...args: Parameters<Administration["adminRemoveMember"]>): ReturnType<Administration["adminRemoveMember"]> {
    return this.d.admin.adminRemoveMember(...args);
  }

  adminRenameChannel(...args: Parameters<Administration["adminRenameChannel"]>): ReturnType<Administration["adminRenameChannel"]> {
    return this.d.admin.adminRenameChannel(...args);
  }

  adminDeleteChannel(...args: Parameters<Administration["adminDeleteChannel"]>): ReturnType<Administration["adminDeleteChannel"]> {
    return this.d.admin.adminDeleteChannel(...args);
  }
}
