import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { deferred, type Deferred } from "../test/deferred";
import { DeviceSettingsCard, type DeviceCardMedia } from "./DeviceSettingsCard";
import type { DeviceKind } from "../voice";
import type { ListedDevice } from "./deviceOptions";

// A stand-in for the voice engine: it keeps the choice and the listing as render
// state, and each operation waits until the test settles it.
interface EngineControl {
  selects: { kind: DeviceKind; deviceId: string; done: Deferred<void> }[];
  refreshes: { requestPermissions: boolean | undefined; done: Deferred<ListedDevice[]> }[];
}

function Engine({ control, devices, available }: { control: EngineControl; devices: DeviceCardMedia["devices"]; available: ListedDevice[] }) {
  const [choice, setChoice] = useState(devices);
  const [listed, setListed] = useState(available);
  const media: DeviceCardMedia = {
    devices: choice,
    // The card reads only kind, deviceId and label of the platform's records.
    available: listed as MediaDeviceInfo[],
    async selectDevice(kind, deviceId) {
      const done = deferred<void>();
      control.selects.push({ kind, deviceId, done });
      await done.promise;
      setChoice((current) => ({ ...current, [kind]: deviceId }));
    },
    async refreshDevices(requestPermissions) {
      const done = deferred<ListedDevice[]>();
      control.refreshes.push({ requestPermissions, done });
      setListed(await done.promise);
    },
  };
  return <DeviceSettingsCard media={media} />;
}

const listing: ListedDevice[] = [
  { kind: "audioinput", deviceId: "default", label: "Default" },
  { kind: "audioinput", deviceId: "mic-1", label: "Built-in microphone" },
  { kind: "audioinput", deviceId: "mic-2", label: "" },
  { kind: "audiooutput", deviceId: "out-1", label: "Speakers" },
  { kind: "videoinput", deviceId: "cam-1", label: "Webcam" },
];

let control: EngineControl;
let hadSinkId: boolean;

beforeEach(() => {
  control = { selects: [], refreshes: [] };
  hadSinkId = "setSinkId" in HTMLMediaElement.prototype;
  (HTMLMediaElement.prototype as unknown as { setSinkId: () => Promise<void> }).setSinkId = () => Promise.resolve();
});

afterEach(() => {
  if (!hadSinkId) delete (HTMLMediaElement.prototype as unknown as { setSinkId?: unknown }).setSinkId;
});

function show(devices: Partial<DeviceCardMedia["devices"]> = {}, available = listing) {
  return render(
    <Engine control={control} devices={{ audioinput: "default", audiooutput: "default", videoinput: "default", ...devices }} available={available} />,
  );
}

const select = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
const optionsOf = (label: string) => [...select(label).options].map((option) => [option.value, option.text]);
const selects = () => ["Microphone", "Speakers / headphones", "Camera"].map(select);
const refreshButton = () => screen.getByRole("button", { name: "Refresh devices" }) as HTMLButtonElement;
const errorLine = () => document.querySelector(".error")?.textContent ?? null;

describe("device card", () => {
  it("shows the three kinds in order with their choices and options", () => {
    const { container } = show({ audioinput: "mic-2" });
    const card = container.querySelector("section.settings-card")!;
    expect(card.querySelector("header h3")!.textContent).toBe("Voice and video");
    expect([...card.querySelectorAll("label")].map((label) => label.firstChild!.textContent)).toEqual([
      "Microphone",
      "Speakers / headphones",
      "Camera",
    ]);
    expect(optionsOf("Microphone")).toEqual([
      ["default", "System default"],
      ["mic-1", "Built-in microphone"],
      ["mic-2", "Device 2"],
    ]);
    expect(selects().map((element) => element.value)).toEqual(["mic-2", "default", "default"]);
    expect(refreshButton().textContent).toBe(" Refresh devices");
    expect(card.lastElementChild!.textContent).toBe(
      "Joining a call requests microphone access. Camera and screen sharing start when you enable them.",
    );
  });

  it("lists the devices without asking for access when it opens, and ignores a failure of that", async () => {
    show();
    expect(control.refreshes.map((call) => call.requestPermissions)).toEqual([false]);
    await act(async () => control.refreshes[0].done.reject(new Error("NotAllowedError")));
    expect(errorLine()).toBeNull();
    expect(selects().every((element) => !element.disabled)).toBe(true);
  });

  it("follows the engine's new listing", async () => {
    show({}, []);
    expect(optionsOf("Camera")).toEqual([["default", "System default"]]);
    await act(async () => control.refreshes[0].done.resolve(listing));
    expect(optionsOf("Camera")).toEqual([
      ["default", "System default"],
      ["cam-1", "Webcam"],
    ]);
  });

  it("shows a stored device that is not listed as unavailable until another is chosen", async () => {
    show({ videoinput: "cam-gone" });
    expect(select("Camera").value).toBe("cam-gone");
    expect(select("Camera").selectedOptions[0].text).toBe("Saved device unavailable");
    fireEvent.change(select("Camera"), { target: { value: "cam-1" } });
    await act(async () => control.selects[0].done.resolve());
    expect(select("Camera").value).toBe("cam-1");
    expect(optionsOf("Camera").map(([, text]) => text)).not.toContain("Saved device unavailable");
  });

  it("a choice runs one switch at a time, with everything disabled until it settles", async () => {
    show();
    fireEvent.change(select("Microphone"), { target: { value: "mic-1" } });
    expect(control.selects.map(({ kind, deviceId }) => [kind, deviceId])).toEqual([["audioinput", "mic-1"]]);
    expect(selects().map((element) => element.disabled)).toEqual([true, true, true]);
    expect(refreshButton().disabled).toBe(true);
    fireEvent.change(select("Camera"), { target: { value: "cam-1" } });
    fireEvent.click(refreshButton());
    expect(control.selects).toHaveLength(1);
    expect(control.refreshes).toHaveLength(1);
    await act(async () => control.selects[0].done.resolve());
    expect(select("Microphone").value).toBe("mic-1");
    expect(selects().map((element) => element.disabled)).toEqual([false, false, false]);
  });

  it.each([
    ["an error", new Error("Requested device not found"), "Requested device not found"],
    ["no error object", "gone", "Could not change device."],
  ])("a failed switch with %s shows its text and keeps the choice", async (_name, failure, text) => {
    show({ videoinput: "cam-1" });
    fireEvent.change(select("Camera"), { target: { value: "default" } });
    await act(async () => control.selects[0].done.reject(failure));
    expect(errorLine()).toBe(text);
    expect(document.querySelector(".error")!.getAttribute("role")).toBe("alert");
    expect(select("Camera").value).toBe("cam-1");
    expect(select("Camera").disabled).toBe(false);
    // The next operation clears the line.
    fireEvent.change(select("Camera"), { target: { value: "default" } });
    expect(errorLine()).toBeNull();
  });

  it("Refresh devices asks for access, and its failure shows the platform's text", async () => {
    show();
    fireEvent.click(refreshButton());
    expect(control.refreshes.map((call) => call.requestPermissions)).toEqual([false, true]);
    expect(refreshButton().disabled).toBe(true);
    await act(async () => control.refreshes[1].done.reject(new DOMException("Permission denied", "NotAllowedError")));
    expect(errorLine()).toBe("Permission denied");
    expect(refreshButton().disabled).toBe(false);
  });

  it("without setSinkId the output select is disabled and shows the stored choice", () => {
    delete (HTMLMediaElement.prototype as unknown as { setSinkId?: unknown }).setSinkId;
    show({ audiooutput: "out-1" });
    expect(select("Speakers / headphones").disabled).toBe(true);
    expect(select("Speakers / headphones").value).toBe("out-1");
    expect(select("Microphone").disabled).toBe(false);
  });
});
