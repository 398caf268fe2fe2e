export { SettingsPage, type SettingsPageProps } from "./SettingsPage";
export { DeviceSettingsCard, type DeviceCardMedia } from "./DeviceSettingsCard";
