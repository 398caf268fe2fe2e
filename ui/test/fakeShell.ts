// A stand-in for ui/shell in unit tests:
//   vi.mock("../shell", async () => (await import("../test/fakeShell")).fakeShellModule);
// Tests decide whether the page is inside the shell, answer native commands and
// drive channels and window events.
import type { ShellChannel, ShellWindow, WindowResizedEvent } from "../shell";

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeChannel<T = unknown> {
  static nextId = 1;
  readonly id = FakeChannel.nextId++;
  dropped = false;
  onmessage: (value: T) => void;

  constructor(onMessage: (value: T) => void) {
    this.onmessage = onMessage;
  }

  drop(): void {
    this.dropped = true;
  }

  toJSON(): Record<string, number> {
    return { __orvexChannel: this.id };
  }

  // What the native side does to deliver a message.
  send(value: T): void {
    if (!this.dropped) this.onmessage(value);
  }
}

export interface CommandCall {
  command: string;
  args: Record<string, unknown>;
}

class FakeShell {
  inside = false;
  calls: CommandCall[] = [];
  channels: FakeChannel[] = [];
  maximized = false;
  windowCalls: string[] = [];
  resizeHandlers = new Set<(event: WindowResizedEvent) => void>();
  private handlers = new Map<string, Handler>();
  // Makes a window operation fail: name -> rejection value.
  windowFailures = new Map<string, unknown>();

  reset(): void {
    this.inside = false;
    this.calls = [];
    this.channels = [];
    this.maximized = false;
    this.windowCalls = [];
    this.resizeHandlers.clear();
    this.handlers.clear();
    this.windowFailures.clear();
  }

  // Answers a native command: the handler's value resolves it, a thrown value
  // or a rejected promise rejects it.
  answer(command: string, handler: Handler): void {
    this.handlers.set(command, handler);
  }

  commandCalls(command: string): CommandCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) return Promise.reject(`Command ${command} not found`);
    try {
      return Promise.resolve(handler(args));
    } catch (failure) {
      return Promise.reject(failure);
    }
  }

  // What the shell does after a resize, maximize or restore.
  resize(maximized: boolean): void {
    this.maximized = maximized;
    for (const handler of this.resizeHandlers) handler({ event: "window-resized", id: 1, payload: { width: 1200, height: 800 } });
  }

  private windowOperation<T>(name: string, run: () => T): Promise<T> {
    this.windowCalls.push(name);
    if (this.windowFailures.has(name)) return Promise.reject(this.windowFailures.get(name));
    return Promise.resolve(run());
  }

  readonly window: ShellWindow = {
    isMaximized: () => this.windowOperation("isMaximized", () => this.maximized),
    minimize: () => this.windowOperation("minimize", () => undefined),
    toggleMaximize: () => this.windowOperation("toggleMaximize", () => undefined),
    close: () => this.windowOperation("close", () => undefined),
    onResized: (handler) =>
      this.windowOperation("onResized", () => {
        this.resizeHandlers.add(handler);
        return () => {
          this.windowCalls.push("unlisten");
          this.resizeHandlers.delete(handler);
        };
      }),
  };
}

// Kept on the global object so that a test that reloads modules (to change
// whether the page starts inside the shell) still drives the same fake.
const globalSlot = globalThis as { __orvexFakeShell?: FakeShell };
export const fakeShell: FakeShell = (globalSlot.__orvexFakeShell ??= new FakeShell());

export const fakeShellModule = {
  get inDesktopShell(): boolean {
    return fakeShell.inside;
  },
  get currentWindow(): ShellWindow | null {
    return fakeShell.inside ? fakeShell.window : null;
  },
  invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return fakeShell.invoke(command, args) as Promise<T>;
  },
  createChannel<T = unknown>(onMessage: (value: T) => void): ShellChannel<T> {
    const channel = new FakeChannel<T>(onMessage);
    fakeShell.channels.push(channel as FakeChannel);
    return channel as unknown as ShellChannel<T>;
  },
  ShellChannel: FakeChannel,
  dragRegion: { "data-orvex-drag-region": "true" } as const,
};
