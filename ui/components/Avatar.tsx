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

/**
 * A person's or a community's face without a photo: the first two UTF-16 code
 * units, upper-cased (which may lengthen them, "ß" becoming "SS"). A cut that would
 * fall inside a surrogate pair leaves the pair's first half out, so an emoji is
 * shown whole or not at all, never as half a character.
 */
export function initials(name: string): string {
  let face = name.slice(0, 2);
  const last = face.charCodeAt(face.length - 1);
  if (face.length === 2 && last >= 0xd800 && last <= 0xdbff) face = face.slice(0, 1);
  return face.toUpperCase();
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
  }, [loader, key, id, avatarVersion]);

  return (
    <span className="avatar" aria-hidden="true">
      {loaded && loaded.key === key ? <img src={loaded.address} alt="" /> : initials(profile.username)}
    </span>
  );
}
