// The sign-in screens in a real browser against the development service: the
// first sign-in of "admin" with password creation, sign-out, sign-in with the
// password, a refused password and "Change username"; and the page never
// scrolls as a whole.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { Page } from "playwright-core";
import { ADMIN_PASSWORD, createPeople, installStandInShell, listFiles, pageScroll, screenshot, serviceRequest, shellStandIn, startStack, type Stack } from "../lib/index.ts";

const PASSWORD = ADMIN_PASSWORD;

let stack: Stack;
before(async () => {
  stack = await startStack({ buildName: "signin" });
});
after(async () => {
  await stack?.stop();
});

async function welcome(page: Page) {
  await page.getByRole("heading", { name: "Welcome back" }).waitFor();
}

async function toStepTwo(page: Page, username: string) {
  await page.getByLabel("Username").fill(username);
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByText("Step 2 of 2").waitFor();
}

async function assertNoPageScrollBar(page: Page, what: string) {
  const scroll = await pageScroll(page);
  assert.equal(scroll.scrollbarWidth, 0, `${what}: vertical scroll bar`);
  assert.equal(scroll.scrollbarHeight, 0, `${what}: horizontal scroll bar`);
  assert.ok(scroll.scrollWidth <= scroll.width, `${what}: the page is ${scroll.scrollWidth}px wide in ${scroll.width}px`);
  assert.ok(scroll.scrollHeight <= scroll.height, `${what}: the page is ${scroll.scrollHeight}px high in ${scroll.height}px`);
}

describe("the packaged interface", () => {
  it("is index.html, one script and one style sheet with content-tagged names, nothing inline", async () => {
    const files = await listFiles(stack.appFolder);
    assert.equal(files.length, 3, files.join(", "));
    const script = files.find((file) => /^assets\/index-[\w-]{8}\.js$/.test(file));
    const sheet = files.find((file) => /^assets\/index-[\w-]{8}\.css$/.test(file));
    assert.ok(script && sheet && files.includes("index.html"), files.join(", "));

    const html = await readFile(join(stack.appFolder, "index.html"), "utf8");
    assert.match(html, /^<!doctype html>/i);
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="UTF-8"/);
    assert.match(html, /<title>Orvex Hub 2\.0<\/title>/);
    assert.ok(html.includes(`<script type="module" crossorigin src="/${script}"></script>`), html);
    assert.ok(html.includes(`<link rel="stylesheet" crossorigin href="/${sheet}">`), html);
    assert.equal(html.match(/<script/g)?.length, 1, "one script element");
    assert.doesNotMatch(html, /<style|style=/, "no inline style");
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  });

  it("carries the service address it was built for", async () => {
    const files = await listFiles(stack.appFolder);
    const script = await readFile(join(stack.appFolder, files.find((file) => file.endsWith(".js"))!), "utf8");
    assert.ok(script.includes(JSON.stringify(stack.service.url)), `the script names ${stack.service.url}`);
    assert.ok(!script.includes("127.0.0.1:3000"), "the default address is not in the script");
  });
});

// These run in order: the first one gives "admin" the password the later ones use.
describe("signing in", () => {
  it("creates the administrator's password, signs out, and signs in with it", async () => {
    const { context, page } = await stack.openPage({ width: 1200, height: 800 });
    const sent: string[] = [];
    page.on("request", (request) => {
      if (request.url().startsWith(stack.service.url)) sent.push(new URL(request.url()).pathname);
    });
    try {
      await welcome(page);
      assert.equal(await page.getByText("Step 1 of 2").count(), 1);
      // Nothing is sent for an empty username: the browser's own validation stops it.
      await page.getByRole("button", { name: "Continue" }).click();
      assert.equal(await page.getByLabel("Username").evaluate((input: HTMLInputElement) => input.validity.valueMissing), true);
      assert.equal(sent.length, 0, sent.join(", "));
      await screenshot(page, "signin-step1");

      await toStepTwo(page, "admin");
      await page.getByRole("heading", { name: "Create your password" }).waitFor();
      assert.equal(await page.getByText("Stay signed in on this device").count(), 0, "no remember box in a browser");
      assert.equal(await page.getByLabel("Password", { exact: true }).evaluate((input) => input === document.activeElement), true);

      // Under 12 characters the browser refuses the form; nothing is sent.
      await page.getByLabel("Password", { exact: true }).fill("short pass!");
      await page.getByLabel("Confirm password").fill("short pass!");
      await page.getByRole("button", { name: "Create password" }).click();
      assert.equal(await page.getByLabel("Password", { exact: true }).evaluate((input: HTMLInputElement) => input.validity.tooShort), true);
      assert.deepEqual(sent, ["/auth/username"]);

      await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
      await page.getByLabel("Confirm password").fill(PASSWORD + "!");
      await page.getByRole("button", { name: "Create password" }).click();
      assert.equal(await page.getByRole("alert").textContent(), "Passwords do not match.");
      assert.deepEqual(sent, ["/auth/username"]);
      await screenshot(page, "signin-passwords-differ");

      await page.getByLabel("Confirm password").fill(PASSWORD);
      await page.getByRole("button", { name: "Create password" }).click();
      await page.locator("form.auth").waitFor({ state: "detached" });
      assert.deepEqual(sent.slice(0, 2), ["/auth/username", "/auth/setup"]);
      const signOut = page.getByRole("button", { name: "Sign out" });
      await signOut.waitFor();
      await screenshot(page, "signed-in");

      await signOut.click();
      await welcome(page);
      assert.ok(sent.includes("/auth/logout"), sent.join(", "));

      // The account has its password now: step 2 signs in.
      await toStepTwo(page, "admin");
      await page.getByRole("heading", { name: "Enter your password" }).waitFor();
      await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
      await page.getByRole("button", { name: "Sign in" }).click();
      await page.getByRole("button", { name: "Sign out" }).waitFor();
      assert.ok(sent.includes("/auth/login"), sent.join(", "));
      await page.getByRole("button", { name: "Sign out" }).click();
      await welcome(page);
    } finally {
      await context.close();
    }
  });

  it("shows the service's own message for a wrong password and keeps step 2", async () => {
    // The text the service gives for this refusal, asked directly.
    const refusal = await serviceRequest<{ message: string }>(stack.service.url, "/auth/login", undefined, {
      username: "admin",
      password: "not the password",
      remember: false,
    });
    assert.ok(refusal.status >= 400 && refusal.answer.message, JSON.stringify(refusal));

    const { context, page } = await stack.openPage();
    try {
      await welcome(page);
      await toStepTwo(page, "admin");
      await page.getByLabel("Password", { exact: true }).fill("not the password");
      await page.getByRole("button", { name: "Sign in" }).click();
      const alert = page.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.textContent(), refusal.answer.message);
      assert.equal(await page.getByText("Step 2 of 2").count(), 1);
      assert.equal(await page.getByLabel("Password", { exact: true }).inputValue(), "not the password");
      assert.equal(await page.getByRole("button", { name: "Sign in" }).isEnabled(), true);
      await screenshot(page, "signin-wrong-password");
    } finally {
      await context.close();
    }
  });

  it("\"Change username\" returns to an empty, focused username field", async () => {
    const { context, page } = await stack.openPage();
    try {
      await welcome(page);
      await toStepTwo(page, "admin");
      assert.equal(await page.locator(".signin-account strong").textContent(), "admin");
      await page.getByRole("button", { name: "Change username" }).click();
      await page.getByText("Step 1 of 2").waitFor();
      const field = page.getByLabel("Username");
      assert.equal(await field.inputValue(), "");
      assert.equal(await field.evaluate((input) => input === document.activeElement), true);
    } finally {
      await context.close();
    }
  });
});

describe("the page never scrolls as a whole", () => {
  for (const viewport of [
    { width: 920, height: 620 },
    { width: 700, height: 500 },
  ]) {
    it(`at ${viewport.width} × ${viewport.height}`, async () => {
      const { context, page } = await stack.openPage(viewport);
      try {
        await welcome(page);
        await assertNoPageScrollBar(page, "step 1");
        await screenshot(page, `signin-${viewport.width}x${viewport.height}`);
        await toStepTwo(page, "admin");
        await page.getByLabel("Password", { exact: true }).fill("not the password");
        await page.getByRole("button", { name: "Sign in" }).click();
        await page.getByRole("alert").waitFor();
        await assertNoPageScrollBar(page, "step 2 with an error");
        await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
        await page.getByRole("button", { name: "Sign in" }).click();
        await page.getByRole("button", { name: "Sign out" }).waitFor();
        await assertNoPageScrollBar(page, "signed in");
        await screenshot(page, `signed-in-${viewport.width}x${viewport.height}`);
      } finally {
        await context.close();
      }
    });
  }
});

describe("inside a stand-in desktop shell", () => {
  it("shows the update card, then keeps, restores and clears a session through the session commands", async () => {
    const password = "carol's long password";
    await createPeople(stack.service.url, { carol: password });
    const { context, page } = await stack.openPage(undefined, installStandInShell);
    try {
      const card = page.getByRole("status");
      await card.getByText("Checking for updates…").waitFor();
      assert.equal(await page.getByRole("group", { name: "Window controls" }).count(), 1);
      assert.equal(await page.locator(".entry-chrome").getAttribute("data-orvex-drag-region"), "true");
      await shellStandIn.sendUpdateStatus(page, "Downloading version 2.1.0…");
      await card.getByText("Downloading version 2.1.0…").waitFor();
      await screenshot(page, "shell-update-card");

      // The window controls follow the window through the resize event.
      await page.getByRole("button", { name: "Maximize window" }).click();
      await page.getByRole("button", { name: "Restore window" }).waitFor();
      await page.getByRole("button", { name: "Restore window" }).click();
      await page.getByRole("button", { name: "Maximize window" }).waitFor();

      await shellStandIn.answerUpdate(page, false);
      await welcome(page);
      await toStepTwo(page, "carol");
      const box = page.getByLabel("Stay signed in on this device");
      assert.equal(await box.isChecked(), true);
      await page.getByLabel("Password", { exact: true }).fill(password);
      await page.getByRole("button", { name: "Sign in" }).click();
      await page.getByRole("button", { name: "Sign out" }).waitFor();

      let calls = await shellStandIn.calls(page);
      const store = calls.find((call) => call.command === "store_session");
      assert.equal(store?.args.server, stack.service.url);
      assert.equal(typeof store?.args.token, "string");
      assert.deepEqual(Object.keys(await shellStandIn.vault(page)), [stack.service.url]);

      // The next start restores the saved session without the sign-in form.
      await page.reload();
      await page.getByRole("status").getByText("Checking for updates…").waitFor();
      await shellStandIn.answerUpdate(page, false);
      await page.getByRole("button", { name: "Sign out" }).waitFor();
      calls = await shellStandIn.calls(page);
      assert.deepEqual(
        calls.filter((call) => !call.command.startsWith("plugin:")).map((call) => call.command),
        ["apply_startup_update", "load_session"],
      );
      assert.equal(await page.locator("form.auth").count(), 0);

      await page.getByRole("button", { name: "Sign out" }).click();
      await welcome(page);
      calls = await shellStandIn.calls(page);
      assert.ok(calls.some((call) => call.command === "clear_session"));
      assert.deepEqual(await shellStandIn.vault(page), {});
    } finally {
      await context.close();
    }
  });

  it("a failed update leads to the session screens", async () => {
    const { context, page } = await stack.openPage(undefined, installStandInShell);
    const warnings: string[] = [];
    page.on("console", (message) => {
      if (message.type() === "warning") warnings.push(message.text());
    });
    try {
      await page.getByRole("status").getByText("Checking for updates…").waitFor();
      await shellStandIn.sendUpdateStatus(page, "Downloading version 2.1.0…");
      await shellStandIn.rejectUpdate(page, "The signature does not match.");
      await welcome(page);
      assert.ok(warnings.some((text) => text.startsWith("Automatic update failed")), warnings.join(" | "));
      assert.equal(await page.getByText("The signature does not match.").count(), 0);
    } finally {
      await context.close();
    }
  });
});

describe("the theme in the browser", () => {
  it("applies the palette, the root font and the entrance animation", async () => {
    const { context, page } = await stack.openPage();
    try {
      await welcome(page);
      const look = await page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const form = getComputedStyle(document.querySelector("form.auth")!);
        const field = getComputedStyle(document.querySelector("input")!);
        return {
          fontSize: root.fontSize,
          color: root.color,
          background: root.backgroundColor,
          scheme: root.colorScheme,
          accent: root.getPropertyValue("--accent").trim(),
          ease: root.getPropertyValue("--ease").trim(),
          formAnimation: `${form.animationName} ${form.animationDuration}`,
          fieldBackground: field.backgroundColor,
          fieldRadius: field.borderRadius,
        };
      });
      assert.deepEqual(look, {
        fontSize: "14px",
        color: "rgb(242, 243, 251)",
        background: "rgb(14, 16, 24)",
        scheme: "dark",
        accent: "#b9aaff",
        ease: "cubic-bezier(.22, .8, .25, 1)",
        formAnimation: "rise 0.29s",
        fieldBackground: "rgb(18, 20, 30)",
        fieldRadius: "10px",
      });
    } finally {
      await context.close();
    }
  });

  it("keeps the button families' looks when disabled, pressed and held", async () => {
    const { context, page } = await stack.openPage();
    try {
      await welcome(page);
      // The shared classes on bare buttons inside the form, where the pointer reaches them.
      await page.evaluate(() => {
        const strip = document.createElement("div");
        strip.innerHTML =
          '<button type="button" class="primary" id="primary-off" disabled>Off</button>' +
          '<button type="button" class="primary" id="primary-on">On</button>' +
          '<button type="button" class="icon" id="icon-pressed" aria-pressed="true">P</button>' +
          '<button type="button" class="icon" id="icon-rest" aria-pressed="false">R</button>';
        document.querySelector("form.auth")!.prepend(strip);
      });
      const look = (id: string) =>
        page.locator(`#${id}`).evaluate((element) => {
          const style = getComputedStyle(element);
          return { color: style.color, background: style.backgroundColor, image: style.backgroundImage, opacity: style.opacity, transform: style.transform };
        });
      // Transitions take .16s.
      const settle = () => page.waitForTimeout(300);

      const off = await look("primary-off");
      assert.equal(off.opacity, "0.55");
      assert.match(off.image, /^linear-gradient\(110deg/);
      const iconPressed = await look("icon-pressed");
      assert.deepEqual([iconPressed.background, iconPressed.color], ["rgb(52, 49, 77)", "rgb(255, 255, 255)"]);
      const iconRest = await look("icon-rest");
      assert.deepEqual([iconRest.background, iconRest.color], ["rgba(0, 0, 0, 0)", "rgb(160, 167, 187)"]);

      const cases: { id: string; hover: Partial<Awaited<ReturnType<typeof look>>>; held: string }[] = [
        // A disabled primary keeps its gradient under the pointer and does not shrink.
        { id: "primary-off", hover: { image: off.image, opacity: "0.55" }, held: "none" },
        { id: "primary-on", hover: { background: "rgb(209, 195, 255)", image: "none" }, held: "matrix(0.96, 0, 0, 0.96, 0, 0)" },
        { id: "icon-rest", hover: { background: "rgb(52, 49, 77)", color: "rgb(255, 255, 255)" }, held: "matrix(0.96, 0, 0, 0.96, 0, 0)" },
      ];
      for (const { id, hover, held } of cases) {
        await page.locator(`#${id}`).hover({ force: true });
        await settle();
        const hovered = await look(id);
        for (const [key, value] of Object.entries(hover)) assert.equal(hovered[key as keyof typeof hovered], value, `${id} hovered: ${key}`);
        await page.mouse.down();
        await settle();
        assert.equal((await look(id)).transform, held, `${id} held`);
        await page.mouse.up();
      }
    } finally {
      await context.close();
    }
  });

  it("with reduced motion every animation ends at once", async () => {
    const context = await stack.browser.newContext({ reducedMotion: "reduce" });
    const page = await context.newPage();
    try {
      await page.goto(stack.app.url + "/");
      await welcome(page);
      // The shared busy marks and an open dialog, as the workspace draws them.
      await page.evaluate(() => {
        const holder = document.createElement("div");
        holder.innerHTML =
          '<svg class="spinner"></svg>' +
          '<div class="skeleton-list"><div class="skeleton-row"><span></span><div><span></span><span></span></div></div></div>' +
          '<dialog class="card dialog"><header><h2>T</h2></header></dialog>';
        document.querySelector("form.auth")!.append(holder);
        holder.querySelector("dialog")!.showModal();
      });
      const durations = await page.evaluate(() =>
        [".auth", ".entry-copy", ".entry-orbit span:nth-child(3)", ".spinner", ".skeleton-row > span", ".skeleton-row > div > span", ".dialog[open]"].map((selector) => {
          const style = getComputedStyle(document.querySelector(selector)!);
          return { selector, name: style.animationName, duration: parseFloat(style.animationDuration), count: style.animationIterationCount };
        }),
      );
      for (const { selector, name, duration, count } of durations) {
        // The animation is still there; it only ends at once.
        assert.notEqual(name, "none", selector);
        assert.ok(duration < 0.0001, `${selector} plays for ${duration}s`);
        assert.equal(count, "1", selector);
      }
    } finally {
      await context.close();
    }
  });
});
