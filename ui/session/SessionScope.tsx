import {
  createContext,
  useCallback,
  useContext,
  useMemo,
  useState,
  type Dispatch,
  type ReactNode,
  type SetStateAction,
} from "react";
import { ApiError, errorText } from "../api/request";
import type { Session, SessionToken, SessionUser } from "../api/service";

/**
 * What a status 401 of one request means for the session:
 * - "sign-out": a local sign-out, also when the answer comes after the asking screen
 *   has gone (the workspace's actions, the settings page);
 * - `signOutWhile`: a local sign-out only while the predicate holds, so an answer that
 *   was overtaken, or came after its screen went, changes nothing (the workspace and
 *   message loads, the administration console).
 */
export type UnauthorizedRule = "sign-out" | { signOutWhile: () => boolean };

/** The service requests of one signed-in session. */
export interface SessionClient {
  readonly token: SessionToken;
  /**
   * Sends one request with the session's token. A status 401 is handled as `rule`
   * says; the promise rejects with the failure either way, so the caller's own
   * cleanup runs, and `isUnauthorized` tells the caller not to show it.
   */
  send<T>(request: (token: SessionToken) => Promise<T>, rule: UnauthorizedRule): Promise<T>;
}

/** A failure that means the token is no longer accepted. */
export function isUnauthorized(failure: unknown): failure is ApiError {
  return failure instanceof ApiError && failure.status === 401;
}

/** `signOutLocally` is the gate's sign-out without the service logout. */
export function createSessionClient(token: SessionToken, signOutLocally: () => void): SessionClient {
  return {
    token,
    async send(request, rule) {
      try {
        return await request(token);
      } catch (failure) {
        if (isUnauthorized(failure) && (rule === "sign-out" || rule.signOutWhile())) signOutLocally();
        throw failure;
      }
    },
  };
}

/** What every signed-in screen shares: the session, its requests, its notice and its sign-out. */
export interface SessionScope {
  session: Session;
  client: SessionClient;
  /** With true it also logs out on the service; without an argument it only signs out here. */
  signedOut: (serverLogout?: boolean) => void;
  /** Replaces the session's user after a photo change. */
  onProfile: (user: SessionUser) => void;
  /** The one notice of the signed-in screen; the empty text shows none. */
  notice: string;
  setNotice: Dispatch<SetStateAction<string>>;
  /** Runs a person's action: empties the notice, signs out on 401, shows any other failure; never rejects. */
  runAction: (action: () => Promise<unknown>) => Promise<boolean>;
}

const SessionContext = createContext<SessionScope | null>(null);

export interface SessionProviderProps {
  session: Session;
  signedOut: (serverLogout?: boolean) => void;
  /** The first notice; later changes are not followed. */
  notice: string;
  onProfile: (user: SessionUser) => void;
  children?: ReactNode;
}

/** Lives exactly as long as one session's signed-in screen. */
export function SessionProvider({ session, signedOut, notice: firstNotice, onProfile, children }: SessionProviderProps) {
  const [notice, setNotice] = useState(firstNotice);
  const token = session.token;
  const client = useMemo(() => createSessionClient(token, () => signedOut()), [token, signedOut]);

  const runAction = useCallback(
    async (action: () => Promise<unknown>): Promise<boolean> => {
      setNotice("");
      try {
        await client.send(action, "sign-out");
        return true;
      } catch (failure) {
        if (!isUnauthorized(failure)) setNotice(errorText(failure));
        return false;
      }
    },
    [client],
  );

  const scope = useMemo<SessionScope>(
    () => ({ session, client, signedOut, onProfile, notice, setNotice, runAction }),
    [session, client, signedOut, onProfile, notice, runAction],
  );
  return <SessionContext.Provider value={scope}>{children}</SessionContext.Provider>;
}

export function useSession(): SessionScope {
  const scope = useContext(SessionContext);
  if (!scope) throw new Error("useSession is used outside a signed-in session.");
  return scope;
}
