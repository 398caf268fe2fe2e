export {
  callStateOf,
  defaultDevices,
  DEVICE_KINDS,
  type CallState,
  type DeviceChoice,
  type DeviceKind,
  type VoiceControl,
} from "./callState";
export { DEVICE_STORAGE_KEY } from "./deviceChoice";
export { useVoiceSession, VoiceSession, type VoiceMedia } from "./VoiceSession";
export { callValues, type CallMember, type ScreenShare } from "./callValues";
export { useVoiceAction } from "./useVoiceAction";
export { useDelayedPresence } from "./delayedPresence";
export { VoiceDock } from "./VoiceDock";
export { CallContent, CallControls } from "./CallContent";
export { CallPortrait } from "./CallPortrait";
export { RemoteAudio, RemoteAudioMixer, VideoTrackView } from "./mediaElements";
