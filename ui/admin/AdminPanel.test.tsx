import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AdminState, AdminUser } from "../api/service";
import { FakeService } from "../workspace/testService";
import { accountState } from "./adminData";
import { AdminPanel } from "./AdminPanel";
import { inSession } from "../test/session";

const user = (id: string, flags: Partial<AdminUser> = {}): AdminUser => ({
  id: "u-" + id,
  username: id,
  admin: false,
  disabled: false,
  hasPassword: true,
  ...flags,
});

// Channel ids are numbers here, so the bodies show they go back as received.
function sample(): AdminState {
  return {
    users: [
      user("root", { admin: true }),
      user("alice"),
      user("bob", { disabled: true }),
      user("carol", { hasPassword: false }),
    ],
    communities: [
      {
        id: "c1",
        name: "Crew",
        ownerId: "u-alice",
        owner: { username: "alice" },
        channels: [
          { id: 5, name: "general", kind: "TEXT" },
          { id: 6, name: "talk", kind: "VOICE" },
        ],
        members: [{ user: { id: "u-alice", username: "alice" } }, { user: { id: "u-bob", username: "bob" } }],
      },
      {
        id: "c2",
        name: "Den",
        ownerId: "u-bob",
        owner: { username: "bob" },
        channels: [],
        members: [{ user: { id: "u-bob", username: "bob" } }],
      },
    ],
  };
}

const CHANGE_ROUTES = ["/admin/accounts", "/admin/accounts/manage", "/admin/communities/manage", "/admin/channels/manage", "/channels"];

let service: FakeService;
let adminState: AdminState;

beforeEach(() => {
  service = new FakeService();
  adminState = sample();
  service.on("GET /admin/state", () => ({ status: 200, body: structuredClone(adminState) }));
  for (const route of CHANGE_ROUTES) service.on("POST " + route, () => ({ status: 200, body: {} }));
  vi.stubGlobal("fetch", service.fetch);
});

afterEach(() => vi.unstubAllGlobals());

function show() {
  const onUnauthorized = vi.fn();
  const view = render(inSession(<AdminPanel />, { user: { id: "u-root", username: "root", admin: true }, signedOut: onUnauthorized }));
  return { onUnauthorized, view, person: userEvent.setup() };
}

async function loaded() {
  await waitFor(() => expect(screen.queryByRole("status", { name: "Loading administration" })).toBeNull());
}

async function showLoaded() {
  const shown = show();
  await loaded();
  return shown;
}

const changesSent = () => service.requests.filter((request) => request.method === "POST");
const reads = () => service.sent("GET /admin/state").length;
const statusLine = () => document.querySelector(".admin-content > p[role=status]")?.textContent ?? null;
const errorLine = () => document.querySelector(".admin-content > p.error[role=alert]")?.textContent ?? null;
// The confirmation card is the one card whose actions sit directly inside it.
const card = () => document.querySelector(".admin-content > section.admin-card:has(> .admin-actions)") as HTMLElement | null;
const question = () => card()?.querySelector("h3")?.textContent ?? null;
const tab = (name: string) => within(screen.getByRole("navigation", { name: "Administration sections" })).getByRole("button", { name });
const row = (username: string) =>
  Array.from(document.querySelectorAll<HTMLElement>(".admin-row")).find((item) => item.querySelector("strong")?.textContent === username)!;
const inRow = (username: string, name: string) => within(row(username)).getByRole("button", { name });
const channelForm = (name: string) => screen.getByRole("textbox", { name: "Name for " + name }).closest("form") as HTMLElement;
const confirmButton = () => screen.getByRole("button", { name: "Confirm" });

async function settled(readsBefore: number) {
  await waitFor(() => expect(reads()).toBe(readsBefore + 1));
  await act(async () => {});
}

describe("state word of an account", () => {
  it.each([
    ["an administrator, whatever else holds", { admin: true, disabled: true, hasPassword: false }, "Administrator"],
    ["a disabled account with a password", { disabled: true }, "Disabled"],
    ["a disabled account awaiting its password", { disabled: true, hasPassword: false }, "Disabled"],
    ["an account with a password", {}, "Active"],
    ["an account without one", { hasPassword: false }, "Awaiting password setup"],
  ])("%s", (_name, flags, word) => {
    expect(accountState(user("x", flags))).toBe(word);
  });
});

describe("first read", () => {
  it("shows the skeleton and a disabled, spinning refresh until the read settles, then the accounts", async () => {
    service.hold("GET /admin/state");
    show();
    expect(screen.getByRole("status", { name: "Loading administration" })).toBeTruthy();
    const refresh = screen.getByRole("button", { name: "Refresh administration" }) as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector(".spinner")).not.toBeNull();
    expect(tab("Accounts").getAttribute("aria-pressed")).toBe("true");
    expect(tab("Communities").getAttribute("aria-pressed")).toBe("false");
    await waitFor(() => expect(service.sent("GET /admin/state")).toHaveLength(1));
    expect(service.sent("GET /admin/state")[0].authorization).toBe("Bearer secret-token");

    await act(async () => service.release("GET /admin/state", 0, sample()));
    await loaded();
    expect(refresh.disabled).toBe(false);
    expect(refresh.querySelector(".spinner")).toBeNull();
    expect(screen.getByRole("heading", { name: "Accounts · 4" })).toBeTruthy();
    const rows = Array.from(document.querySelectorAll(".admin-row")).map((item) => [
      item.querySelector("strong")!.textContent,
      item.querySelector("small")!.textContent,
      Array.from(item.querySelectorAll("button")).map((button) => button.textContent),
    ]);
    expect(rows).toEqual([
      ["root", "Administrator", []],
      ["alice", "Active", ["Reset password", "Disable"]],
      ["bob", "Disabled", ["Reset password", "Enable"]],
      ["carol", "Awaiting password setup", ["Disable"]],
    ]);
    expect(statusLine()).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("a failed read shows its message and no data; a later refresh clears it", async () => {
    service.fail("GET /admin/state", 500, "Database is down");
    await showLoaded();
    expect(errorLine()).toBe("Database is down");
    expect(screen.getByRole("heading", { name: "Accounts · 0" })).toBeTruthy();
    fireEvent.click(tab("Communities"));
    expect(screen.getByRole("option", { name: "No communities yet" })).toBeTruthy();

    service.on("GET /admin/state", () => ({ status: 200, body: sample() }));
    fireEvent.click(screen.getByRole("button", { name: "Refresh administration" }));
    await waitFor(() => expect(statusLine()).toBe("Administration refreshed."));
    expect(errorLine()).toBeNull();
    expect((screen.getByRole("combobox", { name: "Community" }) as HTMLSelectElement).value).toBe("c1");
  });

  it.each([
    ["a network failure shows the platform's message", () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
    ["a failure that is no error object shows the console's own text", () => Promise.reject("gone"), "Administration request failed."],
    [
      "an answer without its lists is refused",
      () => Promise.resolve(new Response(JSON.stringify({ users: [{}], communities: [{ id: "c1" }] }), { status: 200 })),
      "The service sent administration data that could not be read.",
    ],
  ])("%s", async (_name, fetch, text) => {
    vi.stubGlobal("fetch", fetch);
    await showLoaded();
    expect(errorLine()).toBe(text);
  });

  it("a status 401 signs out locally and shows no error line", async () => {
    service.fail("GET /admin/state", 401, "Your session has ended.");
    const { onUnauthorized } = await showLoaded();
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(onUnauthorized).toHaveBeenCalledWith();
    expect(errorLine()).toBeNull();
  });

  it("is dropped when the console goes away first", async () => {
    service.hold("GET /admin/state");
    const { onUnauthorized, view } = show();
    await waitFor(() => expect(service.sent("GET /admin/state")).toHaveLength(1));
    view.unmount();
    await act(async () => service.release("GET /admin/state", 0, { message: "Session ended." }, 401));
    expect(onUnauthorized).not.toHaveBeenCalled();
  });
});

// Every change with the body it sends, its keys in order, and the question asked first.
const changes: {
  name: string;
  section: "Accounts" | "Communities";
  press: (person: ReturnType<typeof userEvent.setup>) => Promise<void>;
  question: string | null;
  route: string;
  body: string;
  success?: string;
}[] = [
  {
    name: "create an account, spaces and all",
    section: "Accounts",
    press: async (person) => {
      await person.type(screen.getByRole("textbox", { name: "New username" }), " new one ");
      await person.click(screen.getByRole("button", { name: "Create account" }));
    },
    question: null,
    route: "POST /admin/accounts",
    body: '{"username":" new one "}',
    success: "Account created. The user can set a password at sign-in.",
  },
  {
    name: "reset a password",
    section: "Accounts",
    press: (person) => person.click(inRow("alice", "Reset password")),
    question: "Reset password for alice?",
    route: "POST /admin/accounts/manage",
    body: '{"id":"u-alice","action":"reset"}',
  },
  {
    name: "disable an account",
    section: "Accounts",
    press: (person) => person.click(inRow("alice", "Disable")),
    question: "Disable alice?",
    route: "POST /admin/accounts/manage",
    body: '{"id":"u-alice","action":"disable"}',
  },
  {
    name: "enable an account",
    section: "Accounts",
    press: (person) => person.click(inRow("bob", "Enable")),
    question: null,
    route: "POST /admin/accounts/manage",
    body: '{"id":"u-bob","action":"enable"}',
  },
  {
    name: "rename the community",
    section: "Communities",
    press: async (person) => {
      const field = screen.getByRole("textbox", { name: "Community name" });
      await person.clear(field);
      await person.type(field, " Crew 2");
      await person.click(within(field.closest("form")!).getByRole("button", { name: "Rename" }));
    },
    question: null,
    route: "POST /admin/communities/manage",
    body: '{"action":"rename","id":"c1","name":" Crew 2"}',
  },
  {
    name: "delete the community",
    section: "Communities",
    press: (person) => person.click(screen.getByRole("button", { name: "Delete community" })),
    question: "Delete Crew and its channels, messages, and invites?",
    route: "POST /admin/communities/manage",
    body: '{"id":"c1","action":"delete"}',
  },
  {
    name: "remove a member",
    section: "Communities",
    press: (person) => person.click(inRow("bob", "Remove")),
    question: "Remove bob from Crew?",
    route: "POST /admin/communities/manage",
    body: '{"id":"c1","action":"remove-member","userId":"u-bob"}',
  },
  {
    name: "add a voice channel",
    section: "Communities",
    press: async (person) => {
      await person.type(screen.getByRole("textbox", { name: "New channel name" }), "news ");
      await person.selectOptions(screen.getByRole("combobox", { name: "Channel type" }), "Voice");
      await person.click(screen.getByRole("button", { name: "Add channel" }));
    },
    question: null,
    route: "POST /channels",
    body: '{"communityId":"c1","name":"news ","kind":"VOICE"}',
  },
  {
    name: "rename a channel to its present name",
    section: "Communities",
    press: (person) => person.click(within(channelForm("general")).getByRole("button", { name: "Rename" })),
    question: null,
    route: "POST /admin/channels/manage",
    body: '{"action":"rename","id":5,"name":"general"}',
  },
  {
    name: "delete a channel",
    section: "Communities",
    press: (person) => person.click(within(channelForm("talk")).getByRole("button", { name: "Delete" })),
    question: "Delete talk and its message history?",
    route: "POST /admin/channels/manage",
    body: '{"id":6,"action":"delete"}',
  },
];

describe("changes", () => {
  it.each(changes)("$name", async ({ section, press, question: asked, route, body, success }) => {
    const { person } = await showLoaded();
    await person.click(tab(section));
    await press(person);
    if (asked !== null) {
      expect(question()).toBe(asked);
      expect(changesSent()).toHaveLength(0);
      await person.click(confirmButton());
    }
    await waitFor(() => expect(statusLine()).toBe(success ?? "Changes saved."));
    expect(changesSent().map((request) => [request.method + " " + request.path, request.bodyText, request.authorization])).toEqual([
      [route, body, "Bearer secret-token"],
    ]);
    expect(reads()).toBe(2);
    expect(card()).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("an empty username is refused by the form and sends nothing", async () => {
    const { person } = await showLoaded();
    await person.click(screen.getByRole("button", { name: "Create account" }));
    expect(changesSent()).toHaveLength(0);
  });

  it("a created account empties the field; a refused one keeps it and shows the service's message", async () => {
    const { person } = await showLoaded();
    const field = screen.getByRole("textbox", { name: "New username" }) as HTMLInputElement;
    service.fail("POST /admin/accounts", 409, "That username is already taken.");
    await person.type(field, "alice");
    await person.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(errorLine()).toBe("That username is already taken."));
    expect(field.value).toBe("alice");
    expect(statusLine()).toBeNull();
    expect(reads()).toBe(1);

    service.on("POST /admin/accounts", () => ({ status: 200, body: {} }));
    await person.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(statusLine()).toBe("Account created. The user can set a password at sign-in."));
    expect(field.value).toBe("");
    expect(errorLine()).toBeNull();
  });

  it("an added channel resets its form to an empty name and Text", async () => {
    const { person } = await showLoaded();
    await person.click(tab("Communities"));
    const name = screen.getByRole("textbox", { name: "New channel name" }) as HTMLInputElement;
    const kind = screen.getByRole("combobox", { name: "Channel type" }) as HTMLSelectElement;
    await person.type(name, "news");
    await person.selectOptions(kind, "VOICE");
    await person.click(screen.getByRole("button", { name: "Add channel" }));
    await waitFor(() => expect(statusLine()).toBe("Changes saved."));
    expect([name.value, kind.value]).toEqual(["", "TEXT"]);
  });

  it("a change whose re-read fails is gone with its question; the form keeps its text and the data stays", async () => {
    const { person } = await showLoaded();
    await person.click(inRow("alice", "Disable"));
    let readCount = 0;
    service.on("GET /admin/state", () => (readCount++ === 0 ? { status: 503, body: { message: "Try later" } } : { status: 200, body: sample() }));
    await person.click(confirmButton());
    await waitFor(() => expect(errorLine()).toBe("Try later"));
    expect(card()).toBeNull();
    expect(row("alice").querySelector("small")!.textContent).toBe("Active");

    const field = screen.getByRole("textbox", { name: "New username" }) as HTMLInputElement;
    service.on("GET /admin/state", () => ({ status: 503, body: { message: "Still down" } }));
    await person.type(field, "dave");
    await person.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(errorLine()).toBe("Still down"));
    expect(field.value).toBe("dave");
    expect(statusLine()).toBeNull();
  });

  it("a status 401 from a change signs out locally without an error line", async () => {
    const { person, onUnauthorized } = await showLoaded();
    service.fail("POST /admin/accounts/manage", 401, "Your session has ended.");
    await person.click(inRow("bob", "Enable"));
    await waitFor(() => expect(onUnauthorized).toHaveBeenCalledTimes(1));
    expect(onUnauthorized).toHaveBeenCalledWith();
    expect(errorLine()).toBeNull();
    expect(reads()).toBe(1);
  });
});

describe("confirmation", () => {
  it("Cancel drops the question and sends nothing", async () => {
    const { person } = await showLoaded();
    await person.click(inRow("alice", "Reset password"));
    await person.click(screen.getByRole("button", { name: "Cancel" }));
    expect(card()).toBeNull();
    expect(changesSent()).toHaveLength(0);
    expect(reads()).toBe(1);
  });

  it("a failed Confirm keeps the question and pressing it again repeats the same request", async () => {
    const { person } = await showLoaded();
    service.fail("POST /admin/accounts/manage", 400, "Administrator accounts cannot be changed here.");
    await person.click(inRow("alice", "Disable"));
    await person.click(confirmButton());
    await waitFor(() => expect(errorLine()).toBe("Administrator accounts cannot be changed here."));
    expect(question()).toBe("Disable alice?");
    await person.click(confirmButton());
    await waitFor(() => expect(changesSent()).toHaveLength(2));
    expect(changesSent()[1].bodyText).toBe(changesSent()[0].bodyText);
    expect(question()).toBe("Disable alice?");
  });

  it("is fixed when pressed: it survives section and community changes, a refresh, and new data", async () => {
    const { person } = await showLoaded();
    await person.click(tab("Communities"));
    await person.click(within(channelForm("talk")).getByRole("button", { name: "Delete" }));
    await person.selectOptions(screen.getByRole("combobox", { name: "Community" }), "c2");
    await person.click(tab("Accounts"));
    expect(question()).toBe("Delete talk and its message history?");

    // The channel is renamed elsewhere; the question and its body stay as they were.
    adminState.communities[0].channels[1].name = "lounge";
    const before = reads();
    await person.click(screen.getByRole("button", { name: "Refresh administration" }));
    await settled(before);
    expect(statusLine()).toBe("Administration refreshed.");
    expect(question()).toBe("Delete talk and its message history?");
    await person.click(confirmButton());
    await waitFor(() => expect(statusLine()).toBe("Changes saved."));
    expect(changesSent().map((request) => request.bodyText)).toEqual(['{"id":6,"action":"delete"}']);
  });

  it("a newer question replaces the pending one, and any successful change drops it", async () => {
    const { person } = await showLoaded();
    await person.click(inRow("alice", "Disable"));
    await person.click(tab("Communities"));
    await person.click(screen.getByRole("button", { name: "Delete community" }));
    expect(question()).toBe("Delete Crew and its channels, messages, and invites?");
    await person.click(tab("Accounts"));
    await person.click(inRow("bob", "Enable"));
    await waitFor(() => expect(statusLine()).toBe("Changes saved."));
    expect(card()).toBeNull();
    expect(changesSent().map((request) => request.bodyText)).toEqual(['{"id":"u-bob","action":"enable"}']);
  });
});

describe("busy", () => {
  it("while a change runs every button that sends is disabled; tabs, selects and fields are not", async () => {
    const { person } = await showLoaded();
    await person.click(tab("Communities"));
    await person.click(screen.getByRole("button", { name: "Delete community" }));
    service.hold("POST /admin/communities/manage");
    await person.click(confirmButton());
    await waitFor(() => expect(changesSent()).toHaveLength(1));

    const buttons = screen.getAllByRole("button") as HTMLButtonElement[];
    const enabled = buttons.filter((button) => !button.disabled).map((button) => button.textContent);
    expect(enabled).toEqual(["Accounts", "Communities"]);
    expect(buttons.map((button) => button.textContent)).toEqual(expect.arrayContaining(["Cancel", "Confirm", "Rename", "Delete", "Remove", "Add channel"]));
    expect(screen.getByRole("button", { name: "Refresh administration" }).querySelector(".spinner")).not.toBeNull();
    const fields = Array.from(document.querySelectorAll<HTMLInputElement | HTMLSelectElement>("input, select"));
    expect(fields.length).toBeGreaterThan(3);
    expect(fields.every((field) => !field.disabled)).toBe(true);

    // Switching sections while busy is allowed, and a submit slipping through sends nothing more.
    await person.click(tab("Accounts"));
    await person.type(screen.getByRole("textbox", { name: "New username" }), "dave");
    fireEvent.submit(screen.getByRole("textbox", { name: "New username" }).closest("form")!);
    expect(changesSent()).toHaveLength(1);

    await act(async () => service.release("POST /admin/communities/manage", 0, {}));
    await waitFor(() => expect(statusLine()).toBe("Changes saved."));
    expect((screen.getByRole("button", { name: "Create account" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("communities section", () => {
  const select = () => screen.getByRole("combobox", { name: "Community" }) as HTMLSelectElement;

  it("lists each community with its owner and shows the first until one is chosen", async () => {
    const { person } = await showLoaded();
    await person.click(tab("Communities"));
    expect(Array.from(select().options).map((option) => [option.value, option.textContent])).toEqual([
      ["c1", "Crew · alice"],
      ["c2", "Den · bob"],
    ]);
    expect(select().value).toBe("c1");
    expect(screen.getByRole("heading", { name: "Crew" })).toBeTruthy();
    expect(screen.getByText("Owned by alice")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Members · 2" })).toBeTruthy();
    expect(within(channelForm("general")).getByRole("textbox")).toBeTruthy();
    // Hash for a text channel, Volume2 for a voice one.
    expect(channelForm("general").querySelector("svg")!.getAttribute("class")).toContain("lucide-hash");
    expect(channelForm("talk").querySelector("svg")!.getAttribute("class")).toContain("lucide-volume2");
    expect(row("alice").querySelector("small")!.textContent).toBe("Owner");
    expect(within(row("alice")).queryByRole("button")).toBeNull();
    expect(row("bob").querySelector("small")).toBeNull();
  });

  it("drops text typed for one community when another is chosen, and for a section when it is left", async () => {
    const { person } = await showLoaded();
    await person.type(screen.getByRole("textbox", { name: "New username" }), "half");
    await person.click(tab("Communities"));
    await person.click(tab("Accounts"));
    expect((screen.getByRole("textbox", { name: "New username" }) as HTMLInputElement).value).toBe("");

    await person.click(tab("Communities"));
    await person.type(screen.getByRole("textbox", { name: "New channel name" }), "draft");
    await person.type(screen.getByRole("textbox", { name: "Community name" }), " typed");
    await person.selectOptions(select(), "c2");
    await person.selectOptions(select(), "c1");
    expect((screen.getByRole("textbox", { name: "New channel name" }) as HTMLInputElement).value).toBe("");
    expect((screen.getByRole("textbox", { name: "Community name" }) as HTMLInputElement).value).toBe("Crew");
  });

  it("a rename rebuilds the forms with the new names; other typed text survives an unrelated re-read", async () => {
    const { person } = await showLoaded();
    await person.click(tab("Communities"));
    const talk = screen.getByRole("textbox", { name: "Name for talk" }) as HTMLInputElement;
    await person.type(talk, " draft");
    const field = screen.getByRole("textbox", { name: "Community name" });
    await person.clear(field);
    await person.type(field, "Crew two");
    adminState.communities[0].name = "Crew two";
    adminState.communities[0].channels[0].name = "lobby";
    await person.click(within(field.closest("form")!).getByRole("button", { name: "Rename" }));
    await waitFor(() => expect(screen.getByRole("heading", { name: "Crew two" })).toBeTruthy());
    expect((screen.getByRole("textbox", { name: "Community name" }) as HTMLInputElement).value).toBe("Crew two");
    expect((screen.getByRole("textbox", { name: "Name for lobby" }) as HTMLInputElement).value).toBe("lobby");
    expect(talk.value).toBe("talk draft");
    expect(screen.queryByRole("textbox", { name: "Name for general" })).toBeNull();
  });

  it("after the shown community is deleted the first remaining one shows; with none left the cards go", async () => {
    const { person } = await showLoaded();
    await person.click(tab("Communities"));
    await person.selectOptions(select(), "c2");
    await person.click(screen.getByRole("button", { name: "Delete community" }));
    adminState.communities = adminState.communities.filter((item) => item.id !== "c2");
    await person.click(confirmButton());
    await waitFor(() => expect(statusLine()).toBe("Changes saved."));
    expect(select().value).toBe("c1");
    expect(screen.getByRole("heading", { name: "Crew" })).toBeTruthy();

    await person.click(screen.getByRole("button", { name: "Delete community" }));
    adminState.communities = [];
    await person.click(confirmButton());
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Crew" })).toBeNull());
    expect(Array.from(select().options).map((option) => [option.value, option.textContent])).toEqual([["", "No communities yet"]]);
    expect(select().value).toBe("");
    expect(document.querySelectorAll("section.admin-card")).toHaveLength(0);
  });
});
