import { createContext, useContext, useMemo, type ReactNode } from "react";
import { getAvatar, type SessionToken } from "../api/service";

export const AVATAR_CACHE_LIMIT = 100;

// Gives the image address of one person's photo version.
export type AvatarLoader = (userId: string, version: string | number) => Promise<string>;

type FetchAvatar = (token: SessionToken, userId: string, version: string | number) => Promise<{ image: string }>;

// A first-in-first-out cache of photo promises: one shared promise per key, at
// most AVATAR_CACHE_LIMIT keys, and a failed fetch drops its entry so a later
// draw asks again.
export function createAvatarLoader(token: SessionToken, fetchAvatar: FetchAvatar = getAvatar): AvatarLoader {
  const entries = new Map<string, Promise<string>>();
  return (userId, version) => {
    const key = `${userId}/${version}`;
    const known = entries.get(key);
    if (known) return known;
    const pending: Promise<string> = fetchAvatar(token, userId, version).then(
      (answer) => "data:image/png;base64," + answer.image,
      (failure: unknown) => {
        if (entries.get(key) === pending) entries.delete(key);
        throw failure;
      },
    );
    if (entries.size >= AVATAR_CACHE_LIMIT) {
      const oldest = entries.keys().next();
      if (!oldest.done) entries.delete(oldest.value);
    }
    entries.set(key, pending);
    return pending;
  };
}

export const AvatarLoaderContext = createContext<AvatarLoader | null>(null);

export function useAvatarLoader(): AvatarLoader | null {
  return useContext(AvatarLoaderContext);
}

// One cache per session token: a new token starts an empty cache.
export function AvatarCache({ token, children }: { token: SessionToken; children?: ReactNode }) {
  const loader = useMemo(() => createAvatarLoader(token), [token]);
  return <AvatarLoaderContext.Provider value={loader}>{children}</AvatarLoaderContext.Provider>;
}
