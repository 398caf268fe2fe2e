import type { DeviceKind } from "../voice";

export interface ListedDevice {
  kind: string;
  deviceId: string;
  label: string;
}

export interface DeviceOption {
  value: string;
  text: string;
}

// The options of one kind's select: the system default, the listed devices of
// that kind, and the stored choice when the platform no longer lists it.
export function deviceOptions(kind: DeviceKind, choice: string, available: readonly ListedDevice[]): DeviceOption[] {
  const options: DeviceOption[] = [{ value: "default", text: "System default" }];
  for (const device of available) {
    // Before access is granted the platform lists one nameless entry per kind
    // without an id; its own "default" entries are the first option already.
    if (device.kind !== kind || device.deviceId === "" || device.deviceId === "default") continue;
    options.push({ value: device.deviceId, text: device.label || "Device " + options.length });
  }
  if (choice !== "default" && !available.some((device) => device.deviceId === choice)) {
    options.push({ value: choice, text: "Saved device unavailable" });
  }
  return options;
}
