import { memo, useEffect, useRef } from "react";
import type { RemoteAudioTrack } from "livekit-client";
import { livekit } from "./livekit";
import type { VoiceMedia } from "./VoiceSession";

// What the elements need of a media track: binding to elements, and for remote audio its volume.
export interface AttachableTrack {
  attach(element: HTMLMediaElement): HTMLMediaElement;
  detach(element: HTMLMediaElement): HTMLMediaElement;
}

export function VideoTrackView({ track, mirror = false }: { track: AttachableTrack; mirror?: boolean }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const video = ref.current;
    if (!video) return;
    track.attach(video);
    video.muted = true;
    // A refused start is left alone: the tile stays, without a notice.
    void Promise.resolve(video.play()).catch(() => {});
    return () => {
      track.detach(video);
    };
  }, [track]);
  return <video ref={ref} className={"media-video" + (mirror ? " mirrored" : "")} autoPlay playsInline muted />;
}

export function RemoteAudio({
  track,
  muted,
}: {
  track: AttachableTrack & Pick<RemoteAudioTrack, "setVolume">;
  muted: boolean;
}) {
  const ref = useRef<HTMLAudioElement>(null);
  useEffect(() => {
    const audio = ref.current;
    if (!audio) return;
    track.attach(audio);
    return () => {
      track.detach(audio);
    };
  }, [track]);
  useEffect(() => {
    const audio = ref.current;
    if (!audio) return;
    audio.muted = muted;
    // The library's audio start unmutes the elements it plays; the volume keeps a deafened person deaf.
    track.setVolume(muted ? 0 : 1);
  }, [track, muted]);
  return <audio ref={ref} autoPlay muted={muted} />;
}

// Every remote participant's audio, heard whether the call view shows or not.
function RemoteAudioMixerView({ media }: { media: VoiceMedia }) {
  const tracks: { sid: string; track: RemoteAudioTrack }[] = [];
  for (const participant of media.room?.remoteParticipants.values() ?? []) {
    for (const publication of participant.audioTrackPublications.values()) {
      if (publication.track && publication.kind === livekit().Track.Kind.Audio) {
        tracks.push({ sid: publication.trackSid, track: publication.track as RemoteAudioTrack });
      }
    }
  }
  return (
    <div hidden>
      {tracks.map(({ sid, track }) => (
        <RemoteAudio key={sid} track={track} muted={media.deafened} />
      ))}
    </div>
  );
}

export const RemoteAudioMixer = memo(RemoteAudioMixerView);
