import { isIP } from "node:net";

/** What the media server needs to know of one m-section of a remote description. */
export interface MediaSection {
  kind: string;
  mid: string;
  port: number;
  direction: "sendrecv" | "sendonly" | "recvonly" | "inactive";
  /** The sending track's id (the second msid word), when the section sends one. */
  trackId?: string;
  /** The id of the audio-level header extension, when negotiated. */
  audioLevelId?: number;
}

const AUDIO_LEVEL_URI = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

export function mediaSections(sdp: string): MediaSection[] {
  const sections: MediaSection[] = [];
  let current: MediaSection | undefined;
  for (const raw of sdp.split(/\r?\n/)) {
    const line = raw.trim();
    const media = line.match(/^m=(\w+) (\d+) /);
    if (media) {
      current = { kind: media[1], mid: "", port: Number(media[2]), direction: "sendrecv" };
      sections.push(current);
      continue;
    }
    if (!current) continue;
    if (line.startsWith("a=mid:")) current.mid = line.slice(6);
    else if (/^a=(sendrecv|sendonly|recvonly|inactive)$/.test(line)) current.direction = line.slice(2) as MediaSection["direction"];
    else if (line.startsWith("a=msid:")) current.trackId = line.slice(7).split(" ")[1];
    else if (line.startsWith("a=extmap:") && line.includes(AUDIO_LEVEL_URI)) current.audioLevelId = Number.parseInt(line.slice(9), 10);
  }
  return sections;
}

export function sends(section: MediaSection): boolean {
  return section.port !== 0 && (section.direction === "sendrecv" || section.direction === "sendonly");
}

/** A candidate's connection address ("candidate:…", also as an "a=" line), or undefined. */
export function candidateAddress(candidate: string): string | undefined {
  return candidate.replace(/^(a=)?candidate:/, "").split(" ")[4];
}

/** Whether a candidate names an IP address rather than a host. */
export function namesAddress(candidate: string): boolean {
  return isIP(candidateAddress(candidate.trim()) ?? "") !== 0;
}

/**
 * The description without the candidates that name a host: the peer connection would look
 * those up, mDNS names by multicast on every interface, and a call on one machine needs none.
 */
export function addressCandidatesOnly(sdp: string): string {
  return sdp
    .split(/(?<=\n)/)
    .filter((line) => !line.startsWith("a=candidate:") || namesAddress(line))
    .join("");
}

/**
 * The description without the sources of its inactive sections. A subscription that ended
 * keeps its section, inactive; while the section still names the track's sources, the
 * browser keeps a receiving stream for them, with its decoder and buffers, for the rest of
 * the call, one more for every screen share or camera that ever stopped.
 */
export function withoutInactiveSources(sdp: string): string {
  return sdp
    .split(/(?=^m=)/m)
    .map((section) =>
      section.startsWith("m=") && /^a=inactive\r?$/m.test(section)
        ? section.split(/(?<=\n)/).filter((line) => !/^a=ssrc(-group)?:/.test(line)).join("")
        : section,
    )
    .join("");
}
