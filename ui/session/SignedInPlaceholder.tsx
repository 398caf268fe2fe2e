import { LogOut } from "lucide-react";
import { Avatar, WindowControls } from "../components";
import { dragRegion } from "../shell";
import type { SignedInProps } from "./SessionGate";

// Stands where the workspace goes: the signed-in person and "Sign out".
export function SignedInPlaceholder({ session, signedOut, notice }: SignedInProps) {
  return (
    <main className="session-entry">
      <div className="entry-chrome" {...dragRegion}>
        <WindowControls />
      </div>
      <section className="card session-card" aria-label="Signed in">
        <Avatar profile={session.user} />
        <h2>{session.user.username}</h2>
        {notice && <p role="alert">{notice}</p>}
        <button type="button" className="button" onClick={() => signedOut(true)}>
          <LogOut size={16} />
          Sign out
        </button>
      </section>
    </main>
  );
}
