import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser } from "./browser.ts";
import { startDevService, type DevService, type DevServiceOptions } from "./devservice.ts";
import { buildInterface, serveFolder, type StaticServer } from "./interface.ts";

// One suite's world: a fresh development service, the interface built for it
// and served on loopback, and a headless chromium.
export interface Stack {
  service: DevService;
  app: StaticServer;
  appFolder: string;
  browser: Browser;
  // A new browser context (its own storage) with one page at the interface;
  // prepare runs on the context before the page loads (init scripts, routes).
  openPage(
    viewport?: { width: number; height: number },
    prepare?: (context: BrowserContext) => Promise<void>,
  ): Promise<{ context: BrowserContext; page: Page }>;
  stop(): Promise<void>;
}

export interface StackOptions extends DevServiceOptions {
  // The name of the interface's output folder under build/e2e-ui/ (default: from the address).
  buildName?: string;
  // Builds from this folder instead of ui/ (a copy with local changes and its own node_modules).
  uiDir?: string;
  // Added to chromium's command line.
  browserArgs?: string[];
}

export async function startStack(options: StackOptions = {}): Promise<Stack> {
  const cleanups: (() => Promise<unknown>)[] = [];
  const stop = async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
  };
  try {
    const service = await startDevService(options);
    cleanups.push(service.stop);
    const appFolder = await buildInterface(service.url, options.buildName, options.uiDir);
    const app = await serveFolder(appFolder);
    cleanups.push(app.close);
    const browser = await launchBrowser(options.browserArgs);
    cleanups.push(() => browser.close());
    return {
      service,
      app,
      appFolder,
      browser,
      async openPage(viewport = { width: 1200, height: 800 }, prepare) {
        const context = await browser.newContext({ viewport });
        if (prepare) await prepare(context);
        const page = await context.newPage();
        await page.goto(app.url + "/");
        return { context, page };
      },
      stop,
    };
  } catch (failure) {
    await stop();
    throw failure;
  }
}
