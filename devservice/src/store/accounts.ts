import { randomBytes } from "node:crypto";
import { hashPassword, newToken, tokenDigest, verifyPassword } from "../auth.ts";
import { badRequest, conflict, forbidden, HttpError, notFound, unauthorized } from "../errors.ts";
import { checkLength } from "../input.ts";
import { checkAvatar } from "../png.ts";
import { checkUsername, FAILED_SIGN_IN, PASSWORD_MAX, PASSWORD_MIN, UNKNOWN_ACCOUNT, USERNAME_MAX, USERNAME_MIN, usernameKey, type User } from "./records.ts";
import type { Domains, StoreState } from "./state.ts";
import type * as wire from "../../../contract/index.ts";

/** Accounts, sessions and profile photos. */
export class Accounts {
  constructor(
    private readonly s: StoreState,
    private readonly d: Domains,
  ) {}

  createAccount(username: string, admin = false): User {
    checkUsername(username);
    const key = usernameKey(username);
    if (this.s.usersByKey.has(key)) throw conflict("That username is already taken.");
    const user: User = {
      id: `u${this.s.nextId.user++}`,
      username,
      key,
      admin,
      disabled: false,
      password: null,
      avatar: null,
      avatarCounter: 0,
    };
    this.s.users.set(user.id, user);
    this.s.usersByKey.set(key, user);
    return user;
  }

  findUserByName(username: string): User | undefined {
    return this.s.usersByKey.get(usernameKey(username));
  }

  userById(id: string): User | undefined {
    return this.s.users.get(id);
  }

  private signInTarget(username: string): User {
    const user = this.findUserByName(username);
    if (!user) throw notFound(UNKNOWN_ACCOUNT);
    if (user.disabled) throw forbidden("This account is disabled.");
    return user;
  }

  checkSignInName(username: string): wire.UsernameCheck {
    const user = this.signInTarget(username);
    return { username: user.username, needsPassword: user.password === null };
  }

  async setup(username: string, password: string, confirmation: string, remember: boolean) {
    const user = this.signInTarget(username);
    if (user.password) throw conflict("This account already has a password. Sign in instead.");
    checkLength(password, PASSWORD_MIN, PASSWORD_MAX, `Passwords must be ${PASSWORD_MIN} to ${PASSWORD_MAX} characters.`);
    if (password !== confirmation) throw badRequest("Passwords do not match.");
    const hash = await hashPassword(password);
    // Another setup, a disable or a reset may have happened while hashing.
    if (user.password) throw conflict("This account already has a password. Sign in instead.");
    if (user.disabled || this.s.users.get(user.id) !== user) throw forbidden("This account is disabled.");
    user.password = hash;
    this.s.events.changed(this.adminIds());
    return this.openSession(user, remember);
  }

  async login(username: string, password: string, remember: boolean) {
    checkLength(password, 1, PASSWORD_MAX, `Passwords must be 1 to ${PASSWORD_MAX} characters.`);
    // No account has such a name, and the limiter must not keep it.
    checkLength(username, USERNAME_MIN, USERNAME_MAX, `Usernames must be ${USERNAME_MIN} to ${USERNAME_MAX} characters.`);
    const key = usernameKey(username);
    const wait = this.s.limiter.retryAfter(key);
    if (wait > 0) {
      const minutes = Math.ceil(wait / 60000);
      throw new HttpError(429, `Too many failed sign-in attempts. Try again in ${minutes} minute${minutes === 1 ? "" : "s"}.`);
    }
    const user = this.s.usersByKey.get(key);
    if (user?.disabled) throw forbidden("This account is disabled.");
    if (user && !user.password) throw badRequest("This account has no password yet. Create one first.");
    const stored = user?.password;
    // Counted on arrival: guesses sent at once must not all be checked before the lock.
    this.s.limiter.fail(key, user !== undefined);
    if (!user || !stored) throw unauthorized(FAILED_SIGN_IN);
    let matches: boolean;
    try {
      matches = await verifyPassword(password, stored);
    } catch (error) {
      this.s.limiter.undo(key);
      throw error;
    }
    if (!matches || user.disabled || user.password !== stored) throw unauthorized(FAILED_SIGN_IN);
    this.s.limiter.succeed(key);
    return this.openSession(user, remember);
  }

  private openSession(user: User, remember: boolean): wire.Session {
    const token = newToken();
    const digest = tokenDigest(token);
    const session = { digest, userId: user.id, remember, mediaId: randomBytes(16).toString("base64url") };
    this.s.sessions.set(digest, session);
    this.s.sessionsByMediaId.set(session.mediaId, session);
    return { token, user: this.sessionUser(user) };
  }

  /** The signed-in person for a bearer token, or a 401. */
  authenticate(token: string | undefined): User {
    if (!token) throw unauthorized("Sign in to continue.");
    const user = this.sessionOwner(token);
    if (!user) throw unauthorized("Your session has ended. Sign in again.");
    return user;
  }

  sessionOwner(token: string): User | undefined {
    const session = this.s.sessions.get(tokenDigest(token));
    const user = session && this.s.users.get(session.userId);
    return user && !user.disabled ? user : undefined;
  }

  logout(token: string): void {
    const digest = tokenDigest(token);
    const session = this.s.sessions.get(digest);
    if (!session) return;
    this.s.sessions.delete(digest);
    this.s.sessionsByMediaId.delete(session.mediaId);
    this.s.events.sessionsEnded([digest]);
    this.s.media.endSessions([session.mediaId]);
    if (![...this.s.sessions.values()].some((s) => s.userId === session.userId)) {
      // Nobody is left to report on this person's call.
      this.d.calls.dropCall(session.userId);
    }
  }

  endSessionsOf(userId: string): void {
    const ended = [...this.s.sessions.values()].filter((s) => s.userId === userId);
    for (const session of ended) {
      this.s.sessions.delete(session.digest);
      this.s.sessionsByMediaId.delete(session.mediaId);
    }
    if (ended.length) {
      this.s.events.sessionsEnded(ended.map((s) => s.digest));
      this.s.media.endSessions(ended.map((s) => s.mediaId));
    }
    this.d.calls.dropCall(userId);
  }

  /** The media id that this token's session puts in its voice tokens. */
  mediaIdOf(token: string): string | undefined {
    return this.s.sessions.get(tokenDigest(token))?.mediaId;
  }

  /** Whether the session a voice token names still exists and belongs to this person. */
  mediaSessionAlive(mediaId: string, userId: string): boolean {
    return this.s.sessionsByMediaId.get(mediaId)?.userId === userId;
  }

  sessionUser(user: User): wire.SessionUser {
    return { id: user.id, username: user.username, admin: user.admin, avatarVersion: this.avatarVersion(user) };
  }

  avatarVersion(user: User): number {
    return user.avatar ? user.avatarCounter : 0;
  }

  adminIds(): string[] {
    return [...this.s.users.values()].filter((u) => u.admin).map((u) => u.id);
  }

  setAvatar(user: User, image: string | null): wire.UserAnswer {
    user.avatar = image === null ? null : checkAvatar(image);
    user.avatarCounter += 1;
    this.s.events.changed(this.d.friends.relatedTo(user.id));
    return { user: this.sessionUser(user) };
  }

  avatar(userId: string, version: string): wire.AvatarImage {
    const user = this.s.users.get(userId);
    if (!user || !user.avatar || String(user.avatarCounter) !== version) throw notFound("Profile photo not found.");
    return { image: user.avatar };
  }
}
