// The signed-in workspace in a real browser against the development service,
// with two people in two browser contexts.
import assert from "node:assert/strict";
import { createServer, Socket, type Server } from "node:net";
import { after, before, describe, it } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import {
  adminSession,
  buildInterface,
  createAccounts,
  launchBrowser,
  screenshot,
  serveFolder,
  serviceRequest,
  signInThroughPage,
  startDevService,
  type DevService,
  type StaticServer,
} from "../lib/index.ts";

const PASSWORD = "correct horse battery";

// A TCP relay between the page and the service: stopping it is, for the page,
// the service going away; starting it again on the same port brings it back
// with its data and sessions intact.
class Relay {
  private server: Server | null = null;
  private sockets = new Set<Socket>();
  port = 0;

  constructor(private readonly targetPort: number) {}

  async start(): Promise<void> {
    const server = createServer((client) => {
      const upstream = new Socket();
      this.sockets.add(client).add(upstream);
      const forget = () => {
        this.sockets.delete(client);
        this.sockets.delete(upstream);
      };
      client.on("close", forget);
      upstream.on("close", forget);
      client.on("error", () => upstream.destroy());
      upstream.on("error", () => client.destroy());
      upstream.connect(this.targetPort, "127.0.0.1", () => {
        client.pipe(upstream);
        upstream.pipe(client);
      });
    });
    await new Promise<void>((resolveListen, reject) => {
      server.once("error", reject);
      server.listen(this.port, "127.0.0.1", () => resolveListen());
    });
    this.port = (server.address() as { port: number }).port;
    this.server = server;
  }

  async stop(): Promise<void> {
    const server = this.server;
    this.server = null;
    const closed = server ? new Promise<void>((done) => server.close(() => done())) : Promise.resolve();
    for (const socket of this.sockets) socket.destroy();
    this.sockets.clear();
    await closed;
  }

  get base(): string {
    return `http://127.0.0.1:${this.port}`;
  }
}

async function api<T = unknown>(base: string, path: string, token?: string, body?: unknown): Promise<T> {
  const { status, answer } = await serviceRequest<T>(base, path, token, body);
  if (status < 200 || status > 299) throw new Error(`${path} failed with ${status}: ${JSON.stringify(answer)}`);
  return answer;
}

// Keeps every text the connection status has shown, in order, from page start.
// A plain script text: the test's compiler may wrap functions in helpers that
// do not exist inside the page.
const recordStatus = `
  window.__statusLog = [];
  new MutationObserver(() => {
    const text = document.querySelector(".top .status")?.textContent ?? null;
    const log = window.__statusLog;
    if (text !== null && log[log.length - 1] !== text) log.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
`;

async function signIn(page: Page, site: string, username: string) {
  await page.goto(site);
  await signInThroughPage(page, username, PASSWORD);
  await page.locator(".shell").waitFor();
}

// ---------------------------------------------------------------------------
// Page helpers.

const statusLog = (page: Page) => page.evaluate(() => (window as unknown as { __statusLog: string[] }).__statusLog);
const status = (page: Page) => page.locator(".top .status");
const rail = (page: Page) => page.getByRole("navigation", { name: "Communities" });
const paneTitle = (page: Page) => page.locator(".workspace-title h2");
const dialog = (page: Page) => page.locator("dialog.dialog");
const friendRow = (page: Page, username: string) =>
  page.locator(".friend").filter({ has: page.locator("strong", { hasText: new RegExp(`^${username}$`) }) });
const sidebarRow = (page: Page, name: string) =>
  page.locator(".side-content").getByRole("button", { name, exact: true });

// ---------------------------------------------------------------------------

describe("workspace", { timeout: 240_000 }, () => {
  let service: DevService;
  let relay: Relay;
  let site: StaticServer;
  let browser: Browser;
  let adminToken: string;
  const contexts: BrowserContext[] = [];
  let alice: Page;
  let bob: Page;
  const logoutRequests: string[] = [];

  before(async () => {
    service = await startDevService();
    relay = new Relay(Number(new URL(service.url).port));
    await relay.start();
    site = await serveFolder(await buildInterface(relay.base, "workspace"));
    browser = await launchBrowser();
    await createAccounts(relay.base, ["alice", "bob"]);
    adminToken = (await adminSession(relay.base)).token;

    const open = async () => {
      const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
      contexts.push(context);
      await context.addInitScript({ content: recordStatus });
      const page = await context.newPage();
      page.on("request", (request) => {
        if (new URL(request.url()).pathname === "/auth/logout") logoutRequests.push(request.url());
      });
      return page;
    };
    alice = await open();
    bob = await open();
    await signIn(alice, site.url + "/", "alice");
    await signIn(bob, site.url + "/", "bob");
  });

  after(async () => {
    for (const context of contexts) await context.close().catch(() => {});
    await browser?.close();
    await site?.close();
    await relay?.stop();
    await service?.stop();
  });

  it("connects: the status goes from Connecting to Connected", async () => {
    await status(alice).filter({ hasText: "Connected" }).waitFor();
    assert.deepEqual(await statusLog(alice), ["Connecting", "Connected"]);
    assert.equal(await status(alice).getAttribute("class"), "status online");
    assert.equal(await paneTitle(alice).textContent(), "Friends");
    assert.ok(await rail(alice).getByRole("button", { name: "Create community" }).isVisible());
  });

  it("a friend request sent in one window is accepted in the other after its live frame", async () => {
    await alice.locator(".sidebar header").getByRole("button", { name: "Add friend" }).click();
    const form = dialog(alice);
    assert.equal(await form.locator("h2").textContent(), "Add a friend");
    assert.equal(await alice.evaluate(() => document.activeElement?.getAttribute("name")), "username");
    await alice.keyboard.type("bob");
    await form.getByRole("button", { name: "Send request" }).click();
    await form.waitFor({ state: "detached" });
    await friendRow(alice, "bob").getByText("Request sent").waitFor();

    // Bob's list changes only through the live frame the request causes.
    const request = friendRow(bob, "alice");
    await request.getByText("Incoming request").waitFor();
    const buttons = await request.getByRole("button").allTextContents();
    assert.deepEqual(buttons, ["Accept", "Decline"]);
    await request.getByRole("button", { name: "Accept" }).click();
    await request.getByRole("button", { name: "Message" }).waitFor();
    await request.getByText("Online").waitFor();
    await sidebarRow(bob, "alice").waitFor();
    await sidebarRow(alice, "bob").waitFor();
    await friendRow(alice, "bob").getByRole("button", { name: "Message" }).waitFor();
  });

  it("a new community opens on its first text channel", async () => {
    await rail(alice).getByRole("button", { name: "Create community" }).click();
    assert.equal(await dialog(alice).locator("h2").textContent(), "Create community");
    await dialog(alice).getByLabel("Name").fill("Makers");
    await dialog(alice).getByRole("button", { name: "Create" }).click();
    await dialog(alice).waitFor({ state: "detached" });
    await rail(alice).getByRole("button", { name: "Makers" }).waitFor();
    assert.equal(await rail(alice).getByRole("button", { name: "Makers" }).getAttribute("class"), "selected");
    assert.equal(await alice.locator(".sidebar header h2").textContent(), "Makers");
    await paneTitle(alice).filter({ hasText: /^general$/ }).waitFor();
    assert.equal(await rail(alice).getByRole("button", { name: "Create community" }).count(), 0);
    assert.equal(await alice.locator("aside.members h3").textContent(), "Members · 1");
  });

  it("adds a text and a voice channel to the own community", async () => {
    const addChannel = async (name: string, kind: "Text" | "Voice") => {
      await alice.locator(".sidebar header").getByRole("button", { name: "Add channel" }).click();
      await dialog(alice).getByLabel("Name").fill(name);
      if (kind === "Voice") await dialog(alice).getByLabel("Channel type").selectOption({ label: "Voice" });
      await dialog(alice).getByRole("button", { name: "Create" }).click();
      await dialog(alice).waitFor({ state: "detached" });
    };
    await addChannel("announcements", "Text");
    await addChannel("Studio", "Voice");
    const textRows = alice.locator(".side-content > button.row");
    await textRows.filter({ hasText: "announcements" }).waitFor();
    const voiceRow = alice.locator(".side-content > div > button.row", { hasText: "Studio" });
    await voiceRow.waitFor();
    assert.equal(await voiceRow.getAttribute("title"), "Join voice channel");
    const headings = await alice.locator(".side-content h3").allTextContents();
    assert.deepEqual(headings, ["Text channels", "Voice channels"]);
    assert.deepEqual(await textRows.allTextContents(), ["general", "announcements"]);
  });

  it("invites the friend from the direct conversation", async () => {
    await rail(alice).getByRole("button", { name: "Direct messages" }).click();
    await sidebarRow(alice, "bob").click();
    await paneTitle(alice).filter({ hasText: /^bob$/ }).waitFor();
    await alice.getByRole("button", { name: "Invite to community" }).click();
    assert.equal(await dialog(alice).locator("p").first().textContent(), "Invite bob to Makers through this DM.");
    await dialog(alice).getByRole("button", { name: "Send invite" }).click();
    await dialog(alice).waitFor({ state: "detached" });

    await sidebarRow(bob, "alice").click();
    await paneTitle(bob).filter({ hasText: /^alice$/ }).waitFor();
    await bob.locator(".workspace").getByText("Makers").first().waitFor();
  });

  it("screenshots of the workspace at 1200 × 800 and 1000 × 700", async () => {
    await rail(alice).getByRole("button", { name: "Makers" }).click();
    await alice.locator("aside.members").waitFor();
    await screenshot(alice, "workspace-1200x800");
    await alice.setViewportSize({ width: 1000, height: 700 });
    const width = await alice.locator("aside.members").evaluate((element) => element.getBoundingClientRect().width);
    assert.equal(width, 145);
    await screenshot(alice, "workspace-1000x700");
    await screenshot(bob, "workspace-friends-1200x800");
  });

  it("shows Reconnecting while the service is away and Connected once it is back", async () => {
    await status(bob).filter({ hasText: "Connected" }).waitFor();
    const before = (await statusLog(bob)).length;
    await relay.stop();
    await status(bob).filter({ hasText: "Reconnecting" }).waitFor({ timeout: 10_000 });
    await relay.start();
    await status(bob).filter({ hasText: "Connected" }).waitFor({ timeout: 30_000 });
    assert.deepEqual((await statusLog(bob)).slice(before), ["Reconnecting", "Connected"]);
    assert.ok(!(await statusLog(bob)).slice(1).includes("Connecting"));
  });

  it("an account disabled by the administrator is signed out locally", async () => {
    const state = await api<{ users: { id: string | number; username: string }[] }>(relay.base, "/admin/state", adminToken);
    const account = state.users.find((user) => user.username === "bob")!;
    await api(relay.base, "/admin/accounts/manage", adminToken, { id: account.id, action: "disable" });
    await bob.getByRole("heading", { name: "Welcome back" }).waitFor({ timeout: 30_000 });
    assert.equal(await bob.locator(".shell").count(), 0);
    assert.deepEqual(logoutRequests, []);
  });
});
