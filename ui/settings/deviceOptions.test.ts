import { describe, expect, it } from "vitest";
import { deviceOptions, type ListedDevice } from "./deviceOptions";

const device = (kind: string, deviceId: string, label = ""): ListedDevice => ({ kind, deviceId, label });

describe("device options", () => {
  it("lists the system default, then the kind's devices in listing order", () => {
    const available = [
      device("audioinput", "default", "Default - Built-in"),
      device("audioinput", "mic-1", "Built-in"),
      device("videoinput", "cam-1", "Webcam"),
      device("audioinput", "mic-2", "Headset"),
    ];
    expect(deviceOptions("audioinput", "default", available)).toEqual([
      { value: "default", text: "System default" },
      { value: "mic-1", text: "Built-in" },
      { value: "mic-2", text: "Headset" },
    ]);
    expect(deviceOptions("videoinput", "cam-1", available).map((option) => option.value)).toEqual(["default", "cam-1"]);
  });

  it("names unnamed devices by their place within the kind and skips entries without an id", () => {
    const available = [
      device("audioinput", ""),
      device("audiooutput", "default"),
      device("audiooutput", "out-a"),
      device("audioinput", "mic-a"),
      device("audiooutput", "out-b", "Speakers"),
      device("audiooutput", "out-c"),
    ];
    expect(deviceOptions("audiooutput", "default", available)).toEqual([
      { value: "default", text: "System default" },
      { value: "out-a", text: "Device 1" },
      { value: "out-b", text: "Speakers" },
      { value: "out-c", text: "Device 3" },
    ]);
    expect(deviceOptions("audioinput", "default", available)).toEqual([
      { value: "default", text: "System default" },
      { value: "mic-a", text: "Device 1" },
    ]);
  });

  it.each([
    ["a stored device that is not listed", "gone", [device("audioinput", "mic-1", "Built-in")], true],
    ["nothing listed yet", "gone", [], true],
    ["the listed device", "mic-1", [device("audioinput", "mic-1", "Built-in")], false],
    ["the system default", "default", [], false],
    ["an id listed under another kind", "shared", [device("videoinput", "shared", "Cam")], false],
  ])("%s: a \"Saved device unavailable\" option %s", (_name, choice, available, shown) => {
    const options = deviceOptions("audioinput", choice, available);
    const saved = options.filter((option) => option.text === "Saved device unavailable");
    expect(saved).toEqual(shown ? [{ value: choice, text: "Saved device unavailable" }] : []);
    if (shown) expect(options[options.length - 1]).toEqual(saved[0]);
  });
});
