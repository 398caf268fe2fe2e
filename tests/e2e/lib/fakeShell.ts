import type { BrowserContext, Page } from "playwright-core";

// A stand-in for the native shell's injected object, put into every page of a
// browser context before the page's own script runs. Its session vault lives in
// the page's local storage, so it survives a reload like the real one survives
// a restart. The start-up update waits until the test answers it.
export interface RecordedCommand {
  command: string;
  args: Record<string, unknown>;
}

// Plain script text: the test runner's compiler would add helpers to a function
// that the page does not have.
const standInScript = String.raw`(() => {
  const calls = [];
  const channels = new Map();
  let nextChannel = 1;
  let maximized = false;
  let finishUpdate = null;
  let failUpdate = null;
  let updateChannel = 0;
  let resizeChannel = 0;
  const vaultKey = "stand-in-vault";
  const vault = () => JSON.parse(localStorage.getItem(vaultKey) ?? "{}");
  const writeVault = (value) => localStorage.setItem(vaultKey, JSON.stringify(value));
  const channelOf = (value) => (value && value.__orvexChannel) || 0;

  const run = (command, args) => {
    switch (command) {
      case "apply_startup_update":
        updateChannel = channelOf(args.status);
        return new Promise((resolve, reject) => {
          finishUpdate = resolve;
          failUpdate = reject;
        });
      case "load_session":
        return vault()[String(args.server)] ?? null;
      case "store_session": {
        const saved = vault();
        saved[String(args.server)] = String(args.token);
        writeVault(saved);
        return null;
      }
      case "clear_session": {
        const saved = vault();
        delete saved[String(args.server)];
        writeVault(saved);
        return null;
      }
      case "plugin:window|is_maximized":
        return maximized;
      case "plugin:window|toggle_maximize":
        maximized = !maximized;
        setTimeout(() => channels.get(resizeChannel)?.({ event: "window-resized", id: 1, payload: { width: 1200, height: 800 } }), 0);
        return null;
      case "plugin:window|minimize":
      case "plugin:window|close":
      case "plugin:event|unlisten":
        return null;
      case "plugin:event|listen":
        resizeChannel = channelOf(args.handler);
        return 1;
      default:
        throw "Command " + command + " not found";
    }
  };

  Object.defineProperty(window, "__ORVEX_SHELL__", {
    value: Object.freeze({
      invoke(command, args) {
        calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
        try {
          return Promise.resolve(run(command, args));
        } catch (failure) {
          return Promise.reject(failure);
        }
      },
      channel(onMessage) {
        const id = nextChannel++;
        channels.set(id, onMessage);
        return { id };
      },
      dropChannel(id) {
        channels.delete(id);
      },
    }),
  });
  Object.defineProperty(window, "__standInShell", {
    value: {
      calls,
      sendUpdateStatus: (text) => channels.get(updateChannel)?.(text),
      answerUpdate: (answer) => finishUpdate?.(answer),
      rejectUpdate: (reason) => failUpdate?.(reason),
      vault,
    },
  });
})();`;

export async function installStandInShell(context: BrowserContext): Promise<void> {
  await context.addInitScript({ content: standInScript });
}

interface StandIn {
  calls: RecordedCommand[];
  sendUpdateStatus(text: string): void;
  answerUpdate(answer: unknown): void;
  rejectUpdate(reason: unknown): void;
  vault(): Record<string, string>;
}

export const shellStandIn = {
  calls: (page: Page) => page.evaluate(() => (window as unknown as { __standInShell: StandIn }).__standInShell.calls),
  sendUpdateStatus: (page: Page, text: string) => page.evaluate((value) => (window as unknown as { __standInShell: StandIn }).__standInShell.sendUpdateStatus(value), text),
  answerUpdate: (page: Page, answer: unknown) => page.evaluate((value) => (window as unknown as { __standInShell: StandIn }).__standInShell.answerUpdate(value), answer),
  rejectUpdate: (page: Page, reason: unknown) => page.evaluate((value) => (window as unknown as { __standInShell: StandIn }).__standInShell.rejectUpdate(value), reason),
  vault: (page: Page) => page.evaluate(() => (window as unknown as { __standInShell: StandIn }).__standInShell.vault()),
};
