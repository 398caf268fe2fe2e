import { useLayoutEffect, useRef, useState } from "react";
import { prefersReducedMotion } from "./motion";

function isPresent<T>(value: T | null | undefined | false): value is T {
  return value !== null && value !== undefined && value !== false;
}

/**
 * Keeps a value on screen for `delay` ms after it went, so its leaving can be
 * animated: `open` while it is there, `mounted` until the delay is over, and
 * `content` the value or, once gone, the last one seen.
 */
export function delayedPresence<T>(value: T | null | undefined | false, delay: number) {
  const open = isPresent(value);
  const [mounted, setMounted] = useState(open);
  const last = useRef<T | undefined>(open ? value : undefined);

  useLayoutEffect(() => {
    if (open) last.current = value;
  });

  useLayoutEffect(() => {
    if (open) {
      setMounted(true);
      return;
    }
    if (!mounted) return;
    if (prefersReducedMotion()) {
      setMounted(false);
      return;
    }
    const timer = setTimeout(() => setMounted(false), delay);
    return () => clearTimeout(timer);
  }, [open, mounted, delay]);

  return { open, mounted, content: open ? value : last.current };
}
