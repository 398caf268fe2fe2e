// Conversations in a real browser against the development service: two or
// three people in their own browser contexts, reading and writing one channel,
// paging back through history, replying, editing, deleting, reacting and
// joining a community from an invitation.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import type { BrowserContext, Locator, Page } from "playwright-core";
import { buildDir, screenshot, signInThroughPage, startStack, type Stack } from "../lib/index.ts";

const PASSWORD = "conversation-pass-1";

const reactions = [
  { emoji: "👍", label: "Thumbs up" },
  { emoji: "❤️", label: "Heart" },
  { emoji: "😂", label: "Laugh" },
  { emoji: "🔥", label: "Fire" },
  { emoji: "🎉", label: "Celebrate" },
  { emoji: "😮", label: "Surprised" },
  { emoji: "😢", label: "Sad" },
  { emoji: "👀", label: "Eyes" },
];

// ---------------------------------------------------------------------------
// The data set: ada owns "Crew" (bob is a member, carol is not); "general" has
// 60 posts, "history" 300, "lounge" a busy mix for the screenshots.

function fixture() {
  const posts: Record<string, unknown>[] = [];
  for (let i = 1; i <= 60; i += 1) {
    posts.push({ ref: "g" + i, community: "Crew", channel: "general", author: i % 2 ? "bob" : "ada", body: "General " + i });
  }
  for (let i = 1; i <= 300; i += 1) {
    posts.push({ community: "Crew", channel: "history", author: i % 3 ? "bob" : "ada", body: "History " + i });
  }
  const lounge = [
    { author: "bob", body: "Morning all! The release candidate is up.", reactions: { "🎉": ["ada", "bob"], "👀": ["ada"] } },
    { author: "ada", body: "Nice. I will run the checks after lunch.", edited: true },
    { author: "bob", body: "This one was a mistake.", deleted: true },
    { author: "bob", body: "Can you look at the reconnect delay?\nIt doubles up to fifteen seconds.", ref: "q" },
    { author: "ada", body: "Yes, it is capped at 15 s now.", replyTo: "q", reactions: { "👍": ["bob"], "❤️": ["bob", "ada"] } },
    { author: "bob", body: "🔥🔥🔥", reactions: { "😂": ["ada"] } },
  ];
  for (const post of lounge) posts.push({ community: "Crew", channel: "lounge", ...post });
  return {
    accounts: [{ username: "ada" }, { username: "bob" }, { username: "carol" }],
    communities: [
      {
        name: "Crew",
        owner: "ada",
        members: ["bob"],
        channels: [
          { name: "general", kind: "TEXT" },
          { name: "history", kind: "TEXT" },
          { name: "lounge", kind: "TEXT" },
        ],
      },
    ],
    relationships: [
      { from: "ada", to: "bob", accepted: true },
      { from: "ada", to: "carol", accepted: true },
    ],
    posts,
  };
}

async function signInFirstTime(page: Page, username: string) {
  await signInThroughPage(page, username, PASSWORD);
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor();
}

async function shot(page: Page, name: string) {
  await screenshot(page, "conversation-" + name);
}

// ---------------------------------------------------------------------------
// Reading the page.

const list = (page: Page) => page.locator(".messages");
const articles = (page: Page) => page.locator("article.message");
const post = (page: Page, body: string) => articles(page).filter({ has: page.locator("p", { hasText: new RegExp(`^${body}$`) }) });
const composer = (page: Page) => page.getByRole("textbox", { name: "Message" });

async function openChannel(page: Page, name: string) {
  if (!(await page.getByRole("heading", { name: "Crew", level: 2 }).isVisible())) {
    await page.getByRole("button", { name: "Crew", exact: true }).click();
  }
  await page.locator(".side-content").getByRole("button", { name, exact: true }).click();
  await page.locator(".workspace-title h2", { hasText: name }).waitFor();
  await page.locator('.messages[aria-busy="false"]').waitFor();
}

/** The bodies of the posts drawn now; the list draws the posts near its viewport. */
async function bodies(page: Page): Promise<string[]> {
  return articles(page).evaluateAll((items) => items.map((item) => item.querySelector(".message-content > p")?.textContent ?? ""));
}

/**
 * Every post of the list, in the order the list shows them: the list is
 * scrolled from its top to its bottom so that each post is drawn once, and
 * put back where it was.
 */
async function allPosts(page: Page): Promise<{ id: number; body: string }[]> {
  // Without named functions inside: the page lacks the helper that tsx names them with.
  return list(page).evaluate(async (element) => {
    const seen = new Map<number, { id: number; body: string; top: number }>();
    const kept = element.scrollTop;
    element.scrollTop = 0;
    for (;;) {
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
      const frame = element.getBoundingClientRect().top - element.scrollTop;
      for (const item of Array.from(element.querySelectorAll("article.message"))) {
        const id = Number(item.id.slice("message-".length));
        const body = item.querySelector(".message-content > p")?.textContent ?? "";
        seen.set(id, { id, body, top: item.getBoundingClientRect().top - frame });
      }
      if (element.scrollTop + element.clientHeight >= element.scrollHeight - 1) break;
      element.scrollTop += element.clientHeight / 2;
    }
    element.scrollTop = kept;
    await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
    return [...seen.values()].sort((a, b) => a.top - b.top).map(({ id, body }) => ({ id, body }));
  });
}

async function scrollToBottom(page: Page) {
  await list(page).evaluate(async (element) => {
    element.scrollTop = element.scrollHeight;
    await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
  });
}

/** Scrolls up from the bottom until the post with this body is drawn, and brings it into view. */
async function scrollToPost(page: Page, body: string) {
  await list(page).evaluate(async (element, wanted) => {
    element.scrollTop = element.scrollHeight;
    for (;;) {
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
      const found = Array.from(element.querySelectorAll("article.message")).find(
        (item) => item.querySelector(".message-content > p")?.textContent === wanted,
      );
      if (found) {
        found.scrollIntoView({ block: "center" });
        await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
        return;
      }
      if (element.scrollTop === 0) throw new Error("no post " + wanted);
      element.scrollTop -= element.clientHeight / 2;
    }
  }, body);
}

async function distanceToBottom(page: Page): Promise<number> {
  return list(page).evaluate((element) => element.scrollHeight - element.clientHeight - element.scrollTop);
}

async function send(page: Page, text: string) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
  await assertEventually(async () => (await composer(page).inputValue()) === "", "the composer was cleared after " + text);
}

/** The same post however it is drawn later (an open edit form hides its text). */
async function pinned(page: Page, item: Locator): Promise<Locator> {
  return page.locator("#" + (await item.getAttribute("id")));
}

/** An action button of a post, with the pointer over the post so its bar shows. */
async function action(item: Locator, label: string) {
  await item.hover();
  return item.getByRole("button", { name: label, exact: true });
}

async function assertEventually(check: () => Promise<boolean>, what: string, timeout = 10_000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((wait) => setTimeout(wait, 50));
  }
  assert.fail("timed out waiting until " + what);
}

// ---------------------------------------------------------------------------

describe("conversations in the browser", { timeout: 600_000 }, () => {
  let stack: Stack;
  const contexts: BrowserContext[] = [];
  let ada: Page;
  let bob: Page;

  async function person(username: string): Promise<Page> {
    const { context, page } = await stack.openPage({ width: 1200, height: 800 });
    contexts.push(context);
    await signInFirstTime(page, username);
    return page;
  }

  before(async () => {
    const work = join(buildDir(), "e2e-conversation");
    rmSync(work, { recursive: true, force: true });
    mkdirSync(work, { recursive: true });
    const fixtureFile = join(work, "fixture.json");
    writeFileSync(fixtureFile, JSON.stringify(fixture()));
    stack = await startStack({ fixture: fixtureFile, buildName: "conversation" });
    ada = await person("ada");
    bob = await person("bob");
  });

  after(async () => {
    for (const context of contexts) await context.close().catch(() => {});
    await stack?.stop();
  });

  it("the road of one message: shown at the bottom of the sender and, after the live frame, of the other reader; a reader scrolled up stays", async () => {
    await openChannel(ada, "general");
    await openChannel(bob, "general");
    assert.deepEqual((await bodies(bob)).slice(-2), ["General 59", "General 60"]);
    assert.ok((await distanceToBottom(bob)) < 2, "a conversation opens at its bottom");

    // bob scrolls up to read; ada's post must not move him
    await list(bob).evaluate((element) => {
      element.scrollTop = 0;
    });
    await bob.waitForTimeout(100);
    const reachedBob = bob.waitForResponse(
      async (answer) => answer.url().includes("/messages?") && (await answer.text()).includes("Hello from ada"),
    );
    await send(ada, "Hello from ada");
    await post(ada, "Hello from ada").waitFor();
    assert.equal((await bodies(ada)).at(-1), "Hello from ada");
    assert.ok((await distanceToBottom(ada)) < 2, "the sender's list follows their own post");
    await reachedBob;
    await bob.waitForTimeout(300);
    assert.equal(await list(bob).evaluate((element) => element.scrollTop), 0, "the reader who scrolled up stays there");
    assert.equal((await allPosts(bob)).at(-1)?.body, "Hello from ada");

    // back at the bottom, bob follows the next post
    await list(bob).evaluate((element) => {
      element.scrollTop = element.scrollHeight;
    });
    await bob.waitForTimeout(100);
    await send(ada, "  And a second one, sent as typed  ");
    await articles(bob).filter({ hasText: "And a second one" }).waitFor();
    assert.equal((await bodies(bob)).at(-1), "  And a second one, sent as typed  ");
    await assertEventually(async () => (await distanceToBottom(bob)) < 2, "bob's list followed the new post");
    await shot(bob, "road-of-a-message");
  });

  it("Shift+Enter breaks the line and a draft of blanks is not sent", async () => {
    await openChannel(ada, "general");
    await composer(ada).fill("   ");
    assert.equal(await ada.getByRole("button", { name: "Send message" }).isDisabled(), true);
    await composer(ada).press("Enter");
    await composer(ada).fill("");
    await composer(ada).pressSequentially("two");
    await composer(ada).press("Shift+Enter");
    await composer(ada).pressSequentially("lines");
    assert.equal(await composer(ada).inputValue(), "two\nlines");
    await composer(ada).press("Enter");
    await assertEventually(async () => (await bodies(ada)).at(-1) === "two\nlines", "the two-line post is shown");
    assert.equal((await allPosts(ada)).filter(({ body }) => body.trim() === "").length, 0, "no blank post was sent");
  });

  it("Load older messages pages back through a conversation of 300 posts", async () => {
    await openChannel(bob, "history");
    let count = (await allPosts(bob)).length;
    assert.equal(count, 50);
    const older = bob.getByRole("button", { name: "Load older messages" });
    let presses = 0;
    while (await older.isVisible()) {
      const before = count;
      await older.click();
      presses += 1;
      await bob.locator(".older[disabled]").waitFor({ state: "detached" });
      await assertEventually(async () => (count = (await allPosts(bob)).length) > before, "an older page was merged");
      assert.ok(presses < 10, "the history ends");
    }
    assert.equal(presses, 5);
    await assertEventually(async () => (await allPosts(bob)).length === 300, "all 300 posts are shown");
    const all = await allPosts(bob);
    assert.deepEqual(
      all.map(({ body }) => body),
      Array.from({ length: 300 }, (_, i) => "History " + (i + 1)),
    );
    const ids = all.map(({ id }) => id);
    assert.deepEqual(ids, [...ids].sort((a, b) => a - b), "posts stay in ascending order of id");
    assert.ok((await articles(bob).count()) < 100, "only the posts near the viewport are drawn");
    assert.equal(new Set(ids).size, 300, "no post is shown twice");
  });

  it("replies carry the quote and jump to the quoted post", async () => {
    await openChannel(ada, "general");
    await openChannel(bob, "general");
    await scrollToPost(ada, "General 15");
    const quoted = post(ada, "General 15");
    await (await action(quoted, "Reply")).click();
    const banner = ada.locator(".reply-banner");
    assert.equal(await banner.locator("strong").textContent(), "Replying to bob");
    assert.equal(await banner.locator("span").textContent(), "General 15");
    assert.equal(await composer(ada).evaluate((field) => field === document.activeElement), true);
    await send(ada, "Replying to fifteen");
    await banner.waitFor({ state: "detached" });

    const answer = post(bob, "Replying to fifteen");
    await answer.waitFor();
    const quote = answer.locator("button.message-quote");
    assert.equal(await quote.locator("strong").textContent(), "bob");
    assert.equal(await quote.locator("span").textContent(), "General 15");
    await list(bob).evaluate((element) => {
      element.scrollTop = element.scrollHeight;
    });
    await quote.click();
    const target = post(bob, "General 15");
    await assertEventually(
      async () => (await target.evaluate((element) => element === document.activeElement)) === true,
      "the quoted post has the focus",
    );
    const [box, frame] = [await target.boundingBox(), await list(bob).boundingBox()];
    assert.ok(box && frame && box.y >= frame.y && box.y + box.height <= frame.y + frame.height, "the quoted post is in view");
    await shot(bob, "reply-jump");
  });

  it("edits a post; the other reader sees the new text and the Edited mark", async () => {
    await openChannel(ada, "general");
    await openChannel(bob, "general");
    // bob's list was left at a quoted post; the posts of this test are near the bottom
    await scrollToBottom(bob);
    const mine = await pinned(ada, post(ada, "General 58"));
    await (await action(mine, "Edit message")).click();
    const field = mine.getByRole("textbox", { name: "Edit message text" });
    assert.equal(await field.inputValue(), "General 58");
    const save = mine.getByRole("button", { name: "Save changes" });
    assert.equal(await save.isDisabled(), true, "an unchanged text cannot be saved");
    await field.fill("General 58, corrected");
    await save.click();
    await field.waitFor({ state: "detached" });
    const edited = post(bob, "General 58, corrected");
    await edited.waitFor();
    assert.equal(await edited.locator(".message-header small").textContent(), "Edited");

    // Escape closes an edit form without sending
    const other = await pinned(ada, post(ada, "General 56"));
    await (await action(other, "Edit message")).click();
    await other.getByRole("textbox", { name: "Edit message text" }).fill("never sent");
    await other.getByRole("textbox", { name: "Edit message text" }).press("Escape");
    await other.getByRole("textbox", { name: "Edit message text" }).waitFor({ state: "detached" });
    await ada.waitForTimeout(300);
    assert.equal(await post(bob, "General 56").count(), 1);
  });

  it("an open edit form keeps its text while its post is scrolled far out of view and back", async () => {
    await openChannel(ada, "general");
    await scrollToBottom(ada);
    const mine = await pinned(ada, post(ada, "General 52"));
    await (await action(mine, "Edit message")).click();
    const field = mine.getByRole("textbox", { name: "Edit message text" });
    await field.fill("General 52, half written");
    // The form stays also without the focus in it.
    await field.evaluate((element) => (element as HTMLElement).blur());
    await list(ada).evaluate(async (element) => {
      element.scrollTop = 0;
      await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
    });
    assert.equal((await bodies(ada))[0], (await allPosts(ada))[0].body, "the top of the list is drawn");
    await scrollToBottom(ada);
    assert.equal(await field.inputValue(), "General 52, half written");
    await field.press("Escape");
    await field.waitFor({ state: "detached" });
  });

  it("deletes a post only after its confirmation", async () => {
    await openChannel(ada, "general");
    await openChannel(bob, "general");
    // bob's list was left at a quoted post; the posts of this test are near the bottom
    await scrollToBottom(bob);
    const mine = await pinned(ada, post(ada, "General 54"));
    await (await action(mine, "Delete message")).click();
    const confirm = mine.getByRole("group", { name: "Confirm deletion" });
    assert.equal(await confirm.locator("span").textContent(), "Delete this message?");
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    await ada.waitForTimeout(300);
    assert.equal(await post(bob, "General 54").count(), 1, "Cancel deletes nothing");

    const id = await mine.getAttribute("id");
    await (await action(mine, "Delete message")).click();
    await mine.getByRole("group", { name: "Confirm deletion" }).getByRole("button", { name: "Delete" }).click();
    for (const page of [ada, bob]) {
      const gone = page.locator("#" + id);
      await gone.locator(".deleted-note", { hasText: "Message deleted" }).waitFor();
      assert.equal(await gone.getAttribute("class"), "message message-deleted");
      assert.equal(await gone.getByRole("group", { name: "Message actions" }).count(), 0);
    }
  });

  it("turns each of the eight reactions on and off", async () => {
    await openChannel(ada, "general");
    await openChannel(bob, "general");
    // bob's list was left at a quoted post; the posts of this test are near the bottom
    await scrollToBottom(bob);
    const target = post(ada, "General 57");
    for (const { emoji, label } of reactions) {
      await (await action(target, "Add reaction")).click();
      await target.getByRole("group", { name: "Choose a reaction" }).getByRole("button", { name: label }).click();
      const listed = target.getByLabel("Reactions").getByRole("button", { name: `${label}, 1 reactions` });
      await listed.waitFor();
      assert.equal(await listed.getAttribute("aria-pressed"), "true");
      assert.equal(await listed.textContent(), emoji + "1");
    }
    // bob sees all eight, none of them his
    const seen = post(bob, "General 57").getByLabel("Reactions").getByRole("button");
    await assertEventually(async () => (await seen.count()) === 8, "bob sees the eight reactions");
    assert.deepEqual(await seen.evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-pressed"))), Array(8).fill("false"));
    await shot(ada, "reactions");

    // bob adds his thumbs up from the list: the count goes to 2 for both
    await post(bob, "General 57").getByRole("button", { name: "Thumbs up, 1 reactions" }).click();
    await target.getByRole("button", { name: "Thumbs up, 2 reactions" }).waitFor();

    for (const { label } of reactions) {
      const count = label === "Thumbs up" ? 2 : 1;
      await target.getByLabel("Reactions").getByRole("button", { name: `${label}, ${count} reactions` }).click();
      if (count === 1) {
        await target.getByRole("button", { name: `${label}, 1 reactions` }).waitFor({ state: "detached" });
      } else {
        const left = target.getByRole("button", { name: "Thumbs up, 1 reactions" });
        await left.waitFor();
        assert.equal(await left.getAttribute("aria-pressed"), "false");
      }
    }
    assert.equal(await target.getByLabel("Reactions").getByRole("button").count(), 1);
  });

  it("an invitation sent from the direct conversation is joined from its card and opens the community", async () => {
    const carol = await person("carol");
    assert.equal(await carol.getByRole("button", { name: "Crew", exact: true }).count(), 0);
    await ada.getByRole("button", { name: "Direct messages" }).click();
    await ada.locator(".side-content").getByRole("button", { name: "carol" }).click();
    await ada.getByRole("button", { name: "Invite to community" }).click();
    await ada.getByRole("dialog").getByRole("button", { name: "Send invite" }).click();
    const sent = ada.locator(".invite");
    await sent.waitFor();
    assert.equal(await sent.locator("h3").textContent(), "Crew");
    assert.equal(await sent.getByRole("button").count(), 0, "the sender's card has no button");
    assert.equal(await articles(ada).last().getByRole("button", { name: "Edit message" }).count(), 0);

    await carol.locator(".side-content").getByRole("button", { name: "ada" }).click();
    const card = carol.locator(".invite");
    await card.waitFor();
    assert.equal(await card.locator("small").textContent(), "COMMUNITY INVITATION");
    await shot(carol, "invitation");
    await card.getByRole("button", { name: "Join community" }).click();
    await carol.locator(".sidebar header h2", { hasText: "Crew" }).waitFor();
    await carol.locator(".workspace-title h2", { hasText: "general" }).waitFor();
    assert.match((await carol.getByRole("button", { name: "Crew", exact: true }).getAttribute("class")) ?? "", /selected/);
    await post(carol, "General 60").waitFor();

    // back in the direct conversation the card now opens the community
    await carol.getByRole("button", { name: "Direct messages" }).click();
    await carol.locator(".side-content").getByRole("button", { name: "ada" }).click();
    await carol.locator(".invite").getByRole("button", { name: "Open community" }).click();
    await carol.locator(".workspace-title h2", { hasText: "general" }).waitFor();
  });

  it("screenshots of a busy conversation", async () => {
    await openChannel(ada, "lounge");
    await post(ada, "🔥🔥🔥").waitFor();
    await shot(ada, "busy");
    await (await action(post(ada, "Nice. I will run the checks after lunch."), "Add reaction")).click();
    await (await action(post(ada, "🔥🔥🔥"), "Reply")).click();
    await composer(ada).fill("Typing a reply…");
    await shot(ada, "busy-picker-reply");
    await composer(ada).press("Escape");
    await ada.locator(".reply-banner").waitFor({ state: "detached" });
    assert.equal(await composer(ada).inputValue(), "Typing a reply…", "Escape keeps the draft");
  });
});
