// The desktop suite's checks from inside the real program's page, through its DevTools socket.
// Prints one "ok - ..." or "not ok - ..." line per check for run.sh to count.
//
//   inside.ts first <devtools port> <service url> <watcher password>
//       the packaged page's engine and grants, the device choice written to web storage,
//       sign-out, a first sign-in with password creation, a message that a second person
//       sees in a browser, a long conversation that lets its oldest posts go at its newest and
//       brings them back, the composer sized to its lines without the engine's help, a photo
//       through the settings page and the file dialog, sign-out again, and a frame that may not
//       load another origin
//   inside.ts again <devtools port>
//       the device choice read back after a restart, the page's file input with the
//       desktop's file dialog, and what the page cannot do to the program
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { apiSignIn, buildDir, buildInterface, launchBrowser, serveFolder, serviceRequest, signInThroughPage } from "../lib/index.ts";
import { check, report, setExitCode } from "./checks.ts";
import { PageSession, selected } from "./devtools.ts";
import { readBack } from "./history.ts";

const [mode, portText, serviceUrl, watcherPassword] = process.argv.slice(2);
const port = Number(portText);
const FLOW_USER = "desk-flow";
const FLOW_PASSWORD = "desk-flow-e2e-password";
const WATCHER = "desk-watcher";
const DEVICES = JSON.stringify({ audioinput: "default", audiooutput: "default", videoinput: "desk-e2e-camera" });

const signInShown = `!!document.querySelector("form.auth input[name=username]")`;
const workspaceShown = `!!document.querySelector(".shell .sidebar")`;

async function engineAndGrants(page: PageSession) {
  await check("the packaged page has RTCPeerConnection", async () =>
    (await page.evaluate<string>("typeof RTCPeerConnection")) === "function" || "it is missing");
  await check("getUserMedia gives audio and video without a prompt", async () => {
    const kinds = await page.evaluate<string>(`navigator.mediaDevices.getUserMedia({ audio: true, video: true })
      .then((s) => { const k = s.getTracks().map((t) => t.kind).sort().join(); s.getTracks().forEach((t) => t.stop()); return k; },
            (e) => e.name + ": " + e.message)`);
    return kinds === "audio,video" || kinds;
  });
  await check("getDisplayMedia gives a screen track without a prompt", async () => {
    const got = await page.evaluate<string>(`navigator.mediaDevices.getDisplayMedia({ video: true })
      .then((s) => { const n = s.getVideoTracks().length; s.getTracks().forEach((t) => t.stop()); return "tracks " + n; },
            (e) => e.name + ": " + e.message)`);
    return got === "tracks 1" || got;
  });
}

// A page of another origin inside the program: the policy forbids frames of other origins, so
// DevTools lifts it for this document alone. The shell's own lock still keeps every frame on
// the packaged page: the other origin's server never hears of it, and the frame stays empty.
async function otherOrigin(page: PageSession) {
  let asked = 0;
  const server = createServer((request, response) => {
    asked++;
    response.setHeader("Content-Type", "text/html");
    response.end(`<!doctype html><title>other origin</title>`);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  try {
    await page.send("Page.enable");
    await page.send("Page.setBypassCSP", { enabled: true });
    await page.send("Page.reload", { ignoreCache: true });
    await page.waitFor(`document.readyState === "complete" && !!document.querySelector("#root *")`);
    await page.evaluate(`(() => { const f = document.createElement("iframe");
      f.id = "e2e-other-origin"; f.src = ${JSON.stringify(origin + "/")};
      document.body.appendChild(f); return true; })()`);
    await new Promise((resolve) => setTimeout(resolve, 3000));
    const framed = await page.evaluate<string>(`(() => { try { return document.getElementById("e2e-other-origin").contentWindow.location.href; }
      catch (e) { return "another origin: " + e.name; } })()`);
    await check("a frame cannot load a page of another origin", async () =>
      (asked === 0 && framed === "about:blank") || `its server was asked ${asked} times, the frame shows ${framed}`);
    // A real click on an address of a scheme nobody serves, in a frame and in the page: run.sh
    // put a recording desktop opener first on the program's PATH, and it must hear of neither.
    const opened = join(process.env.HOME ?? "/tmp", "opener.log");
    const box = "position:fixed;left:100px;width:300px;height:80px;z-index:2147483647;display:block;background:#fff";
    await page.evaluate(`(() => { const f = document.createElement("iframe"); f.id = "e2e-opener-frame";
      f.style.cssText = ${JSON.stringify(box + ";top:100px;border:0")}; document.body.appendChild(f);
      const inFrame = f.contentDocument.createElement("a"); inFrame.href = "orvex-e2e-opener:from-a-frame";
      inFrame.textContent = "frame link"; inFrame.style.cssText = "display:block;width:100%;height:80px";
      f.contentDocument.body.style.margin = "0"; f.contentDocument.body.appendChild(inFrame);
      const inPage = document.createElement("a"); inPage.id = "e2e-opener-link"; inPage.href = "orvex-e2e-opener:from-the-page";
      inPage.textContent = "page link"; inPage.style.cssText = ${JSON.stringify(box + ";top:300px")};
      document.body.appendChild(inPage); return true; })()`);
    await page.click(selected("#e2e-opener-frame"));
    await page.click(selected("#e2e-opener-link"));
    await new Promise((resolve) => setTimeout(resolve, 3000));
    await check("no address of a frame or of the page reaches the desktop's opener", async () =>
      !existsSync(opened) || `the opener got ${readFileSync(opened, "utf8").trim().split("\n").join(", ")}`);
    const here = await page.evaluate<string>("location.href");
    await page.evaluate(`location.href = ${JSON.stringify(origin + "/")}; true`);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await check("the window does not navigate away from the packaged page", async () =>
      (await page.evaluate<string>("location.href")) === here || "it left");
  } finally {
    await page.send("Page.setBypassCSP", { enabled: false }).catch(() => undefined);
    server.closeAllConnections();
    server.close();
  }
}

// What the page itself cannot do to the program: run script that the policy does not allow, end
// it with a malformed bridge message, or take the window away from the packaged page.
async function pageBoundaries(page: PageSession) {
  await check("the program's page blocks inline script and another origin's script", async () => {
    const got = await page.evaluate<string>(`(async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective + " " + e.blockedURI));
      const inline = document.createElement("script");
      inline.textContent = "window.__e2eInline = true";
      document.head.appendChild(inline);
      const other = await new Promise((resolve) => {
        const script = document.createElement("script");
        script.onload = () => resolve("loaded");
        script.onerror = () => resolve("refused");
        script.src = "http://127.0.0.1:9/other.js";
        document.head.appendChild(script);
      });
      return JSON.stringify({ inline: window.__e2eInline === true, other, violations: violations.sort() });
    })()`);
    const expected = { inline: false, other: "refused", violations: ["script-src-elem http://127.0.0.1:9/other.js", "script-src-elem inline"] };
    return got === JSON.stringify(expected) || got;
  });
  await check("a bridge message nested 300,000 levels deep is refused and the program answers on", async () => {
    const refusal = await page.evaluate<string>(`new Promise((resolve) => {
      document.addEventListener("orvex-shell-answer", (e) => { if (JSON.parse(e.detail).call === "e2e-deep") resolve(e.detail); });
      const deep = "[".repeat(300000) + "]".repeat(300000);
      document.dispatchEvent(new CustomEvent("orvex-shell-call", { detail: '{"id":"e2e-deep","command":"load_session","args":{"server":' + deep + '}}' }));
      setTimeout(() => resolve("no answer"), 10000);
    })`);
    const after = await page.evaluate<boolean | string>(`window.__ORVEX_SHELL__.invoke("plugin:window|is_maximized", { label: "main" }).catch(String)`);
    const expected = JSON.stringify({ call: "e2e-deep", error: "invalid command call: nested too deeply" });
    return (refusal === expected && typeof after === "boolean") || `${refusal} then ${after}`;
  });
  // Chromium commits these in the main frame without asking the shell first.
  const ways: [string, string][] = [
    ["about:blank", `location.href = "about:blank"`],
    ["a link to about:blank", `(() => { const a = document.createElement("a"); a.href = "about:blank"; document.body.appendChild(a); a.click(); })()`],
    ["a form posted to the page's own address", `(() => { const f = document.createElement("form"); f.method = "POST"; f.action = "/"; document.body.appendChild(f); f.submit(); })()`],
    ["an address too long to load", `location.href = "/" + "x".repeat(3000000)`],
  ];
  for (const [way, navigate] of ways) {
    await check(`after ${way} the window shows the packaged page again`, async () => {
      await page.evaluate(`window.__e2eLeft = true; ${navigate}; true`).catch(() => undefined);
      await page.waitFor(`location.href.startsWith("orvex://localhost/") && window.__e2eLeft === undefined && !!document.querySelector("#root *")`);
      return true;
    });
  }
}

async function firstSignInAndMessage(page: PageSession) {
  const text = `Hello from the desktop program ${Date.now()}`;
  await check("a first sign-in through the page creates the password and shows the workspace", async () => {
    await page.waitFor(signInShown);
    await page.focus(selected("form.auth input[name=username]"));
    await page.type(FLOW_USER);
    await page.press("Enter");
    await page.waitFor(`!!document.querySelector("form.auth input[name=confirmation]")`);
    await page.focus(selected("form.auth input[type=password]"));
    await page.type(FLOW_PASSWORD);
    await page.focus(selected("form.auth input[name=confirmation]"));
    await page.type(FLOW_PASSWORD);
    await page.click(selected("form.auth button[type=submit]"));
    await page.waitFor(workspaceShown, 20_000);
    return true;
  });
  await check("a message sent in the program is seen by the other person in a browser", async () => {
    await page.click(selected('button[aria-label="Direct messages"]'));
    await page.click(selected(".sidebar .row", WATCHER));
    await page.focus(selected('textarea[aria-label="Message"]'));
    await page.type(text);
    await page.press("Enter");
    await page.waitFor(`[...document.querySelectorAll("article.message p")].some((p) => p.textContent === ${JSON.stringify(text)})`);
    const files = await serveFolder(await buildInterface(serviceUrl, "desktop-watcher"));
    const browser = await launchBrowser();
    try {
      const other = await browser.newPage();
      await other.goto(files.url);
      await signInThroughPage(other, WATCHER, watcherPassword);
      await other.getByRole("button", { name: "Direct messages" }).click();
      await other.locator(".sidebar .row", { hasText: FLOW_USER }).click();
      await other.getByText(text, { exact: true }).waitFor({ timeout: 15_000 });
      return true;
    } finally {
      await browser.close();
      await files.close();
    }
  });
}

// The workspace drops a "/state" answer that repeats the stored one; one that differs must
// still show after its live frame, the second time as well as the first.
async function liveStateChange(page: PageSession) {
  await check("a community and then a channel created elsewhere show in the program after their live frames", async () => {
    const flow = await apiSignIn(serviceUrl, FLOW_USER, FLOW_PASSWORD);
    const community = `Desk live ${Date.now()}`;
    const created = await serviceRequest<{ id?: unknown }>(serviceUrl, "/communities", flow.token, { name: community });
    if (created.status !== 200) return `creating the community answered ${created.status}`;
    const button = `.rail button[aria-label="${community}"]`;
    await page.waitFor(`!!document.querySelector(${JSON.stringify(button)})`);
    await page.click(selected(button));
    const { answer } = await serviceRequest<{ communities: { id: unknown; name: string }[] }>(serviceUrl, "/state", flow.token);
    const communityId = answer.communities.find((c) => c.name === community)?.id;
    const channel = `desk-live-${Date.now()}`;
    const added = await serviceRequest(serviceUrl, "/channels", flow.token, { communityId, name: channel, kind: "TEXT" });
    if (added.status !== 200) return `creating the channel answered ${added.status}`;
    await page.waitFor(`[...document.querySelectorAll(".sidebar .row")].some((row) => row.textContent.includes(${JSON.stringify(channel)}))`);
    // Back to the conversation with the watcher, where the checks after this one type.
    await page.click(selected('button[aria-label="Direct messages"]'));
    await page.click(selected(".sidebar .row", WATCHER));
    return true;
  });
}

// run.sh gives the program's conversation with the watcher a long history. Read to its
// newest post, the list lets the oldest go once a new one arrives, and "Load older
// messages" brings every one of them back.
async function longConversation(page: PageSession) {
  await check("a long conversation followed at its newest post lets the oldest go and brings them back", async () => {
    const posts = (shown: [number, string, string][]) => shown.map(([, , body]) => body);
    const before = posts(await page.evaluate<[number, string, string][]>(readBack));
    if (before.length <= 500) return `the conversation has only ${before.length} posts`;
    if (await page.evaluate<boolean>(`!!document.querySelector(".messages button.older")`)) return "the list did not load all of it";
    await page.evaluate(`(() => { const list = document.querySelector(".messages"); list.scrollTop = list.scrollHeight; })()`);
    const flow = await apiSignIn(serviceUrl, FLOW_USER, FLOW_PASSWORD);
    const watcher = await apiSignIn(serviceUrl, WATCHER, watcherPassword);
    const text = `The newest of a long conversation ${Date.now()}`;
    const { status } = await serviceRequest(serviceUrl, "/messages", watcher.token, { type: "dm", target: flow.user.id, body: text });
    if (status !== 200) return `the watcher's post was refused with ${status}`;
    await page.waitFor(`[...document.querySelectorAll("article.message p")].some((p) => p.textContent === ${JSON.stringify(text)})`);
    const letGo = await page.waitFor(`!!document.querySelector(".messages button.older")`).then(
      () => true,
      () => false,
    );
    if (!letGo) return `the list still holds all ${before.length + 1} posts`;
    const after = posts(await page.evaluate<[number, string, string][]>(readBack));
    const expected = [...before, text];
    const missing = expected.filter((body) => !after.includes(body));
    const doubled = after.length - new Set(after).size;
    return after.length === expected.length && missing.length === 0 && doubled === 0
      ? true
      : `read back ${after.length} of ${expected.length} posts: ${missing.length} missing, ${doubled} doubled`;
  });
}

// The engine has no `field-sizing`, so the composer sizes itself from its text (fieldSizing.ts).
async function composerSizing(page: PageSession) {
  await check("the composer grows with its lines and is one line again once they are sent", async () => {
    const field = selected('textarea[aria-label="Message"]');
    if (await page.evaluate<boolean>(`CSS.supports("field-sizing", "content")`)) return "the engine sizes the field itself here";
    const height = `${field}.offsetHeight`;
    const oneLine = await page.evaluate<number>(height);
    await page.focus(field);
    await page.type("first line\nsecond line\nthird line");
    const grown = await page.waitFor<number>(`${height} > ${oneLine} + 20 && ${height}`).catch(async () => null);
    if (grown === null) {
      const seen = await page.evaluate<string>(`JSON.stringify({ value: ${field}.value, height: ${height}, scroll: ${field}.scrollHeight })`);
      return `the field of three lines stayed at ${seen}`;
    }
    await page.press("Enter");
    await page.waitFor(`${field}.value === "" && ${height} === ${oneLine}`);
    return grown <= 130 ? true : `the field grew to ${grown} px, past its 130 px limit`;
  });
}

async function signOut(page: PageSession) {
  await check("signing out in the program shows the sign-in again", async () => {
    await page.click(selected('button[aria-label="Sign out"]'));
    await page.waitFor(signInShown);
    return true;
  });
}

// The program's file dialog (Qt's own, titled "Open"), once it shows: the path is typed into
// its focused name field and confirmed. Answers whether the dialog appeared.
async function chooseInFileDialog(path: string, screenshot?: string): Promise<boolean> {
  const xdotool = (...args: string[]) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
  let dialog = "";
  for (let i = 0; i < 50 && !dialog; i++) {
    dialog = (() => { try { return xdotool("search", "--onlyvisible", "--name", "^Open$").split("\n")[0]; } catch { return ""; } })();
    if (!dialog) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  if (!dialog) return false;
  // The page behind the dialog is still fading in when the dialog shows.
  if (screenshot) await new Promise((resolve) => setTimeout(resolve, 1000));
  if (screenshot) execFileSync("import", ["-window", "root", join(buildDir(), "e2e-desktop", "screenshots", screenshot)]);
  xdotool("windowfocus", "--sync", dialog);
  xdotool("type", "--delay", "20", path);
  xdotool("key", "Return");
  return true;
}

// The settings page's own photo button, through the file dialog to the saved crop that the
// service keeps.
async function photoThroughSettings(page: PageSession) {
  await check("the settings page's photo button opens the file dialog, and the photo chosen there is cropped and saved", async () => {
    const photo = join(process.env.HOME ?? "/tmp", "desk-settings-photo.png");
    execFileSync("convert", ["-size", "640x400", "gradient:#5b3fa0-#f0c060", photo]);
    await page.click(selected('footer.account button[aria-label="Settings"]'));
    await page.waitFor(`!!document.querySelector("dialog.settings-workspace[open]")`);
    await page.click(selected(".profile-photo-row .primary"));
    if (!(await chooseInFileDialog(photo, "settings-file-dialog.png"))) return "no file dialog appeared";
    await page.waitFor(`!!document.querySelector(".avatar-editor canvas")`);
    await page.click(selected(".avatar-edit-controls .primary"));
    await page.waitFor(`document.querySelector(".settings-status")?.textContent === "Profile photo saved."`);
    await page.waitFor(`!!document.querySelector("footer.account .avatar img")`);
    const session = await apiSignIn(serviceUrl, FLOW_USER, FLOW_PASSWORD);
    const { answer: current } = await serviceRequest<{ user: { avatarVersion?: unknown } }>(serviceUrl, "/auth/session", session.token);
    const path = `/profile/avatar/${session.user.id}/${String(current.user.avatarVersion)}`;
    const { status, answer } = await serviceRequest<{ image: string }>(serviceUrl, path, session.token);
    if (status !== 200) return `the service has no photo (${status})`;
    const png = Buffer.from(answer.image, "base64");
    const size = [png.readUInt32BE(16), png.readUInt32BE(20)].join(" x ");
    if (size !== "256 x 256") return `the service keeps a photo of ${size}`;
    await page.click(selected("dialog.settings-workspace .settings-bar .button"));
    await page.waitFor(`!document.querySelector("dialog.settings-workspace")`);
    return true;
  });
}

// The settings page's photo picker is a file input: a press on it opens the desktop's file
// dialog (Qt's own), and the file chosen there reaches the page.
async function fileDialog(page: PageSession) {
  const file = `${process.env.HOME}/desktop-e2e-photo.png`;
  writeFileSync(file, Buffer.from("89504e470d0a1a0a", "hex"));
  await page.evaluate(`(() => { const input = document.createElement("input");
    input.type = "file"; input.accept = "image/*"; input.id = "desktop-e2e-file";
    input.style.cssText = "position:fixed;left:300px;top:300px;width:200px;height:40px;z-index:2147483647";
    document.body.appendChild(input); return true; })()`);
  await page.click(selected("#desktop-e2e-file"));
  if (!(await chooseInFileDialog(file))) return "no file dialog appeared";
  const name = await page.waitFor<string>(`(() => { const input = document.getElementById("desktop-e2e-file");
    return input.files.length === 1 ? input.files[0].name : ""; })()`);
  await page.evaluate(`document.getElementById("desktop-e2e-file").remove(), true`);
  return name === "desktop-e2e-photo.png" || `the page got ${name}`;
}

async function main() {
  const page = await PageSession.connect(port);
  try {
    await page.waitFor(`!!document.querySelector("#root *")`, 30_000);
    if (mode === "first") {
      await engineAndGrants(page);
      await check("the device choice is written to web storage", async () =>
        (await page.evaluate<string>(`localStorage.setItem("orvex-media-devices", ${JSON.stringify(DEVICES)}),
          localStorage.getItem("orvex-media-devices")`)) === DEVICES || "not kept");
      // A saved session from the earlier starts shows the workspace; its sign-out comes first.
      if (await page.waitFor(`(${workspaceShown}) || (${signInShown})`, 30_000).then(() => page.evaluate<boolean>(workspaceShown))) {
        await page.click(selected('button[aria-label="Sign out"]'));
      }
      await firstSignInAndMessage(page);
      await longConversation(page);
      await liveStateChange(page);
      await composerSizing(page);
      await photoThroughSettings(page);
      await signOut(page);
      await otherOrigin(page);
    } else {
      await check("web storage survives a restart", async () =>
        (await page.evaluate<string | null>(`localStorage.getItem("orvex-media-devices")`)) === DEVICES || "the device choice is gone");
      await check("the page's file input opens the desktop's file dialog and gets the chosen file", () => fileDialog(page));
      await pageBoundaries(page);
    }
  } finally {
    page.close();
  }
  setExitCode();
}

main().catch((error) => {
  report("the page's DevTools socket answers", false, error instanceof Error ? error.message : String(error));
  process.exitCode = 1;
});
