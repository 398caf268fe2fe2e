import type { ReactElement, ReactNode } from "react";
import type { SessionUser } from "../api/service";
import { SessionProvider } from "../session/SessionScope";

export interface TestSession {
  token?: string;
  user: SessionUser;
  signedOut?: (serverLogout?: boolean) => void;
  notice?: string;
  onProfile?: (user: SessionUser) => void;
}

/** `children` inside the scope of a signed-in session, as the session gate mounts it. */
export function inSession(children: ReactNode, { token = "secret-token", user, signedOut, notice = "", onProfile }: TestSession): ReactElement {
  return (
    <SessionProvider session={{ token, user }} signedOut={signedOut ?? (() => {})} notice={notice} onProfile={onProfile ?? (() => {})}>
      {children}
    </SessionProvider>
  );
}
