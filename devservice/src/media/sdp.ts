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
