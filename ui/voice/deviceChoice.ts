import { defaultDevices, type DeviceChoice } from "./callState";

export const DEVICE_STORAGE_KEY = "orvex-media-devices";

// The stored object may carry keys of its own; they are kept and written back.
export type StoredDeviceChoice = DeviceChoice & Record<string, unknown>;

function storageOf(source: () => Storage | undefined): Storage | undefined {
  try {
    return source();
  } catch {
    // Storage access itself can throw where the page may not use it.
    return undefined;
  }
}

export function readDeviceChoice(source: () => Storage | undefined): StoredDeviceChoice {
  try {
    const parsed: unknown = JSON.parse(storageOf(source)?.getItem(DEVICE_STORAGE_KEY) ?? "{}");
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return { ...defaultDevices };
    // Spreading the defaults first keeps the three kinds first, in their order.
    return { ...defaultDevices, ...(parsed as Record<string, unknown>) } as StoredDeviceChoice;
  } catch {
    return { ...defaultDevices };
  }
}

export function writeDeviceChoice(source: () => Storage | undefined, choice: StoredDeviceChoice): void {
  const { audioinput, audiooutput, videoinput, ...rest } = choice;
  try {
    storageOf(source)?.setItem(DEVICE_STORAGE_KEY, JSON.stringify({ audioinput, audiooutput, videoinput, ...rest }));
  } catch {
    // A full or refused storage only costs the choice at the next start.
  }
}
