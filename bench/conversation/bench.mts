// The conversation benchmark in Debian's chromium: the built interface, served
// on loopback, against the development service, driven through the page's own
// DevTools socket (measure.mts).
import { mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { launchChromium, CdpPage } from "./cdp.mts";
import { conversationFixture } from "./fixture.mts";
import { benchConversation, browserArgs, buildInterface, chromiumPath, rendererProcesses, serveFolder, startTimedService } from "./harness.mts";
import { measureConversation, pageProbes, printResults } from "./measure.mts";

const PASSWORD = "bench-password-1234";

const buildDir = resolve(process.argv[2] ?? "build");
// The shared helpers put their folders under the same build folder.
process.env.ORVEX_BUILD_DIR = buildDir;
const workDir = join(buildDir, "bench-conversation");
mkdirSync(workDir, { recursive: true });
const fixtureFile = join(workDir, "fixture.json");
writeFileSync(fixtureFile, JSON.stringify(conversationFixture(2000)));

const service = await startTimedService(fixtureFile);
let browser: Awaited<ReturnType<typeof launchChromium>> | undefined;
let files: Awaited<ReturnType<typeof serveFolder>> | undefined;
try {
  files = await serveFolder(await buildInterface(service.url, "bench-conversation"));
  const { bobToken, general, newestId } = await benchConversation(service.url, PASSWORD);
  browser = await launchChromium(chromiumPath(), browserArgs, { width: 1200, height: 800 });
  const page = await CdpPage.open(browser.port, "about:blank");
  await page.send("Page.enable");
  await page.send("Page.addScriptToEvaluateOnNewDocument", { source: pageProbes });
  await page.send("Page.navigate", { url: files.url });
  const browserPid = browser.pid;
  const results = await measureConversation(
    page,
    { serviceUrl: service.url, take: service.take, connections: service.connections, password: PASSWORD, bobToken, channelId: general.id, newestId },
    () => rendererProcesses(browserPid),
  );
  page.close();
  printResults(`Chromium ${browser.version}, headless`, results);
} finally {
  await browser?.close();
  await files?.close();
  await service.stop();
}
