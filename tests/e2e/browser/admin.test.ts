// The administration console in a real browser against the development
// service: the administrator changes accounts, communities and channels, and a
// member's open window follows through the live signal alone.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { BrowserContext, Page } from "playwright-core";
import {
  ADMIN_PASSWORD,
  adminSession,
  apiSignIn,
  buildDir,
  createAccounts,
  screenshot,
  serviceRequest,
  signInThroughPage,
  startStack,
  type Stack,
} from "../lib/index.ts";

const PASSWORD = "member-password-1";
const NEW_PASSWORD = "member-password-2";

// mira belongs to nora's "Harbor" and owen's "Attic", the administrator to "Harbor";
// nora and owen stay out of the browser.
const fixture = {
  accounts: [{ username: "mira" }, { username: "nora" }, { username: "owen" }],
  communities: [
    { name: "Harbor", owner: "nora", members: ["mira", "admin"], channels: [{ name: "general", kind: "TEXT" }, { name: "Deck", kind: "VOICE" }] },
    { name: "Attic", owner: "owen", members: ["mira"], channels: [{ name: "storage", kind: "TEXT" }] },
  ],
};

// ---------------------------------------------------------------------------
// Reading the pages.

const rail = (page: Page) => page.getByRole("navigation", { name: "Communities" });
const sidebarTitle = (page: Page) => page.locator(".sidebar header h2");
const sidebarChannel = (page: Page, name: string) => page.locator(".side-content").getByRole("button", { name, exact: true });
const panel = (page: Page) => page.locator("main.admin-workspace");
const statusLine = (page: Page) => panel(page).locator(".admin-content > p[role=status]");
const errorLine = (page: Page) => panel(page).locator(".admin-content > p.error[role=alert]");
const confirmation = (page: Page) => panel(page).locator(".admin-content > section.admin-card:has(> .admin-actions)");
const row = (page: Page, username: string) =>
  panel(page).locator(".admin-row").filter({ has: page.locator("strong", { hasText: new RegExp(`^${username}$`) }) });
// Its accessible name also carries the chosen option, so it is found by its place.
const communitySelect = (page: Page) => panel(page).locator(".admin-content > label > select");
const tab = (page: Page, name: string) => page.getByRole("navigation", { name: "Administration sections" }).getByRole("button", { name });

async function signedOut(page: Page) {
  await page.getByRole("heading", { name: "Welcome back" }).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator(".shell").count(), 0);
}

// ---------------------------------------------------------------------------

describe("administration console", { timeout: 240_000 }, () => {
  let stack: Stack;
  let work: string;
  const contexts: BrowserContext[] = [];
  let admin: Page;
  let mira: Page;
  // The changes the administrator's page posts to the service, and any logout of the member's.
  const changes: string[] = [];
  const memberLogouts: string[] = [];

  const openPerson = async () => {
    const { context, page } = await stack.openPage({ width: 1200, height: 800 });
    contexts.push(context);
    return page;
  };

  const api = async (path: string, body?: unknown) => {
    const token = (await adminSession(stack.service.url)).token;
    const { status, answer } = await serviceRequest(stack.service.url, path, token, body);
    assert.equal(status, 200, `${path}: ${JSON.stringify(answer)}`);
    return answer;
  };

  // Waits for the console to finish a change or a refresh with this success line.
  const done = async (text: string) => {
    await statusLine(admin).filter({ hasText: new RegExp(`^${text.replace(/[.]/g, "\\.")}$`) }).waitFor();
    assert.equal(await errorLine(admin).count(), 0);
  };

  const chooseCommunity = async (label: string) => {
    await tab(admin, "Communities").click();
    await communitySelect(admin).selectOption({ label });
  };

  before(async () => {
    work = join(buildDir(), "e2e-work", "admin");
    rmSync(work, { recursive: true, force: true });
    mkdirSync(work, { recursive: true });
    const fixtureFile = join(work, "fixture.json");
    writeFileSync(fixtureFile, JSON.stringify(fixture));
    stack = await startStack({ fixture: fixtureFile, buildName: "admin" });
    await adminSession(stack.service.url);
    await apiSignIn(stack.service.url, "mira", PASSWORD);

    admin = await openPerson();
    admin.on("request", (request) => {
      const path = new URL(request.url()).pathname;
      if (request.method() === "POST" && request.url().startsWith(stack.service.url) && !path.startsWith("/auth/")) {
        changes.push(path + " " + (request.postData() ?? ""));
      }
    });
    await signInThroughPage(admin, "admin", ADMIN_PASSWORD);
    mira = await openPerson();
    mira.on("request", (request) => {
      if (new URL(request.url()).pathname === "/auth/logout") memberLogouts.push(request.url());
    });
    await signInThroughPage(mira, "mira", PASSWORD);
    await mira.getByRole("status").filter({ hasText: "Connected" }).waitFor();
    await rail(mira).getByRole("button", { name: "Harbor" }).click();
  });

  after(async () => {
    for (const context of contexts) await context.close().catch(() => {});
    await stack?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("opens from the rail over the pane and the member list; a screenshot of each section", async () => {
    await rail(admin).getByRole("button", { name: "Harbor" }).click();
    await admin.locator("aside.members").waitFor();
    await rail(admin).getByRole("button", { name: "Administration" }).click();
    await panel(admin).getByRole("heading", { name: "Accounts · 4" }).waitFor();
    assert.equal(await admin.locator("aside.members").count(), 0);
    assert.equal(await admin.locator("main.workspace:not(.admin-workspace)").count(), 0);
    assert.equal(await sidebarTitle(admin).textContent(), "Harbor");
    // It spans the pane's and the member list's columns, to the window's right edge.
    const box = (await panel(admin).boundingBox())!;
    assert.equal(Math.round(box.x + box.width), 1200);
    const refresh = (await panel(admin).getByRole("button", { name: "Refresh administration" }).boundingBox())!;
    assert.ok(box.x + box.width - (refresh.x + refresh.width) < 20, "the refresh button sits at the right end");
    assert.deepEqual(
      await panel(admin).locator(".admin-row small").allTextContents(),
      ["Administrator", "Active", "Awaiting password setup", "Awaiting password setup"],
    );
    assert.equal(await tab(admin, "Accounts").getAttribute("aria-pressed"), "true");
    await screenshot(admin, "admin-accounts");

    await tab(admin, "Communities").click();
    assert.equal(await tab(admin, "Communities").getAttribute("aria-pressed"), "true");
    assert.deepEqual(await communitySelect(admin).locator("option").allTextContents(), ["Harbor · nora", "Attic · owen"]);
    await panel(admin).getByRole("heading", { name: "Members · 3" }).waitFor();
    await screenshot(admin, "admin-communities");
    assert.deepEqual(changes, []);
  });

  it("creates an account; the new person sets a password at sign-in and the row reads Active", async () => {
    await tab(admin, "Accounts").click();
    const field = panel(admin).getByLabel("New username");
    const create = panel(admin).getByRole("button", { name: "Create account" });
    // The form's own rules: at least 3 characters, at most 24, nothing sent before.
    await field.pressSequentially("ab");
    await create.click();
    assert.equal(await field.evaluate((input: HTMLInputElement) => input.validity.tooShort), true);
    await field.fill("");
    await field.pressSequentially("x".repeat(30));
    assert.equal((await field.inputValue()).length, 24);
    assert.deepEqual(changes, []);

    await field.fill("quinn");
    await create.click();
    await done("Account created. The user can set a password at sign-in.");
    assert.equal(await field.inputValue(), "");
    assert.equal(await row(admin, "quinn").locator("small").textContent(), "Awaiting password setup");
    assert.deepEqual(await row(admin, "quinn").getByRole("button").allTextContents(), ["Disable"]);

    const quinn = await openPerson();
    await signInThroughPage(quinn, "quinn", PASSWORD);
    await quinn.locator(".shell").waitFor();
    await panel(admin).getByRole("button", { name: "Refresh administration" }).click();
    await done("Administration refreshed.");
    assert.equal(await row(admin, "quinn").locator("small").textContent(), "Active");

    // Resetting the password: the person's window signs out and the next sign-in sets a new one.
    await row(admin, "quinn").getByRole("button", { name: "Reset password" }).click();
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Reset password for quinn?");
    await confirmation(admin).getByRole("button", { name: "Confirm" }).click();
    await done("Changes saved.");
    assert.equal(await confirmation(admin).count(), 0);
    assert.equal(await row(admin, "quinn").locator("small").textContent(), "Awaiting password setup");
    assert.equal(await row(admin, "quinn").getByRole("button", { name: "Reset password" }).count(), 0);
    await signedOut(quinn);
    await quinn.getByLabel("Username").fill("quinn");
    await quinn.getByRole("button", { name: "Continue" }).click();
    await quinn.getByLabel("Confirm password").waitFor();
    await quinn.getByLabel("Password", { exact: true }).fill(NEW_PASSWORD);
    await quinn.getByLabel("Confirm password").fill(NEW_PASSWORD);
    await quinn.locator("form.auth button[type=submit]").click();
    await quinn.locator(".shell").waitFor();
    await panel(admin).getByRole("button", { name: "Refresh administration" }).click();
    await done("Administration refreshed.");
    assert.equal(await row(admin, "quinn").locator("small").textContent(), "Active");
    assert.equal((await apiSignIn(stack.service.url, "quinn", NEW_PASSWORD)).user.username, "quinn");
  });

  it("Cancel sends nothing", async () => {
    const before = changes.length;
    await row(admin, "nora").getByRole("button", { name: "Disable" }).click();
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Disable nora?");
    await confirmation(admin).getByRole("button", { name: "Cancel" }).click();
    assert.equal(await confirmation(admin).count(), 0);
    assert.equal(changes.length, before);
    assert.equal(await row(admin, "nora").locator("small").textContent(), "Awaiting password setup");
  });

  it("disables an account after its confirmation; the member's open window signs out; Enable brings it back", async () => {
    await row(admin, "mira").getByRole("button", { name: "Disable" }).click();
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Disable mira?");
    await screenshot(admin, "admin-confirmation");
    await confirmation(admin).getByRole("button", { name: "Confirm" }).click();
    await done("Changes saved.");
    assert.equal(await row(admin, "mira").locator("small").textContent(), "Disabled");
    assert.deepEqual(await row(admin, "mira").getByRole("button").allTextContents(), ["Reset password", "Enable"]);
    await signedOut(mira);
    assert.deepEqual(memberLogouts, []);

    await mira.getByLabel("Username").fill("mira");
    await mira.getByRole("button", { name: "Continue" }).click();
    await mira.locator("form.auth p.error").filter({ hasText: "This account is disabled." }).waitFor();

    const before = changes.length;
    await row(admin, "mira").getByRole("button", { name: "Enable" }).click();
    await done("Changes saved.");
    assert.equal(changes.length, before + 1, "Enable asks nothing first");
    assert.equal(await row(admin, "mira").locator("small").textContent(), "Active");
    await mira.reload();
    await signInThroughPage(mira, "mira", PASSWORD);
    await rail(mira).getByRole("button", { name: "Harbor" }).click();
    await sidebarChannel(mira, "general").waitFor();
  });

  it("renames the member's community; the member's rail and title follow after the live frame", async () => {
    await chooseCommunity("Harbor · nora");
    const name = panel(admin).getByLabel("Community name");
    await name.fill("Lighthouse");
    await name.locator("xpath=..").getByRole("button", { name: "Rename" }).click();
    await done("Changes saved.");
    await panel(admin).getByRole("heading", { name: "Lighthouse", exact: true }).waitFor();
    assert.equal(await panel(admin).getByLabel("Community name").inputValue(), "Lighthouse");

    const button = rail(mira).getByRole("button", { name: "Lighthouse" });
    await button.waitFor();
    assert.equal(await button.textContent(), "LI");
    await sidebarTitle(mira).filter({ hasText: /^Lighthouse$/ }).waitFor();
    assert.equal(await rail(mira).getByRole("button", { name: "Harbor" }).count(), 0);
  });

  it("adds, renames and deletes a channel; the member's sidebar follows", async () => {
    await panel(admin).getByLabel("New channel name").fill("updates");
    await panel(admin).getByRole("button", { name: "Add channel" }).click();
    await done("Changes saved.");
    assert.equal(await panel(admin).getByLabel("New channel name").inputValue(), "");
    await sidebarChannel(mira, "updates").waitFor();

    const field = panel(admin).getByLabel("Name for updates");
    await field.fill("news");
    await field.locator("xpath=..").getByRole("button", { name: "Rename" }).click();
    await done("Changes saved.");
    await panel(admin).getByLabel("Name for news").waitFor();
    await sidebarChannel(mira, "news").waitFor();
    assert.equal(await sidebarChannel(mira, "updates").count(), 0);

    await panel(admin).getByLabel("Name for news").locator("xpath=..").getByRole("button", { name: "Delete" }).click();
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Delete news and its message history?");
    await confirmation(admin).getByRole("button", { name: "Confirm" }).click();
    await done("Changes saved.");
    await sidebarChannel(mira, "news").waitFor({ state: "detached" });
    assert.deepEqual(await mira.locator(".side-content > button.row").allTextContents(), ["general"]);
  });

  it("a failing change keeps its confirmation and shows the service's message", async () => {
    await chooseCommunity("Attic · owen");
    await panel(admin).getByLabel("Name for storage").locator("xpath=..").getByRole("button", { name: "Delete" }).click();
    // Someone else deletes the channel first.
    const state = (await api("/admin/state")) as { communities: { name: string; channels: { id: string; name: string }[] }[] };
    const storage = state.communities.find((community) => community.name === "Attic")!.channels[0];
    await api("/admin/channels/manage", { id: storage.id, action: "delete" });

    await confirmation(admin).getByRole("button", { name: "Confirm" }).click();
    await errorLine(admin).filter({ hasText: /^Channel not found\.$/ }).waitFor();
    assert.equal(await statusLine(admin).count(), 0);
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Delete storage and its message history?");
    await screenshot(admin, "admin-failed-change");
    await confirmation(admin).getByRole("button", { name: "Cancel" }).click();
  });

  it("removes the member; the community leaves the member's rail", async () => {
    await chooseCommunity("Lighthouse · nora");
    await row(admin, "mira").getByRole("button", { name: "Remove" }).click();
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Remove mira from Lighthouse?");
    await confirmation(admin).getByRole("button", { name: "Confirm" }).click();
    await done("Changes saved.");
    await panel(admin).getByRole("heading", { name: "Members · 2" }).waitFor();
    assert.equal(await row(admin, "nora").locator("small").textContent(), "Owner");
    await rail(mira).getByRole("button", { name: "Lighthouse" }).waitFor({ state: "detached" });
  });

  it("deletes a community after its confirmation", async () => {
    await chooseCommunity("Attic · owen");
    await panel(admin).getByRole("button", { name: "Delete community" }).click();
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Delete Attic and its channels, messages, and invites?");
    assert.ok(await rail(mira).getByRole("button", { name: "Attic" }).isVisible());
    await confirmation(admin).getByRole("button", { name: "Confirm" }).click();
    await done("Changes saved.");
    assert.deepEqual(await communitySelect(admin).locator("option").allTextContents(), ["Lighthouse · nora"]);
    await panel(admin).getByRole("heading", { name: "Lighthouse", exact: true }).waitFor();
    await rail(mira).getByRole("button", { name: "Attic" }).waitFor({ state: "detached" });
    const state = (await api("/admin/state")) as { communities: { name: string }[] };
    assert.deepEqual(state.communities.map((community) => community.name), ["Lighthouse"]);
  });

  it("a question or a failure asked far down a long list is brought into view", async () => {
    // The card and the lines sit at the top of the scrolled content, far above these rows.
    const inView = (line: ReturnType<typeof confirmation>) =>
      line.evaluate((element) => {
        const area = element.closest(".admin-workspace > .admin-content")!.getBoundingClientRect();
        const box = element.getBoundingClientRect();
        // Scrolled flush with the area's edge, give or take a rounded pixel.
        return box.top >= area.top - 1 && box.bottom <= area.bottom + 1;
      });
    const scrollToEnd = () =>
      panel(admin).locator(":scope > .admin-content").evaluate((area) => area.scrollTo(0, area.scrollHeight));

    await createAccounts(stack.service.url, Array.from({ length: 25 }, (_, i) => `extra${String(i).padStart(2, "0")}`));
    await tab(admin, "Accounts").click();
    await panel(admin).getByRole("button", { name: "Refresh administration" }).click();
    await done("Administration refreshed.");
    await scrollToEnd();
    await row(admin, "extra24").getByRole("button", { name: "Disable" }).click();
    assert.equal(await confirmation(admin).locator("h3").textContent(), "Disable extra24?");
    assert.ok(await inView(confirmation(admin)), "the question shows where it can be answered");
    await confirmation(admin).getByRole("button", { name: "Cancel" }).click();

    const state = (await api("/admin/state")) as { communities: { id: string; name: string }[] };
    const lighthouse = state.communities.find((community) => community.name === "Lighthouse")!;
    for (let i = 0; i < 15; i++) await api("/channels", { communityId: lighthouse.id, name: `room${i}`, kind: "TEXT" });
    await chooseCommunity("Lighthouse · nora");
    await panel(admin).getByRole("button", { name: "Refresh administration" }).click();
    await done("Administration refreshed.");
    const channels = (await api("/admin/state")) as { communities: { name: string; channels: { id: string; name: string }[] }[] };
    const last = channels.communities.find((community) => community.name === "Lighthouse")!.channels.find((channel) => channel.name === "room14")!;
    await api("/admin/channels/manage", { id: last.id, action: "delete" });
    await scrollToEnd();
    await panel(admin).getByLabel("Name for room14").locator("xpath=..").getByRole("button", { name: "Rename" }).click();
    await errorLine(admin).filter({ hasText: /^Channel not found\.$/ }).waitFor();
    assert.ok(await inView(errorLine(admin)), "the failure shows where the person looks");
  });
});
