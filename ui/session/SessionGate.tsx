import { Headphones } from "lucide-react";
import { useCallback, useLayoutEffect, useState } from "react";
import { errorText } from "../api/request";
import { getSession, logout, type Session, type SessionUser } from "../api/service";
import { AvatarCache, Spinner, WindowControls } from "../components";
import { dragRegion } from "../shell";
import { canPersistSession, clearSavedToken, loadSavedToken, saveToken } from "./bridge";
import { Workspace } from "../workspace";
import { SignInForm } from "./SignInForm";
import { isUnauthorized, SessionProvider } from "./SessionScope";
import { startSoon } from "./startSoon";

// The open session with the two operations that belong to it alone.
interface OpenSession {
  session: Session;
  signedOut: (serverLogout?: boolean) => void;
  onProfile: (user: SessionUser) => void;
}

export function SessionGate() {
  const [open, setOpen] = useState<OpenSession | null>(null);
  const [notice, setNotice] = useState("");
  const [checking, setChecking] = useState(canPersistSession);
  const [restoreError, setRestoreError] = useState("");
  const [restoreAttempt, setRestoreAttempt] = useState(0);

  const signOut = useCallback((session: Session | null, serverLogout: boolean) => {
    // Only an explicit true asks the service; a stray event argument does not.
    if (serverLogout === true && session) logout(session.token).catch(() => {});
    setOpen(null);
    setChecking(true);
    clearSavedToken()
      .catch((failure: unknown) => setRestoreError(errorText(failure)))
      .finally(() => setChecking(false));
  }, []);

  const openWith = useCallback(
    (session: Session) => {
      // A session leaves only through its own sign-out, so once that has run, a late
      // 401 of its requests must not end the sign-in form or the next session.
      let ended = false;
      setOpen({
        session,
        signedOut: (serverLogout = false) => {
          if (ended) return;
          ended = true;
          signOut(session, serverLogout);
        },
        // A photo change only touches the session it was made in.
        onProfile: (user) =>
          setOpen((current) =>
            current && current.session.token === session.token
              ? { ...current, session: { ...current.session, user } }
              : current,
          ),
      });
    },
    [signOut],
  );

  // As the start-up gate's check: the keyring is asked while the card's frame is drawn,
  // once per run also when StrictMode sets the effect up twice.
  useLayoutEffect(() => {
    if (!canPersistSession) return;
    return startSoon(() => {
      let live = true;
      const restoreSession = async () => {
        try {
          const token = await loadSavedToken();
          if (live && typeof token === "string" && token !== "") {
            const answer = await getSession(token);
            if (live) openWith({ token, user: answer.user });
          }
        } catch (failure) {
          if (!live) return;
          // The restore's own rule: the refused token is removed, and no sign-out runs.
          if (isUnauthorized(failure)) {
            try {
              await clearSavedToken();
            } catch (clearFailure) {
              if (live) setRestoreError(errorText(clearFailure));
            }
          } else {
            setRestoreError(errorText(failure));
          }
        }
        if (live) setChecking(false);
      };
      void restoreSession();
      return () => {
        live = false;
      };
    });
  }, [restoreAttempt, openWith]);

  const completeSignIn = useCallback(
    async (next: Session, remember: boolean) => {
      setNotice("");
      let firstNotice = "";
      if (remember) {
        try {
          await saveToken(next.token);
        } catch (failure) {
          firstNotice = errorText(failure) + " You’re signed in for this window.";
        }
      }
      setNotice(firstNotice);
      openWith(next);
    },
    [openWith],
  );

  if (checking || restoreError) {
    return (
      <main className="session-entry">
        <div className="entry-chrome" {...dragRegion}>
          <WindowControls />
        </div>
        <section className="card session-card" role={checking ? "status" : undefined}>
          <span className="feature-icon">
            <Headphones size={26} />
          </span>
          {checking ? (
            <>
              <h2>Checking your session</h2>
              <p>
                <Spinner /> Connecting to Orvex Hub…
              </p>
            </>
          ) : (
            <>
              <h2>Couldn’t restore sign-in</h2>
              <p role="alert">{restoreError}</p>
              <div className="session-actions">
                <button
                  type="button"
                  className="primary"
                  onClick={() => {
                    setRestoreError("");
                    setChecking(true);
                    setRestoreAttempt((attempt) => attempt + 1);
                  }}
                >
                  Try again
                </button>
                <button
                  type="button"
                  className="button"
                  onClick={() => {
                    setRestoreError("");
                    signOut(null, false);
                  }}
                >
                  Use another account
                </button>
              </div>
            </>
          )}
        </section>
      </main>
    );
  }

  if (open) {
    return (
      <AvatarCache token={open.session.token}>
        <SessionProvider session={open.session} signedOut={open.signedOut} notice={notice} onProfile={open.onProfile}>
          <Workspace />
        </SessionProvider>
      </AvatarCache>
    );
  }

  return <SignInForm done={completeSignIn} />;
}
