/**
 * Runs `start` in a microtask unless the returned cancel comes first, and stops what
 * it started on cancel. An effect that opens something (the live socket, a native
 * call) opens it through this: a StrictMode drawing sets the effect up, cleans it up
 * and sets it up again in one go, and so opens it once. The microtask still runs
 * before the next frame is drawn.
 */
export function startSoon(start: () => (() => void) | void): () => void {
  let cancelled = false;
  let stop: (() => void) | void;
  queueMicrotask(() => {
    if (!cancelled) stop = start();
  });
  return () => {
    cancelled = true;
    stop?.();
  };
}
