import { SignInLimiter } from "../auth.ts";
import type { Accounts } from "./accounts.ts";
import type { Administration } from "./admin.ts";
import type { Calls } from "./calls.ts";
import type { Friends } from "./friends.ts";
import type { Messages } from "./messages.ts";
import {
  NO_EVENTS,
  NO_MEDIA,
  type CallState,
  type Channel,
  type Community,
  type MediaRooms,
  type Post,
  type Relationship,
  type Session,
  type StoreEvents,
  type User,
} from "./records.ts";
import type { Workspace } from "./workspace.ts";

/** Every record of the store, shared by its domains; each domain keeps to the rules of its own. */
export class StoreState {
  events: StoreEvents = NO_EVENTS;
  media: MediaRooms = NO_MEDIA;
  readonly limiter = new SignInLimiter();

  readonly users = new Map<string, User>();
  readonly usersByKey = new Map<string, User>();
  readonly sessions = new Map<string, Session>();
  readonly sessionsByMediaId = new Map<string, Session>();
  readonly communities = new Map<string, Community>();
  readonly channels = new Map<string, Channel>();
  readonly relationships = new Map<string, Relationship>();
  readonly conversations = new Map<string, Post[]>();
  readonly posts = new Map<number, Post>();
  readonly calls = new Map<string, CallState>();
  /** community id → removed person → the first post id that an invitation may have after the removal. */
  readonly removals = new Map<string, Map<string, number>>();
  readonly nextId = { user: 1, community: 1, channel: 1, relationship: 1, post: 1 };

  constructor(readonly now: () => Date) {}
}

/** The domains of the store, which call on one another. */
export interface Domains {
  accounts: Accounts;
  workspace: Workspace;
  friends: Friends;
  messages: Messages;
  calls: Calls;
  admin: Administration;
}
