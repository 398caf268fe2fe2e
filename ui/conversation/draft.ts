import { useSyncExternalStore } from "react";

/**
 * The composer's text, kept outside React's state: a keystroke then draws the
 * composer alone, not the Workspace that owns the text and everything in it.
 */
export interface Draft {
  get(): string;
  set(next: string | ((current: string) => string)): void;
  subscribe(listener: () => void): () => void;
}

export function createDraft(): Draft {
  let text = "";
  const listeners = new Set<() => void>();
  return {
    get: () => text,
    set(next) {
      const value = typeof next === "function" ? next(text) : next;
      if (value === text) return;
      text = value;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** The draft's text, drawn again whenever it changes. */
export function useDraft(draft: Draft): string {
  return useSyncExternalStore(draft.subscribe, draft.get);
}
