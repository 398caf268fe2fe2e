import { afterEach, expect, test, vi } from "vitest";
import { getLogger, LoggerNames } from "livekit-client";
import { livekit } from "./livekit";

afterEach(() => {
  vi.restoreAllMocks();
});

test("the media library's info logs, its stats dumps among them, stay out of the console", () => {
  const calls = (["log", "info", "debug", "warn", "error"] as const).map((method) => vi.spyOn(console, method).mockImplementation(() => {}));
  livekit();
  for (const name of [LoggerNames.Default, LoggerNames.Stats, LoggerNames.Room, LoggerNames.Track]) {
    getLogger(name).info("webrtc stats", { inbound: [{ kind: "video" }] });
    getLogger(name).debug("noise");
  }
  expect(calls.flatMap((call) => call.mock.calls)).toEqual([]);
  getLogger(LoggerNames.Room).warn("a warning still shows");
  expect(calls.flatMap((call) => call.mock.calls)).toHaveLength(1);
});
