export { repoRoot, buildDir, artifactsDir } from "./paths.ts";
export { startGroup, run, type Started } from "./processes.ts";
export { startDevService, type DevService, type DevServiceOptions } from "./devservice.ts";
export { buildInterface, serveFolder, listFiles, type StaticServer } from "./interface.ts";
export { chromiumPath, browserArgs, fakeMediaArgs, launchBrowser, screenshot, pageScroll, pageHasNoScrollBar, type PageScroll } from "./browser.ts";
export {
  ADMIN_PASSWORD,
  serviceRequest,
  apiSignIn,
  adminSession,
  createAccounts,
  createPeople,
  signInThroughPage,
  type ServiceSession,
} from "./accounts.ts";
export { startStack, type Stack, type StackOptions } from "./stack.ts";
export { installStandInShell, shellStandIn, type RecordedCommand } from "./fakeShell.ts";
export { assertPrivateNetwork, callBrowserArgs, CallPage, eventually, launchCallBrowser, serveCallPage, type CallPageServer, type Received, type RemoteView } from "./calls.ts";
