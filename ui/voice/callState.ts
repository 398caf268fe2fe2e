import type { Participant } from "livekit-client";
import type { ItemId } from "../api/service";

// One person's place in the call as the view draws it.
export interface CallState {
  channelId: ItemId;
  deafened: boolean;
  muted: boolean;
  camera: boolean;
  sharing: boolean;
  speaking: boolean;
}

export function callStateOf(participant: Participant, channelId: ItemId, deafened = false): CallState {
  const microphone = participant.isMicrophoneEnabled;
  return {
    channelId,
    deafened,
    // No microphone publication at all counts as muted.
    muted: !microphone,
    camera: participant.isCameraEnabled,
    sharing: participant.isScreenShareEnabled,
    speaking: participant.isSpeaking && microphone,
  };
}

export type DeviceKind = "audioinput" | "audiooutput" | "videoinput";

export const DEVICE_KINDS: readonly DeviceKind[] = ["audioinput", "audiooutput", "videoinput"];

// A device id of the platform per kind, or "default" for the system's own.
export interface DeviceChoice {
  audioinput: string;
  audiooutput: string;
  videoinput: string;
}

export const defaultDevices: Readonly<DeviceChoice> = Object.freeze({
  audioinput: "default",
  audiooutput: "default",
  videoinput: "default",
});

export type VoiceControl =
  | { action: "join"; channelId: ItemId }
  | { action: "leave" }
  | { action: "mute"; muted: boolean }
  | { action: "deafen"; deafened: boolean }
  | { action: "camera"; enabled: boolean }
  | { action: "screen-share"; enabled: boolean };
