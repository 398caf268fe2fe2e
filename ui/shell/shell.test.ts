import { afterEach, describe, expect, it, vi } from "vitest";

// A stand-in for the object the native shell injects into the page.
function installNativeBridge(answers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const posted: { command: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<number, (value: unknown) => void>();
  const dropped: number[] = [];
  let nextId = 1;
  const bridge = Object.freeze({
    invoke(command: string, args: Record<string, unknown>) {
      // The real shell posts the envelope as JSON; a copy shows what crossed.
      posted.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[command];
      if (!answer) return Promise.reject(`Command ${command} not found`);
      return Promise.resolve(answer(args));
    },
    channel(onMessage: (value: unknown) => void) {
      const id = nextId++;
      handlers.set(id, onMessage);
      return { id };
    },
    dropChannel(id: number) {
      dropped.push(id);
      handlers.delete(id);
    },
  });
  Object.defineProperty(window, "__ORVEX_SHELL__", { value: bridge, configurable: true });
  return {
    posted,
    dropped,
    deliver(id: number, value: unknown) {
      handlers.get(id)?.(value);
    },
  };
}

async function loadShell() {
  vi.resetModules();
  return import("./index");
}

afterEach(() => {
  delete (window as { __ORVEX_SHELL__?: unknown }).__ORVEX_SHELL__;
});

describe("outside the shell", () => {
  it("reports no shell, has no window and calls nothing", async () => {
    const shell = await loadShell();
    expect(shell.inDesktopShell).toBe(false);
    expect(shell.currentWindow).toBeNull();
    await expect(shell.invokeCommand("load_session", { server: "x" })).rejects.toBeInstanceOf(Error);
    expect(shell.dragRegion).toEqual({ "data-orvex-drag-region": "true" });
  });

  it("a null global is not a shell", async () => {
    Object.defineProperty(window, "__ORVEX_SHELL__", { value: null, configurable: true });
    const shell = await loadShell();
    expect(shell.inDesktopShell).toBe(false);
  });
});

describe("inside the shell", () => {
  it("passes commands and answers through, and rejections as the plain text", async () => {
    installNativeBridge({
      load_session: () => "saved",
      store_session: () => Promise.reject("Invalid session token."),
    });
    const shell = await loadShell();
    expect(shell.inDesktopShell).toBe(true);
    await expect(shell.invokeCommand("load_session", { server: "https://a" })).resolves.toBe("saved");
    await expect(shell.invokeCommand("store_session", { server: "https://a", token: "t" })).rejects.toBe("Invalid session token.");
    await expect(shell.invokeCommand("nope")).rejects.toBe("Command nope not found");
  });

  it("sends {} when a command has no arguments", async () => {
    const native = installNativeBridge({ ping: () => null });
    const shell = await loadShell();
    await shell.invokeCommand("ping");
    expect(native.posted).toEqual([{ command: "ping", args: {} }]);
  });

  it("writes a channel inside the arguments as its mark and delivers messages in order", async () => {
    const native = installNativeBridge({ apply_startup_update: () => false });
    const shell = await loadShell();
    const seen: unknown[] = [];
    const channel = shell.createChannel((message) => seen.push(message));
    await shell.invokeCommand("apply_startup_update", { status: channel, nested: { list: [channel] } });
    expect(native.posted[0].args).toEqual({
      status: { __orvexChannel: channel.id },
      nested: { list: [{ __orvexChannel: channel.id }] },
    });
    native.deliver(channel.id, "Downloading version 2.1.0…");
    native.deliver(channel.id, "Installing update…");
    expect(seen).toEqual(["Downloading version 2.1.0…", "Installing update…"]);

    // A replaced handler takes the later messages.
    channel.onmessage = () => seen.push("ignored");
    native.deliver(channel.id, "late");
    expect(seen.at(-1)).toBe("ignored");
  });

  it.each([
    ["isMaximized", "plugin:window|is_maximized"],
    ["minimize", "plugin:window|minimize"],
    ["toggleMaximize", "plugin:window|toggle_maximize"],
    ["close", "plugin:window|close"],
  ] as const)("currentWindow.%s sends %s for the main window", async (operation, command) => {
    const native = installNativeBridge({ [command]: () => (operation === "isMaximized" ? true : null) });
    const shell = await loadShell();
    const answer = await shell.currentWindow![operation]();
    expect(native.posted).toEqual([{ command, args: { label: "main" } }]);
    if (operation === "isMaximized") expect(answer).toBe(true);
  });

  it("subscribes to the resize event and ends the subscription", async () => {
    const native = installNativeBridge({ "plugin:event|listen": () => 17, "plugin:event|unlisten": () => null });
    const shell = await loadShell();
    const events: unknown[] = [];
    const unlisten = await shell.currentWindow!.onResized((event) => events.push(event.payload));
    const listen = native.posted[0];
    expect(listen.command).toBe("plugin:event|listen");
    expect(listen.args.event).toBe("window-resized");
    expect(listen.args.target).toBe("main");
    const channelId = (listen.args.handler as { __orvexChannel: number }).__orvexChannel;
    expect(typeof channelId).toBe("number");

    native.deliver(channelId, { event: "window-resized", id: 17, payload: { width: 920, height: 620 } });
    expect(events).toEqual([{ width: 920, height: 620 }]);

    unlisten();
    unlisten();
    await Promise.resolve();
    expect(native.posted.slice(1)).toEqual([{ command: "plugin:event|unlisten", args: { event: "window-resized", eventId: 17 } }]);
    native.deliver(channelId, { event: "window-resized", id: 17, payload: { width: 1, height: 1 } });
    expect(events).toHaveLength(1);
    expect(native.dropped).toEqual([channelId]);
  });

  it("a refused subscription rejects and forgets its channel", async () => {
    const native = installNativeBridge({ "plugin:event|listen": () => Promise.reject("Command plugin:event|listen not allowed by ACL") });
    const shell = await loadShell();
    await expect(shell.currentWindow!.onResized(() => {})).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(native.dropped).toHaveLength(1);
  });
});
