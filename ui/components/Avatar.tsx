import { useEffect, useState } from "react";
import type { AvatarVersion } from "../api/service";
import { useAvatarLoader } from "./AvatarCache";

export interface AvatarProfile {
  id: string;
  username: string;
  avatarVersion?: AvatarVersion;
}

// Absent, null, 0 and the empty text all mean that the person has no photo.
export function hasPhoto(version: AvatarVersion): version is string | number {
  return version !== undefined && version !== null && version !== 0 && version !== "";
}

export function initials(username: string): string {
  return Array.from(username).slice(0, 2).join("").toUpperCase();
}

// The photo once it has arrived for the current version; the initials until then,
// after a failure and without a photo.
export function Avatar({ profile }: { profile: AvatarProfile }) {
  const loader = useAvatarLoader();
  const { id, avatarVersion } = profile;
  const key = hasPhoto(avatarVersion) ? `${id}/${avatarVersion}` : null;
  const [loaded, setLoaded] = useState<{ key: string; address: string } | null>(null);

  useEffect(() => {
    if (!loader || key === null || !hasPhoto(avatarVersion)) return;
    let active = true;
    loader(id, avatarVersion).then(
      (address) => {
        if (active) setLoaded({ key, address });
      },
      () => {},
    );
    return () => {
      active = false;
    };
  }, [loader, key]);

  return (
    <span className="avatar" aria-hidden="true">
      {loaded && loaded.key === key ? <img src={loaded.address} alt="" /> : initials(profile.username)}
    </span>
  );
}
