import { useLayoutEffect, useState } from "react";
import { prefersReducedMotion } from "./motion";

function isPresent<T>(value: T | null | undefined | false): value is T {
  return value !== null && value !== undefined && value !== false;
}

/**
 * Keeps a value on screen for `delay` ms after it went, so its leaving can be
 * animated: `open` while it is there, `mounted` until the delay is over, and
 * `content` the value or, once gone, the last one seen.
 */
export function useDelayedPresence<T>(value: T | null | undefined | false, delay: number) {
  const open = isPresent(value);
  const [mounted, setMounted] = useState(open);
  const [last, setLast] = useState<T | undefined>(open ? value : undefined);
  // Kept while drawing, so the content that leaves is the one last drawn.
  if (open && last !== value) setLast(value);
  // A value that comes back mounts in the same drawing.
  if (open && !mounted) setMounted(true);

  useLayoutEffect(() => {
    if (open || !mounted) return;
    if (prefersReducedMotion()) {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the motion preference is read from the window, not from React
      setMounted(false);
      return;
    }
    const timer = setTimeout(() => setMounted(false), delay);
    return () => clearTimeout(timer);
  }, [open, mounted, delay]);

  return { open, mounted, content: open ? value : last };
}
