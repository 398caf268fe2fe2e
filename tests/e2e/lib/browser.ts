import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { artifactsDir } from "./paths.ts";

// Debian's chromium from PATH; a browser is never downloaded.
export function chromiumPath(): string {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      const found = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
      if (found) return found;
    } catch {
      // Not this name.
    }
  }
  throw new Error("chromium was not found on PATH");
}

export const browserArgs = [
  "--headless",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Chromium's stand-in camera and microphone, granted without a prompt.
export const fakeMediaArgs = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"];

export function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: [...browserArgs, ...extraArgs] });
}

export async function screenshot(page: Page, name: string): Promise<string> {
  const file = join(artifactsDir(), `${name.replace(/[^a-z0-9._-]+/gi, "-")}.png`);
  await page.screenshot({ path: file, animations: "disabled" });
  return file;
}

export interface PageScroll {
  width: number;
  height: number;
  scrollWidth: number;
  scrollHeight: number;
  scrollbarWidth: number;
  scrollbarHeight: number;
}

// How far the document itself could scroll and how much room its scroll bars take.
export function pageScroll(page: Page): Promise<PageScroll> {
  return page.evaluate(() => {
    const root = document.documentElement;
    const body = document.body;
    return {
      width: root.clientWidth,
      height: root.clientHeight,
      scrollWidth: Math.max(root.scrollWidth, body.scrollWidth),
      scrollHeight: Math.max(root.scrollHeight, body.scrollHeight),
      scrollbarWidth: window.innerWidth - root.clientWidth,
      scrollbarHeight: window.innerHeight - root.clientHeight,
    };
  });
}

export async function pageHasNoScrollBar(page: Page): Promise<boolean> {
  const scroll = await pageScroll(page);
  return scroll.scrollbarWidth === 0 && scroll.scrollbarHeight === 0 && scroll.scrollWidth <= scroll.width && scroll.scrollHeight <= scroll.height;
}
