import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Post, PostChange } from "../api/service";
import { MessageItem, type MessageItemProps } from "./MessageItem";

afterEach(cleanup);

const me = "u-me";

function makePost(fields: Partial<Post> = {}): Post {
  return {
    id: 7,
    author: { id: me, username: "ada" },
    createdAt: "2026-12-21T10:15:00Z",
    body: "hello there",
    ...fields,
  };
}

/** A deferred answer of `manage`, settled by the test. */
function pendingManage() {
  let settle: (done: boolean) => void = () => {};
  const manage = vi.fn(
    (_postId: number, _change: PostChange) =>
      new Promise<boolean>((resolve) => {
        settle = resolve;
      }),
  );
  return { manage, settle: (done: boolean) => settle(done) };
}

function draw(fields: Partial<Post> = {}, props: Partial<MessageItemProps> = {}) {
  const manage = props.manage ?? vi.fn(async () => true);
  const all: MessageItemProps = {
    post: makePost(fields),
    userId: me,
    joined: false,
    reply: vi.fn(),
    acceptInvite: vi.fn(),
    ...props,
    manage,
  };
  const view = render(<MessageItem {...all} />);
  return { ...view, props: all, manage, user: userEvent.setup() };
}

const bar = () => screen.getByRole("group", { name: "Message actions" });

describe("MessageItem drawing", () => {
  it("draws the article with its id, the author, the time and the edited mark", () => {
    const { container } = draw({ editedAt: "2026-12-21T11:00:00Z" });
    const article = container.querySelector("article")!;
    expect(article.id).toBe("message-7");
    expect(article.getAttribute("tabindex")).toBe("-1");
    expect(article.className).toBe("message");
    const time = article.querySelector("time")!;
    expect(time.getAttribute("datetime")).toBe("2026-12-21T10:15:00Z");
    expect(time.textContent).toMatch(/^Dec 21, 2026, \d{1,2}:\d{2}\s[AP]M$/);
    expect(screen.getByText("Edited").getAttribute("title")).toBe(new Date("2026-12-21T11:00:00Z").toLocaleString());
    expect(screen.getByText("hello there").tagName).toBe("P");
  });

  it("shows an unreadable date as received instead of failing", () => {
    draw({ createdAt: "yesterday-ish" });
    expect(screen.getByText("yesterday-ish").tagName).toBe("TIME");
  });

  it("draws a deleted post with the note only: no actions, quote, reactions", () => {
    const { container } = draw({
      deletedAt: "2026-12-21T12:00:00Z",
      editedAt: "2026-12-21T11:00:00Z",
      replyTo: { id: 3, author: { username: "bob" }, body: "quoted" },
      reactions: [{ emoji: "\u{1F44D}", count: 2, mine: true }],
    });
    expect(container.querySelector("article")!.className).toBe("message message-deleted");
    expect(screen.getByText("Message deleted").className).toBe("deleted-note");
    expect(screen.getByText("Edited")).toBeTruthy();
    expect(screen.getByText("ada")).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Message actions" })).toBeNull();
    expect(container.querySelector(".message-quote")).toBeNull();
    expect(container.querySelector(".reaction-list")).toBeNull();
    expect(screen.queryByText("hello there")).toBeNull();
  });

  it.each([
    { name: "own post", author: me, invite: false, labels: ["Add reaction", "Reply", "Edit message", "Delete message"] },
    { name: "own invitation", author: me, invite: true, labels: ["Add reaction", "Reply", "Delete message"] },
    { name: "someone else's post", author: "u-bob", invite: false, labels: ["Add reaction", "Reply"] },
  ])("action bar of $name", ({ author, invite, labels }) => {
    draw({ author: { id: author, username: "x" }, invite: invite ? { id: "c1", name: "Crew" } : null });
    const buttons = within(bar()).getAllByRole("button");
    expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual(labels);
    expect(buttons.map((button) => button.getAttribute("title"))).toEqual(labels);
  });

  it.each([
    { name: "own invitation has no button", author: me, joined: false, button: null },
    { name: "member of the community opens it", author: "u-bob", joined: true, button: "Open community" },
    { name: "anyone else joins it", author: "u-bob", joined: false, button: "Join community" },
  ])("invitation card: $name", ({ author, joined, button }) => {
    const acceptInvite = vi.fn();
    const { container } = draw(
      { author: { id: author, username: "x" }, invite: { id: "c1", name: "Crew" }, body: "not shown" },
      { joined, acceptInvite },
    );
    const card = container.querySelector(".invite")!;
    expect(within(card as HTMLElement).getByText("COMMUNITY INVITATION").tagName).toBe("SMALL");
    expect(within(card as HTMLElement).getByRole("heading", { name: "Crew" })).toBeTruthy();
    expect(screen.queryByText("not shown")).toBeNull();
    const buttons = within(card as HTMLElement).queryAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(button ? [button] : []);
    if (button) {
      buttons[0].click();
      expect(acceptInvite).toHaveBeenCalledTimes(1);
      expect(acceptInvite).toHaveBeenCalledWith(7);
    }
  });

  it.each([
    { name: "plain post", replyTo: { id: 3, author: { username: "bob" }, body: "the question" }, text: "the question" },
    {
      name: "deleted post",
      replyTo: { id: 3, author: { username: "bob" }, body: "gone", deletedAt: "2026-12-21T09:00:00Z" },
      text: "Message deleted",
    },
    {
      name: "invitation",
      replyTo: { id: 3, author: { username: "bob" }, body: "", invite: { name: "Crew" } },
      text: "Invitation to Crew",
    },
  ])("quote of a $name", ({ replyTo, text }) => {
    const { container } = draw({ replyTo });
    const quote = container.querySelector(".message-quote")!;
    expect(quote.querySelector("strong")!.textContent).toBe("bob");
    expect(quote.querySelector("span")!.textContent).toBe(text);
  });

  it("a quote is a button only when the quoted post can be jumped to", async () => {
    const replyTo = { id: 3, author: { username: "bob" }, body: "q" };
    const jump = vi.fn();
    const first = draw({ replyTo }, { jump });
    const quote = first.container.querySelector(".message-quote")!;
    expect(quote.tagName).toBe("BUTTON");
    await first.user.click(quote);
    expect(jump).toHaveBeenCalledTimes(1);
    expect(jump).toHaveBeenCalledWith(3);
    cleanup();
    const second = draw({ replyTo });
    expect(second.container.querySelector(".message-quote")!.tagName).toBe("DIV");
  });
});

describe("MessageItem edit form", () => {
  async function openEdit(body: string, manage?: MessageItemProps["manage"]) {
    const drawn = draw({ body }, manage ? { manage } : {});
    await drawn.user.click(screen.getByRole("button", { name: "Edit message" }));
    return { ...drawn, field: screen.getByRole("textbox", { name: "Edit message text" }) as HTMLTextAreaElement };
  }
  const save = () => screen.getByRole("button", { name: "Save changes" }) as HTMLButtonElement;

  it("opens with the body, focused, and pins the action bar with its buttons disabled", async () => {
    const { field } = await openEdit("hello there");
    expect(field.value).toBe("hello there");
    expect(document.activeElement).toBe(field);
    expect(field.maxLength).toBe(4000);
    expect(bar().className).toBe("message-actions pinned");
    for (const button of within(bar()).getAllByRole("button")) expect((button as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    { name: "unchanged text", body: "hello", typed: null, enabled: false },
    { name: "only spaces", body: "hello", typed: "   ", enabled: false },
    { name: "unchanged body ending in a space", body: "hello ", typed: null, enabled: true },
    { name: "unchanged body ending in a line break", body: "hello\n", typed: null, enabled: true },
    { name: "a real change", body: "hello", typed: "hello world", enabled: true },
    { name: "a change of surrounding spaces only", body: "hello", typed: "  hello  ", enabled: false },
  ])("Save changes with $name: enabled = $enabled", async ({ body, typed, enabled }) => {
    const { field, user } = await openEdit(body);
    if (typed !== null) {
      await user.clear(field);
      if (typed) await user.type(field, typed);
    }
    expect(save().disabled).toBe(!enabled);
  });

  it("sends the text untrimmed and closes the form on success", async () => {
    const { field, user, manage } = await openEdit("hello");
    await user.clear(field);
    await user.type(field, "  new text ");
    await user.click(save());
    expect(manage).toHaveBeenCalledWith(7, { action: "edit", body: "  new text " });
    expect(screen.queryByRole("textbox", { name: "Edit message text" })).toBeNull();
  });

  it("Enter adds a line break and sends nothing", async () => {
    const { field, user, manage } = await openEdit("hello");
    await user.type(field, "{Enter}more");
    expect(field.value).toBe("hello\nmore");
    expect(manage).not.toHaveBeenCalled();
  });

  it("keeps the form and the typed text open after a failure, and refuses a second save while busy", async () => {
    const pending = pendingManage();
    const { field, user } = await openEdit("hello", pending.manage);
    await user.type(field, "!");
    await user.click(save());
    expect(save().disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    // Escape while busy keeps the form
    await user.type(field, "{Escape}");
    expect(screen.getByRole("textbox", { name: "Edit message text" })).toBeTruthy();
    field.form!.requestSubmit();
    expect(pending.manage).toHaveBeenCalledTimes(1);
    await act(async () => pending.settle(false));
    expect((screen.getByRole("textbox", { name: "Edit message text" }) as HTMLTextAreaElement).value).toBe("hello!");
    expect(save().disabled).toBe(false);
  });

  it.each(["Cancel", "Escape"])("%s closes the form; reopening starts from the body again", async (how) => {
    const { field, user } = await openEdit("hello");
    await user.type(field, " draft");
    if (how === "Cancel") await user.click(screen.getByRole("button", { name: "Cancel" }));
    else await user.type(field, "{Escape}");
    expect(screen.queryByRole("textbox", { name: "Edit message text" })).toBeNull();
    expect(screen.getByText("hello").tagName).toBe("P");
    await user.click(screen.getByRole("button", { name: "Edit message" }));
    expect((screen.getByRole("textbox", { name: "Edit message text" }) as HTMLTextAreaElement).value).toBe("hello");
  });
});

describe("MessageItem delete confirmation", () => {
  it("asks first; Cancel sends nothing", async () => {
    const { user, manage } = draw();
    await user.click(screen.getByRole("button", { name: "Delete message" }));
    const confirm = screen.getByRole("group", { name: "Confirm deletion" });
    expect(within(confirm).getByText("Delete this message?")).toBeTruthy();
    expect(bar().className).toBe("message-actions pinned");
    await user.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("group", { name: "Confirm deletion" })).toBeNull();
    expect(manage).not.toHaveBeenCalled();
  });

  it("sends the delete once, stays while it runs and after a failure, and goes on success", async () => {
    const pending = pendingManage();
    const { user } = draw({}, { manage: pending.manage });
    await user.click(screen.getByRole("button", { name: "Delete message" }));
    const deleteButton = () =>
      within(screen.getByRole("group", { name: "Confirm deletion" })).getByRole("button", { name: "Delete" });
    await user.click(deleteButton());
    expect(pending.manage).toHaveBeenCalledWith(7, { action: "delete" });
    expect((deleteButton() as HTMLButtonElement).disabled).toBe(true);
    expect(deleteButton().querySelector(".spinner")).toBeTruthy();
    await act(async () => pending.settle(false));
    expect((deleteButton() as HTMLButtonElement).disabled).toBe(false);
    await user.click(deleteButton());
    await act(async () => pending.settle(true));
    expect(screen.queryByRole("group", { name: "Confirm deletion" })).toBeNull();
    expect(pending.manage).toHaveBeenCalledTimes(2);
  });
});

describe("MessageItem reactions", () => {
  const heart = "\u2764\uFE0F";
  const bareHeart = "\u2764";

  it("lists every reported reaction with its label and count, and toggles with the opposite of mine", async () => {
    const { user, manage } = draw({
      reactions: [
        { emoji: "\u{1F44D}", count: 1, mine: false },
        { emoji: heart, count: 3, mine: true },
        { emoji: "\u{1F955}", count: 2, mine: false },
      ],
    });
    const list = screen.getByLabelText("Reactions");
    const buttons = within(list).getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual([
      "Thumbs up, 1 reactions",
      "Heart, 3 reactions",
      "\u{1F955}, 2 reactions",
    ]);
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "true", "false"]);
    expect(buttons.map((b) => b.className)).toEqual(["reaction", "reaction reacted", "reaction"]);
    expect(buttons[1].textContent).toBe(heart + "3");
    await user.click(buttons[1]);
    expect(manage).toHaveBeenLastCalledWith(7, { action: "react", emoji: heart, active: false });
    await user.click(buttons[2]);
    expect(manage).toHaveBeenLastCalledWith(7, { action: "react", emoji: "\u{1F955}", active: true });
  });

  it.each([
    { name: "absent", reactions: undefined },
    { name: "null", reactions: null },
    { name: "empty", reactions: [] },
  ])("no reaction list when reactions are $name", ({ reactions }) => {
    const { container } = draw({ reactions });
    expect(container.querySelector(".reaction-list")).toBeNull();
  });

  it("the picker offers the eight in order, marks the person's own, and closes after a reaction", async () => {
    const { user, manage } = draw({
      reactions: [
        { emoji: "\u{1F525}", count: 2, mine: true },
        { emoji: bareHeart, count: 1, mine: true },
        { emoji: "\u{1F440}", count: 4, mine: false },
      ],
    });
    const toggle = screen.getByRole("button", { name: "Add reaction" });
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    await user.click(toggle);
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(bar().className).toBe("message-actions pinned");
    const picker = screen.getByRole("group", { name: "Choose a reaction" });
    const buttons = within(picker).getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual([
      "\u{1F44D}",
      heart,
      "\u{1F602}",
      "\u{1F525}",
      "\u{1F389}",
      "\u{1F62E}",
      "\u{1F622}",
      "\u{1F440}",
    ]);
    expect(buttons.map((b) => b.getAttribute("title"))).toEqual([
      "Thumbs up",
      "Heart",
      "Laugh",
      "Fire",
      "Celebrate",
      "Surprised",
      "Sad",
      "Eyes",
    ]);
    // a heart reported without U+FE0F is another emoji: not marked in the picker
    expect(buttons.map((b) => b.getAttribute("aria-pressed"))).toEqual([
      "false",
      "false",
      "false",
      "true",
      "false",
      "false",
      "false",
      "false",
    ]);
    expect(screen.getByRole("button", { name: bareHeart + ", 1 reactions" })).toBeTruthy();
    await user.click(buttons[1]);
    expect(manage).toHaveBeenLastCalledWith(7, { action: "react", emoji: heart, active: true });
    expect(screen.queryByRole("group", { name: "Choose a reaction" })).toBeNull();
    await user.click(toggle);
    await user.click(within(screen.getByRole("group", { name: "Choose a reaction" })).getByRole("button", { name: "Fire" }));
    expect(manage).toHaveBeenLastCalledWith(7, { action: "react", emoji: "\u{1F525}", active: false });
  });

  it("keeps the picker open after a failed reaction and ignores presses while one runs", async () => {
    const pending = pendingManage();
    const { user } = draw({ reactions: [{ emoji: "\u{1F44D}", count: 1, mine: false }] }, { manage: pending.manage });
    await user.click(screen.getByRole("button", { name: "Add reaction" }));
    const picker = screen.getByRole("group", { name: "Choose a reaction" });
    const laugh = within(picker).getByRole("button", { name: "Laugh" }) as HTMLButtonElement;
    await user.click(laugh);
    expect(laugh.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Thumbs up, 1 reactions" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Add reaction" }) as HTMLButtonElement).disabled).toBe(true);
    laugh.click();
    expect(pending.manage).toHaveBeenCalledTimes(1);
    await act(async () => pending.settle(false));
    expect(screen.getByRole("group", { name: "Choose a reaction" })).toBeTruthy();
    expect(laugh.disabled).toBe(false);
  });

  it("Reply stays available with the picker open", async () => {
    const { user, props } = draw();
    await user.click(screen.getByRole("button", { name: "Add reaction" }));
    await user.click(screen.getByRole("button", { name: "Reply" }));
    expect(props.reply).toHaveBeenCalledTimes(1);
    expect(props.reply).toHaveBeenCalledWith(7);
    expect(screen.getByRole("group", { name: "Choose a reaction" })).toBeTruthy();
  });
});

