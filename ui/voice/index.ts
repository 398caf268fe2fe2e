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
