import { Headphones } from "lucide-react";
import { useLayoutEffect, useState } from "react";
import { Spinner, WindowControls } from "../components";
import { createChannel, dragRegion, inDesktopShell, invokeCommand } from "../shell";
import { SessionGate } from "./SessionGate";
import { startSoon } from "./startSoon";
import "./session.css";

// Inside the shell the native side first looks for a newer release; the session
// screens follow unless an installer was started.
export function StartupGate() {
  const [statusText, setStatusText] = useState(inDesktopShell ? "Checking for updates…" : "");

  // Asked before the card's first frame is drawn, not after: the native answer is on its way
  // while the frame is drawn. Once per mount, also when StrictMode sets the effect up twice:
  // a second check would download the installer again.
  useLayoutEffect(() => {
    if (!inDesktopShell) return;
    return startSoon(() => {
      const status = createChannel<unknown>((message) => setStatusText(String(message)));
      const stopListening = () => {
        status.onmessage = () => {};
      };
      // Once the session screens show, a late status text must not bring the card back.
      const stepAside = () => {
        stopListening();
        status.drop();
        setStatusText("");
      };
      invokeCommand("apply_startup_update", { status }).then(
        (installing) => {
          // An installer is running and the program is about to exit: the card stays.
          if (!installing) stepAside();
        },
        (failure: unknown) => {
          console.warn("Automatic update failed", failure);
          stepAside();
        },
      );
      return stopListening;
    });
  }, []);

  if (!statusText) return <SessionGate />;

  return (
    <main className="session-entry">
      <div className="entry-chrome" {...dragRegion}>
        <WindowControls />
      </div>
      <section className="card session-card" role="status">
        <span className="feature-icon">
          <Headphones size={26} />
        </span>
        <h2>Orvex Hub 2.0</h2>
        <p>
          <Spinner /> {statusText}
        </p>
      </section>
    </main>
  );
}
