// @vitest-environment node
import { describe, expect, it } from "vitest";
import { serviceAddress } from "./vite.config";

describe("the build's service address", () => {
  it.each([
    [undefined, "http://127.0.0.1:3000"],
    ["", "http://127.0.0.1:3000"],
    ["https://chat.example", "https://chat.example"],
    ["https://chat.example/", "https://chat.example"],
    ["https://chat.example//", "https://chat.example/"],
    ["http://127.0.0.1:4123/", "http://127.0.0.1:4123"],
  ])("setting %j gives %j", (setting, address) => {
    expect(serviceAddress(setting)).toBe(address);
  });
});
