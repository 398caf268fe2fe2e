import { ArrowLeft, ArrowRight, Headphones, LockKeyhole, UserRound } from "lucide-react";
import { useState, type FormEvent } from "react";
import { PASSWORD_MAX, PASSWORD_MIN } from "../../contract";
import { errorText } from "../api/request";
import { checkUsername, login, setupAccount, type Session, type UsernameCheck } from "../api/service";
import { Spinner, WindowControls } from "../components";
import { dragRegion } from "../shell";
import { canPersistSession } from "./bridge";
import "./session.css";

export interface SignInFormProps {
  done: (session: Session, remember: boolean) => Promise<void>;
}

type Mode = "username" | "sign-in" | "creation";

const modes: Record<Mode, { step: number; heading: string; explanation: string; button: string; busy: string }> = {
  username: {
    step: 1,
    heading: "Welcome back",
    explanation: "Enter your username to get started.",
    button: "Continue",
    busy: "Checking username…",
  },
  "sign-in": {
    step: 2,
    heading: "Enter your password",
    explanation: "Use the password for your Orvex Hub account.",
    button: "Sign in",
    busy: "Signing in…",
  },
  creation: {
    step: 2,
    heading: "Create your password",
    explanation: "Choose and confirm a password with at least 12 characters.",
    button: "Create password",
    busy: "Signing in…",
  },
};

function modeOf(check: UsernameCheck | null): Mode {
  if (!check) return "username";
  return check.needsPassword === true ? "creation" : "sign-in";
}

// Step 1 asks whether the account still needs a password; step 2 signs in or
// creates it. Values are sent exactly as typed.
export function SignInForm({ done }: SignInFormProps) {
  const [usernameCheck, setUsernameCheck] = useState<UsernameCheck | null>(null);
  const [signInError, setSignInError] = useState("");
  const [signInBusy, setSignInBusy] = useState(false);
  const mode = modeOf(usernameCheck);
  const texts = modes[mode];

  const submitSignIn = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const fields = new FormData(event.currentTarget);
    const field = (name: string) => {
      const value = fields.get(name);
      return typeof value === "string" ? value : "";
    };
    setSignInError("");
    setSignInBusy(true);
    try {
      if (!usernameCheck) {
        setUsernameCheck(await checkUsername(field("username")));
      } else {
        const password = field("password");
        const confirmation = field("confirmation");
        const creating = mode === "creation";
        if (creating && password !== confirmation) throw new Error("Passwords do not match.");
        const remember = canPersistSession && fields.get("remember") !== null;
        const session = creating
          ? await setupAccount(usernameCheck.username, password, remember, confirmation)
          : await login(usernameCheck.username, password, remember);
        await done(session, remember);
      }
    } catch (failure) {
      setSignInError(errorText(failure));
    } finally {
      setSignInBusy(false);
    }
  };

  const changeUsername = () => {
    setUsernameCheck(null);
    setSignInError("");
  };

  // A fresh form element for every step: empty fields, focus in the first one,
  // and the entrance animation again. The prefix keeps an account literally
  // named "username" apart from step 1.
  const formKey = usernameCheck ? `account:${usernameCheck.username}` : "username";

  return (
    <main className="entry">
      <div className="entry-chrome" {...dragRegion}>
        <WindowControls />
      </div>
      <section className="entry-art" aria-label="Orvex Hub">
        <div className="entry-mark">
          <Headphones size={30} strokeWidth={1.6} />
        </div>
        <div className="entry-orbit" aria-hidden="true">
          <span />
          <span />
          <span />
        </div>
        <div className="entry-copy">
          <small className="eyebrow">Orvex HUB / 2.0</small>
          <h1>
            Good to
            <br />
            have you here.
          </h1>
          <p>Keep up with friends and pick up the conversation in your communities.</p>
        </div>
      </section>
      <section className="entry-pane">
        <form key={formKey} className="auth" aria-busy={signInBusy} onSubmit={submitSignIn}>
          <div className="auth-step">
            <span className="eyebrow">SIGN IN</span>
            <span>{`Step ${texts.step} of 2`}</span>
          </div>
          <div className="auth-title">
            <h2>{texts.heading}</h2>
            <p>{texts.explanation}</p>
          </div>
          {usernameCheck === null ? (
            <label>
              Username
              <span className="input-icon">
                <UserRound size={17} />
                <input name="username" type="text" autoComplete="username" required placeholder="Your username" autoFocus />
              </span>
            </label>
          ) : (
            <>
              <div className="signin-account">
                <strong>
                  <UserRound size={15} />
                  {usernameCheck.username}
                </strong>
                <button
                  type="button"
                  className="icon"
                  aria-label="Change username"
                  title="Change username"
                  disabled={signInBusy}
                  onClick={changeUsername}
                >
                  <ArrowLeft size={17} />
                </button>
              </div>
              <label>
                Password
                <span className="input-icon">
                  <LockKeyhole size={16} />
                  <input
                    name="password"
                    type="password"
                    autoComplete={mode === "creation" ? "new-password" : "current-password"}
                    required
                    minLength={mode === "creation" ? PASSWORD_MIN : 1}
                    maxLength={PASSWORD_MAX}
                    autoFocus
                  />
                </span>
              </label>
              {mode === "creation" && (
                <label>
                  Confirm password
                  <input name="confirmation" type="password" autoComplete="new-password" required minLength={PASSWORD_MIN} maxLength={PASSWORD_MAX} />
                </label>
              )}
              {canPersistSession && (
                <label className="remember-session">
                  <input name="remember" type="checkbox" defaultChecked />
                  Stay signed in on this device
                </label>
              )}
            </>
          )}
          {signInError && (
            <p className="error" role="alert">
              {signInError}
            </p>
          )}
          <button type="submit" className="primary" disabled={signInBusy}>
            {signInBusy ? (
              <>
                <Spinner />
                {texts.busy}
              </>
            ) : (
              <>
                {texts.button}
                <ArrowRight size={17} />
              </>
            )}
          </button>
        </form>
      </section>
    </main>
  );
}
