import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "../test/fakeShell";
import { sessionsCanPersist } from "./bridge";

vi.mock("../shell", async () => (await import("../test/fakeShell")).fakeShellModule);

describe("sessionsCanPersist", () => {
  it.each([
    [false, "https://chat.example", false],
    [false, "http://127.0.0.1:3000", false],
    [true, "https://chat.example", true],
    [true, "https://10.0.0.5:8443", true],
    [true, "http://127.0.0.1:3000", true],
    [true, "http://localhost:8080", true],
    [true, "http://LOCALHOST", true],
    [true, "http://127.0.0.2:3000", false],
    [true, "http://[::1]:3000", false],
    [true, "http://chat.example", false],
    [true, "http://localhost.example", false],
    [true, "ws://localhost", false],
    [true, "not an address", false],
  ])("inside the shell %s, address %s: %s", (inside, address, expected) => {
    expect(sessionsCanPersist(inside, address)).toBe(expected);
  });
});

async function loadBridge(inside: boolean) {
  fakeShell.reset();
  fakeShell.inside = inside;
  vi.resetModules();
  return import("./bridge");
}

describe("session commands", () => {
  beforeEach(() => fakeShell.reset());

  it("outside the shell nothing is loaded or cleared and no command is sent", async () => {
    const bridge = await loadBridge(false);
    expect(bridge.canPersistSession).toBe(false);
    await expect(bridge.loadSavedToken()).resolves.toBeNull();
    await expect(bridge.clearSavedToken()).resolves.toBeNull();
    expect(fakeShell.calls).toEqual([]);
  });

  it("inside the shell each operation sends its command with the service address", async () => {
    const bridge = await loadBridge(true);
    fakeShell.answer("load_session", () => "tok");
    fakeShell.answer("store_session", () => null);
    fakeShell.answer("clear_session", () => null);
    expect(bridge.canPersistSession).toBe(true);
    await expect(bridge.loadSavedToken()).resolves.toBe("tok");
    await bridge.saveToken("new-token");
    await bridge.clearSavedToken();
    expect(fakeShell.calls).toEqual([
      { command: "load_session", args: { server: "http://127.0.0.1:3000" } },
      { command: "store_session", args: { server: "http://127.0.0.1:3000", token: "new-token" } },
      { command: "clear_session", args: { server: "http://127.0.0.1:3000" } },
    ]);
  });

  it("a native rejection reaches the caller as the plain text", async () => {
    const bridge = await loadBridge(true);
    fakeShell.answer("store_session", () => {
      throw "Invalid session token.";
    });
    await expect(bridge.saveToken("x")).rejects.toBe("Invalid session token.");
  });
});
