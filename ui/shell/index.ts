// The page's one door to the native host (see docs/shell-bridge.md). No other
// module of the interface touches the injected object.

interface NativeBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (value: unknown) => void): { id: number };
  dropChannel(id: number): void;
}

declare global {
  interface Window {
    __ORVEX_SHELL__?: NativeBridge;
  }
}

const bridge: NativeBridge | undefined =
  typeof window !== "undefined" && typeof window.__ORVEX_SHELL__ === "object" && window.__ORVEX_SHELL__ !== null
    ? window.__ORVEX_SHELL__
    : undefined;

export const inDesktopShell: boolean = bridge !== undefined;

const CHANNEL_MARK = "__orvexChannel";

// A channel from native code to the page. Its handler may be swapped at any time,
// for instance to ignore late messages once its screen has gone.
export class ShellChannel<T = unknown> {
  readonly id: number;
  onmessage: (value: T) => void;

  constructor(onMessage: (value: T) => void) {
    this.onmessage = onMessage;
    if (!bridge) throw new Error("Not running inside the desktop shell");
    this.id = bridge.channel((value) => this.onmessage(value as T)).id;
  }

  drop(): void {
    bridge?.dropChannel(this.id);
  }

  toJSON(): Record<string, number> {
    return { [CHANNEL_MARK]: this.id };
  }
}

export function createChannel<T = unknown>(onMessage: (value: T) => void): ShellChannel<T> {
  return new ShellChannel<T>(onMessage);
}

// Channels travel inside the arguments as {"__orvexChannel": id}.
function wireValue(value: unknown): unknown {
  if (value instanceof ShellChannel) return value.toJSON();
  if (Array.isArray(value)) return value.map(wireValue);
  if (value !== null && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) out[key] = wireValue(item);
    return out;
  }
  return value;
}

// Resolves with the command's answer; rejects with the command's text.
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!bridge) return Promise.reject(new Error("Not running inside the desktop shell"));
  try {
    return bridge.invoke(command, wireValue(args) as Record<string, unknown>) as Promise<T>;
  } catch (failure) {
    return Promise.reject(failure);
  }
}

export interface WindowResizedEvent {
  event: "window-resized";
  id: number;
  payload: { width: number; height: number };
}

export interface ShellWindow {
  isMaximized(): Promise<boolean>;
  // Resolves with the function that ends the subscription.
  onResized(handler: (event: WindowResizedEvent) => void): Promise<() => void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
}

const WINDOW_LABEL = "main";

function windowCommand<T>(name: string): Promise<T> {
  return invokeCommand<T>(`plugin:window|${name}`, { label: WINDOW_LABEL });
}

function createCurrentWindow(): ShellWindow {
  return {
    isMaximized: () => windowCommand<boolean>("is_maximized"),
    minimize: () => windowCommand<void>("minimize"),
    toggleMaximize: () => windowCommand<void>("toggle_maximize"),
    close: () => windowCommand<void>("close"),
    async onResized(handler) {
      const channel = createChannel<WindowResizedEvent>(handler);
      let eventId: number;
      try {
        eventId = await invokeCommand<number>("plugin:event|listen", {
          event: "window-resized",
          target: WINDOW_LABEL,
          handler: channel,
        });
      } catch (failure) {
        channel.drop();
        throw failure;
      }
      let ended = false;
      return () => {
        if (ended) return;
        ended = true;
        channel.onmessage = () => {};
        channel.drop();
        invokeCommand("plugin:event|unlisten", { event: "window-resized", eventId }).catch((failure: unknown) => {
          console.error(failure);
        });
      };
    },
  };
}

// Taken once when the script starts; none outside the shell.
export const currentWindow: ShellWindow | null = bridge ? createCurrentWindow() : null;

// Spread on an element that moves the window when pressed.
export const dragRegion = { "data-orvex-drag-region": "true" } as const;
