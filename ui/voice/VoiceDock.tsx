import { useLayoutEffect, useRef, useState, type ReactNode, type SyntheticEvent } from "react";
import { useDelayedPresence } from "./delayedPresence";
import { prefersReducedMotion } from "./motion";
import "./voice.css";

export const DOCK_LINGER_MS = 450;
export const DOCK_CLOSE_MS = 440;

function focusExpandButton(dialog: HTMLDialogElement) {
  dialog.querySelector<HTMLElement>(".voice-expand")?.focus({ preventScroll: true });
}

/**
 * The call surface: a see-through layer over the window that shows the tray
 * under the top bar, and grows into a modal call view when expanded.
 */
export function VoiceDock({
  expanded,
  collapse,
  children,
}: {
  expanded: boolean;
  collapse: () => void;
  children?: ReactNode;
}) {
  const { open, mounted, content } = useDelayedPresence(children, DOCK_LINGER_MS);
  const isExpanded = open && expanded;
  const dialogRef = useRef<HTMLDialogElement>(null);
  // Set for the first style pass of a newly shown dock, which then animates in
  // from the closed look (the engine has no starting-style rule).
  const [starting, setStarting] = useState(true);
  // A dock that went away starts from the closed look when it comes back.
  if (!mounted && !starting) setStarting(true);

  useLayoutEffect(() => {
    if (!mounted) return;
    const dialog = dialogRef.current;
    if (!starting || !dialog) return;
    // Reading the layout makes the engine take the starting look before it changes.
    void dialog.getBoundingClientRect();
    setStarting(false);
  }, [mounted, starting]);

  useLayoutEffect(() => {
    const dialog = dialogRef.current;
    if (!mounted || !dialog) return;
    if (isExpanded) {
      if (!dialog.open) dialog.showModal();
      focusExpandButton(dialog);
      return;
    }
    if (!dialog.open) return;
    const close = () => {
      dialog.close();
      if (open) focusExpandButton(dialog);
    };
    if (prefersReducedMotion()) {
      close();
      return;
    }
    const timer = setTimeout(close, DOCK_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [isExpanded, mounted, open]);

  if (!mounted) return null;

  const cancel = (event: SyntheticEvent) => {
    event.preventDefault();
    if (isExpanded) collapse();
  };
  // Escape closes a modal dialog without a cancel event when the page had no
  // user activation since the last one; the view then collapses all the same.
  const closed = () => {
    if (isExpanded) collapse();
  };

  return (
    <dialog
      ref={dialogRef}
      className="voice-dock"
      data-open={open ? "true" : "false"}
      data-expanded={isExpanded ? "true" : "false"}
      data-starting={starting ? "true" : undefined}
      aria-label="Voice call"
      inert={!open}
      onCancel={cancel}
      onClose={closed}
    >
      <div className="voice-surface" aria-hidden="true" />
      {content}
    </dialog>
  );
}
