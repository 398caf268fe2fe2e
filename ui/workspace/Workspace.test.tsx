import { Profiler, StrictMode } from "react";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConversationViewProps } from "../conversation";
import { useDraft, type Draft } from "../conversation/draft";
import type { LiveHandlers } from "../api/live";
import type { WorkspaceState } from "../api/service";
import { FakeService, alice, community, friend } from "./testService";
import { Workspace } from "./Workspace";
import { inSession } from "../test/session";

const live = vi.hoisted(() => ({
  runs: [] as Array<{ token: string; handlers: LiveHandlers; started: boolean; stopped: boolean }>,
}));

vi.mock("../api/live", () => ({
  LiveConnection: class {
    run: (typeof live.runs)[number];
    constructor(token: string, handlers: LiveHandlers) {
      this.run = { token, handlers, started: false, stopped: false };
      live.runs.push(this.run);
    }
    start() {
      this.run.started = true;
    }
    stop() {
      this.run.stopped = true;
    }
  },
}));

// The conversation is its own component; here it only shows what it was handed.
vi.mock("../conversation", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../conversation")>();
  return {
    ...actual,
    ConversationView: (props: ConversationViewProps) => (
      <div data-testid="conversation">
        {props.conversation.type + ":" + String(props.conversation.target)}
        <DraftField draft={props.store.draft} />
      </div>
    ),
  };
});

// The window's controls sit in the top bar: their drawings are the top bar's.
const topBar = vi.hoisted(() => ({ draws: 0 }));
vi.mock("../components", async (importOriginal) => {
  const actual = await importOriginal<typeof import("../components")>();
  const WindowControls = () => {
    topBar.draws += 1;
    return <actual.WindowControls />;
  };
  return { ...actual, WindowControls };
});

function DraftField({ draft }: { draft: Draft }) {
  return <input aria-label="Draft" value={useDraft(draft)} onChange={(event) => draft.set(event.target.value)} />;
}

let service: FakeService;

beforeEach(() => {
  service = new FakeService();
  live.runs.length = 0;
  vi.stubGlobal("fetch", service.fetch);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function show(state: Partial<WorkspaceState> = {}, options: { admin?: boolean; notice?: string; strict?: boolean } = {}) {
  service.state = { communities: [], relationships: [], call: null, ...state };
  const signedOut = vi.fn();
  const user = { ...alice, admin: options.admin ?? false };
  const workspace = inSession(<Workspace />, { user, signedOut, notice: options.notice });
  const view = render(options.strict ? <StrictMode>{workspace}</StrictMode> : workspace);
  return { signedOut, view };
}

const liveRun = () => live.runs[live.runs.length - 1];

// A change made elsewhere: the service's state moves on and its live frame arrives.
async function liveFrame(change?: (state: WorkspaceState) => void) {
  change?.(service.state);
  const before = service.sent("GET /state").length;
  act(() => liveRun().handlers.raiseRefresh());
  await waitFor(() => expect(service.sent("GET /state").length).toBe(before + 1));
  await act(async () => {});
}

const sidebarAdd = (name: string) =>
  within(document.querySelector(".sidebar header") as HTMLElement).getByRole("button", { name });
const rail = () => within(screen.getByRole("navigation", { name: "Communities" }));
const paneTitle = () => document.querySelector(".workspace-title h2")!.textContent;
const sidebarTitle = () => document.querySelector(".sidebar header h2")!.textContent;
const selectedRows = () => Array.from(document.querySelectorAll(".side-content .row.selected")).map((row) => row.textContent);
const railSelected = () => Array.from(document.querySelectorAll(".rail .selected")).map((b) => b.getAttribute("aria-label"));

async function loaded() {
  await waitFor(() => expect(screen.queryByRole("status", { name: "Loading your workspace" })).toBeNull());
}

describe("workspace load", () => {
  it("reads /state with the session token at mount and shows the loading placeholder until it settles", async () => {
    service.hold("GET /state");
    show();
    expect(screen.getByRole("status", { name: "Loading your workspace" })).toBeTruthy();
    expect(screen.queryByText("Add your first friend")).toBeNull();
    await waitFor(() => expect(service.sent("GET /state")).toHaveLength(1));
    expect(service.sent("GET /state")[0].authorization).toBe("Bearer secret-token");
    await act(async () => service.release("GET /state", 0, { communities: [], relationships: [], call: null }));
    await loaded();
    expect(screen.getByText("Add your first friend")).toBeTruthy();
  });

  it("drops the answer of a read that a newer read has overtaken", async () => {
    const old = { communities: [community("old", "u-x", [])], relationships: [], call: null };
    const fresh = { communities: [community("new", "u-x", [])], relationships: [], call: null };
    service.hold("GET /state");
    show();
    await waitFor(() => expect(live.runs).toHaveLength(1));
    act(() => liveRun().handlers.raiseRefresh());
    await waitFor(() => expect(service.sent("GET /state")).toHaveLength(2));
    await act(async () => service.release("GET /state", 1, fresh));
    await act(async () => service.release("GET /state", 0, old));
    expect(rail().queryByLabelText("Community old")).toBeNull();
    expect(rail().getByLabelText("Community new")).toBeTruthy();
  });

  it.each([
    ["the service's message", 500, { message: "Database is down" }, "Database is down"],
    ["the fallback text", 503, {}, "Request failed."],
    ["a refusal of an unreadable answer", 200, { communities: "nope" }, "The service sent a workspace that could not be read."],
  ])("a failed read shows %s, keeps the data and hides the empty placeholder until dismissed", async (_name, status, body, text) => {
    show({ relationships: [] });
    await loaded();
    service.on("GET /state", () => ({ status, body }));
    await liveFrame();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(text);
    expect(screen.queryByText("Add your first friend")).toBeNull();
    fireEvent.click(within(alert).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Add your first friend")).toBeTruthy();
  });

  it("a first notice from the session gate shows at once", async () => {
    show({}, { notice: "Something went wrong. You’re signed in for this window." });
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong. You’re signed in for this window.");
    await loaded();
    expect(screen.queryByText("Add your first friend")).toBeNull();
  });

  it("signs out locally when /state answers 401", async () => {
    service.fail("GET /state", 401, "Session expired.");
    const { signedOut } = show();
    await waitFor(() => expect(signedOut).toHaveBeenCalledTimes(1));
    expect(signedOut).toHaveBeenCalledWith();
    expect(service.sent("POST /auth/logout")).toHaveLength(0);
  });
});

describe("live connection", () => {
  // StrictMode sets every effect up twice: the socket must still open once.
  it.each([false, true])("runs once with the session token, shows its state in the top bar and stops at unmount (strict: %s)", async (strict) => {
    const { view } = show({}, { strict });
    await act(async () => {});
    expect(live.runs).toHaveLength(1);
    const run = liveRun();
    expect(run).toMatchObject({ token: "secret-token", started: true, stopped: false });
    const status = () => screen.getAllByRole("status").find((element) => element.classList.contains("status"))!;
    const steps: Array<[string, () => void, string, boolean]> = [
      ["start", () => {}, "Connecting", false],
      ["frame", () => (run.handlers.setLiveConnected(true), run.handlers.setFirstConnect(false)), "Connected", true],
      ["close", () => run.handlers.setLiveConnected(false), "Reconnecting", false],
      ["frame again", () => run.handlers.setLiveConnected(true), "Connected", true],
    ];
    for (const [, step, text, online] of steps) {
      act(step);
      expect(status().textContent).toBe(text);
      expect(status().classList.contains("online")).toBe(online);
      expect(status().querySelector(".dot.live") !== null).toBe(online);
    }
    view.unmount();
    expect(run.stopped).toBe(true);
  });

  it("every raise reads /state again, also several in one turn", async () => {
    show();
    await loaded();
    act(() => {
      liveRun().handlers.raiseRefresh();
      liveRun().handlers.raiseRefresh();
    });
    await waitFor(() => expect(service.sent("GET /state").length).toBeGreaterThanOrEqual(2));
    act(() => liveRun().handlers.raiseRefresh());
    await waitFor(() => expect(service.sent("GET /state").length).toBeGreaterThanOrEqual(3));
  });
});

describe("live frames", () => {
  const voice = { id: "v1", name: "lounge", kind: "VOICE" as const };
  const start = (): Partial<WorkspaceState> => ({
    communities: [community("c1", "u-bob", [{ id: "t1", name: "general", kind: "TEXT" }, voice], ["u-alice", "u-bob"])],
    relationships: [friend(1, "u-carol")],
  });
  const sidebarText = () => document.querySelector(".side-content")!.textContent;
  const membersText = () => document.querySelector("aside.members")!.textContent;

  // Each change must show in the parts that skip drawing while their data stays the same.
  it.each<[string, (state: WorkspaceState) => void, () => void]>([
    [
      "a member joins the voice channel",
      (state) => (state.communities[0].members[1].call = { channelId: "v1", muted: true, deafened: false }),
      () => expect(Array.from(document.querySelectorAll(".voice-member")).map((row) => row.textContent)).toEqual(["bob"]),
    ],
    [
      "the community is renamed",
      (state) => (state.communities[0].name = "Renamed"),
      () => {
        expect(sidebarTitle()).toBe("Renamed");
        expect(rail().getByLabelText("Renamed")).toBeTruthy();
      },
    ],
    [
      "a member comes online",
      (state) => (state.communities[0].members[1].online = true),
      () => expect(document.querySelectorAll("aside.members .dot.live")).toHaveLength(1),
    ],
    [
      "a channel is added",
      (state) => state.communities[0].channels.splice(1, 0, { id: "t2", name: "news", kind: "TEXT" }),
      () => expect(sidebarText()).toContain("news"),
    ],
  ])("%s: the sidebar, the rail and the member list show it", async (_change, change, shown) => {
    show(start());
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    expect(membersText()).toContain("bob");
    await liveFrame(change);
    await waitFor(shown);
  });

  it("frames that leave the state as it was leave the top bar and the call in it as drawn", async () => {
    show(start());
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    await act(async () => {});
    const draws = topBar.draws;
    await liveFrame();
    await liveFrame();
    expect(topBar.draws).toBe(draws);
  });

  it("an answer that says what the workspace already shows draws nothing again", async () => {
    service.state = { communities: [], relationships: [], call: null, ...start() };
    const commits: string[] = [];
    render(
      inSession(
        <Profiler id="workspace" onRender={(_id, phase) => commits.push(phase)}>
          <Workspace />
        </Profiler>,
        { user: alice, signedOut: vi.fn() },
      ),
    );
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    await act(async () => {});
    // The frame's own counter draws once; the unchanged answer must not draw again.
    commits.length = 0;
    await liveFrame();
    expect(commits).toEqual(["update"]);
    commits.length = 0;
    await liveFrame((state) => (state.communities[0].name = "Renamed"));
    expect(commits).toEqual(["update", "update"]);
    expect(sidebarTitle()).toBe("Renamed");
  });
});

describe("selection after refreshes", () => {
  const text = (id: string) => ({ id, name: "chan-" + id, kind: "TEXT" as const });
  const voice = (id: string) => ({ id, name: "voice-" + id, kind: "VOICE" as const });

  it("a community opens on its first text channel, also when pressed again from its second", async () => {
    show({ communities: [community("c1", "u-bob", [voice("v1"), text("t1"), text("t2")], ["u-bob", "u-alice"])] });
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    expect(screen.getByTestId("conversation").textContent).toBe("text:t1");
    fireEvent.click(screen.getByRole("button", { name: "chan-t2" }));
    expect(paneTitle()).toBe("chan-t2");
    fireEvent.click(rail().getByLabelText("Community c1"));
    expect(screen.getByTestId("conversation").textContent).toBe("text:t1");
    expect(selectedRows()).toEqual(["chan-t1"]);
  });

  it("a community of voice channels only opens no conversation", async () => {
    show({ communities: [community("c1", "u-bob", [voice("v1")])] });
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    expect(screen.queryByTestId("conversation")).toBeNull();
    expect(paneTitle()).toBe("Community");
    expect(screen.getByText("Choose a channel to begin")).toBeTruthy();
    expect(screen.queryByText("Your people")).toBeNull();
  });

  it("selecting the open channel again keeps its draft; another channel clears it", async () => {
    show({ communities: [community("c1", "u-bob", [text("t1"), text("t2")])] });
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    fireEvent.change(screen.getByLabelText("Draft"), { target: { value: "half a thought" } });
    fireEvent.click(screen.getByRole("button", { name: "chan-t1" }));
    expect((screen.getByLabelText("Draft") as HTMLInputElement).value).toBe("half a thought");
    fireEvent.click(screen.getByRole("button", { name: "chan-t2" }));
    expect((screen.getByLabelText("Draft") as HTMLInputElement).value).toBe("");
  });

  type Case = {
    name: string;
    open: () => void;
    remove: (state: WorkspaceState) => WorkspaceState;
    whileGone: { title: string; sidebar: string; rail: string[]; rows: string[]; members: boolean };
    whenBack: { title: string; sidebar: string; rail: string[]; rows: string[]; members: boolean };
  };
  const cases: Case[] = [
    {
      name: "the open community is deleted",
      open: () => fireEvent.click(rail().getByLabelText("Community c1")),
      remove: (state) => ({ ...state, communities: [] }),
      whileGone: { title: "Friends", sidebar: "Direct messages", rail: [], rows: [], members: false },
      whenBack: { title: "chan-t1", sidebar: "Community c1", rail: ["Community c1"], rows: ["chan-t1"], members: true },
    },
    {
      name: "the open channel is deleted",
      open: () => fireEvent.click(rail().getByLabelText("Community c1")),
      remove: (state) => ({ ...state, communities: [{ ...state.communities[0], channels: [] }] }),
      whileGone: { title: "Community", sidebar: "Community c1", rail: ["Community c1"], rows: [], members: true },
      whenBack: { title: "chan-t1", sidebar: "Community c1", rail: ["Community c1"], rows: ["chan-t1"], members: true },
    },
    {
      name: "the peer of the direct conversation leaves the relationships",
      open: () => fireEvent.click(screen.getByRole("button", { name: "bob" })),
      remove: (state) => ({ ...state, relationships: [] }),
      whileGone: { title: "Friends", sidebar: "Direct messages", rail: ["Direct messages"], rows: [], members: false },
      whenBack: { title: "bob", sidebar: "Direct messages", rail: ["Direct messages"], rows: ["BObob"], members: false },
    },
  ];

  it.each(cases)("$name: the selection stays and resolves again once listed", async ({ open, remove, whileGone, whenBack }) => {
    const full: WorkspaceState = {
      communities: [community("c1", "u-bob", [text("t1")], ["u-bob"])],
      relationships: [friend(1, "u-bob")],
      call: null,
    };
    show(structuredClone(full));
    await loaded();
    open();
    const conversationBefore = screen.getByTestId("conversation").textContent;
    const check = (expected: Case["whileGone"]) => {
      expect(paneTitle()).toBe(expected.title);
      expect(sidebarTitle()).toBe(expected.sidebar);
      expect(railSelected()).toEqual(expected.rail);
      expect(selectedRows()).toEqual(expected.rows);
      expect(document.querySelector("aside.members") !== null).toBe(expected.members);
      expect(screen.getByTestId("conversation").textContent).toBe(conversationBefore);
    };
    await liveFrame(() => (service.state = remove(structuredClone(full))));
    check(whileGone);
    await liveFrame(() => (service.state = structuredClone(full)));
    check(whenBack);
  });

  it("administration keeps the sidebar's selection, marks only itself, and any row closes it", async () => {
    show({ communities: [community("c1", "u-bob", [text("t1")], ["u-bob"])] }, { admin: true });
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    fireEvent.click(rail().getByLabelText("Administration"));
    expect(railSelected()).toEqual(["Administration"]);
    expect(sidebarTitle()).toBe("Community c1");
    expect(document.querySelector("main.workspace:not(.admin-workspace)")).toBeNull();
    expect(screen.getByRole("heading", { name: "Administration" })).toBeTruthy();
    expect(document.querySelector("aside.members")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "chan-t1" }));
    expect(railSelected()).toEqual(["Community c1"]);
    expect(document.querySelector("main.workspace:not(.admin-workspace)")).not.toBeNull();
    expect(screen.queryByRole("heading", { name: "Administration" })).toBeNull();
  });

  it("the console reads its own data each time it opens, raises no refresh, and its 401 signs out locally", async () => {
    service.on("GET /admin/state", () => ({ status: 200, body: { users: [], communities: [] } }));
    service.on("POST /admin/accounts", () => ({ status: 200, body: {} }));
    const { signedOut } = show({}, { admin: true });
    await loaded();
    fireEvent.click(rail().getByLabelText("Administration"));
    fireEvent.click(rail().getByLabelText("Administration"));
    await waitFor(() => expect(screen.queryByRole("status", { name: "Loading administration" })).toBeNull());
    expect(service.sent("GET /admin/state")).toHaveLength(1);
    expect(service.sent("GET /admin/state")[0].authorization).toBe("Bearer secret-token");

    const stateReads = service.sent("GET /state").length;
    fireEvent.change(screen.getByRole("textbox", { name: "New username" }), { target: { value: "carol" } });
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(screen.getByText("Account created. The user can set a password at sign-in.")).toBeTruthy());
    expect(service.sent("GET /state")).toHaveLength(stateReads);

    fireEvent.click(rail().getByLabelText("Direct messages"));
    fireEvent.click(rail().getByLabelText("Administration"));
    expect(screen.queryByText("Account created. The user can set a password at sign-in.")).toBeNull();
    await waitFor(() => expect(service.sent("GET /admin/state")).toHaveLength(3));

    service.fail("POST /admin/accounts", 401, "Your session has ended.");
    await waitFor(() => expect(screen.queryByRole("status", { name: "Loading administration" })).toBeNull());
    fireEvent.change(screen.getByRole("textbox", { name: "New username" }), { target: { value: "dave" } });
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    await waitFor(() => expect(signedOut).toHaveBeenCalledTimes(1));
    expect(signedOut).toHaveBeenCalledWith();
    expect(service.sent("POST /auth/logout")).toHaveLength(0);
  });
});

describe("layout from the data", () => {
  const text = (id: string) => ({ id, name: "chan-" + id, kind: "TEXT" as const });
  const voice = (id: string) => ({ id, name: "voice-" + id, kind: "VOICE" as const });

  it.each([
    ["a member of another's community", "u-bob", false, { createCommunity: true, addChannel: false, administration: false }],
    ["the owner", "u-alice", false, { createCommunity: false, addChannel: true, administration: false }],
    ["an administrator", "u-bob", true, { createCommunity: true, addChannel: false, administration: true }],
  ])("controls offered to %s", async (_who, ownerId, admin, offered) => {
    show({ communities: [community("c1", ownerId, [text("t1")], ["u-alice", "u-bob"])] }, { admin });
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    expect(rail().queryByLabelText("Create community") !== null).toBe(offered.createCommunity);
    expect(rail().queryByLabelText("Administration") !== null).toBe(offered.administration);
    const header = document.querySelector(".sidebar header") as HTMLElement;
    expect(within(header).queryByRole("button", { name: "Add channel" }) !== null).toBe(offered.addChannel);
    const owners = Array.from(document.querySelectorAll("aside.members .row")).filter((row) => row.querySelector("small"));
    expect(owners.map((row) => row.textContent)).toEqual([ownerId === "u-alice" ? "ALaliceOwner" : "BObobOwner"]);
    expect(document.querySelector("aside.members h3")!.textContent).toBe("Members · 2");
  });

  it("voice rows list the members in each channel with their call state, from /state", async () => {
    const members = [
      { id: "u-a", username: "ann", online: true, call: { channelId: "v1", deafened: true, muted: true } },
      { id: "u-b", username: "ben", online: true, call: { channelId: "v1", deafened: false, muted: true } },
      { id: "u-c", username: "cat", online: true, call: { channelId: "v2", deafened: false, muted: false } },
      { id: "u-d", username: "dan", online: true, call: null },
    ];
    show({ communities: [{ ...community("c1", "u-bob", [voice("v1"), voice("v2")]), members }] });
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    const rows = Array.from(document.querySelectorAll(".side-content > div")).map((channel) => ({
      button: channel.querySelector("button")!.getAttribute("title"),
      members: Array.from(channel.querySelectorAll(".voice-member")).map(
        (row) => row.textContent + ":" + row.querySelector("svg")!.getAttribute("class")!.split(" ")[1],
      ),
    }));
    expect(rows).toEqual([
      { button: "Join voice channel", members: ["ann:lucide-headphone-off", "ben:lucide-mic-off"] },
      { button: "Join voice channel", members: ["cat:lucide-mic"] },
    ]);
  });

  it("only accepted relationships are listed in the sidebar; every one in the friends view", async () => {
    show({ relationships: [friend(1, "u-bob"), friend(2, "u-carol", false, true), friend(3, "u-dave", false, false)] });
    await loaded();
    const sidebarNames = Array.from(document.querySelectorAll(".side-content button.row")).map((row) => row.textContent);
    expect(sidebarNames).toEqual([" Friends", "BObob"]);
    const rows = Array.from(document.querySelectorAll(".friend")).map((row) => [
      row.querySelector("strong")!.textContent,
      row.querySelector("small")!.textContent,
      Array.from(row.querySelectorAll("button")).map((button) => button.textContent),
    ]);
    expect(rows).toEqual([
      ["bob", "Online", ["Message"]],
      ["carol", "Incoming request", ["Accept", "Decline"]],
      ["dave", "Request sent", []],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Message" }));
    expect(screen.getByTestId("conversation").textContent).toBe("dm:u-bob");
    expect(paneTitle()).toBe("bob");
    expect(railSelected()).toEqual(["Direct messages"]);
  });
});

describe("actions", () => {
  it("Accept and Decline send the relationship id, read no /state and show the service's failure", async () => {
    show({ relationships: [friend(7, "u-carol", false, true)] });
    await loaded();
    const row = () => screen.getByText("carol").closest(".friend") as HTMLElement;
    const buttons = within(row()).getAllByRole("button").map((button) => button.textContent);
    expect(buttons).toEqual(["Accept", "Decline"]);
    const reads = service.sent("GET /state").length;
    fireEvent.click(within(row()).getByRole("button", { name: "Accept" }));
    await waitFor(() => expect(service.sent("POST /friends/respond")).toHaveLength(1));
    expect(service.sent("POST /friends/respond")[0].bodyText).toBe('{"id":7,"accept":true}');
    service.fail("POST /friends/respond", 409, "That request was withdrawn.");
    fireEvent.click(within(row()).getByRole("button", { name: "Decline" }));
    expect((await screen.findByRole("alert")).textContent).toBe("That request was withdrawn.");
    expect(service.sent("POST /friends/respond")[1].bodyText).toBe('{"id":7,"accept":false}');
    expect(service.sent("GET /state").length).toBe(reads);
    expect(within(row()).getByText("Incoming request")).toBeTruthy();
  });

  it("a 401 from an action signs out locally without telling the service", async () => {
    const { signedOut } = show({ relationships: [friend(7, "u-carol", false, true)] });
    await loaded();
    service.fail("POST /friends/respond", 401, "Signed out elsewhere.");
    fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    await waitFor(() => expect(signedOut).toHaveBeenCalledTimes(1));
    expect(signedOut).toHaveBeenCalledWith();
    expect(service.sent("POST /auth/logout")).toHaveLength(0);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Sign out in the footer asks for the service logout", async () => {
    const { signedOut } = show();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(signedOut).toHaveBeenCalledWith(true);
  });
});

describe("dialogs", () => {
  const text = (id: string) => ({ id, name: "chan-" + id, kind: "TEXT" as const });
  const dialog = () => within(document.querySelector("dialog")!);
  const submit = () => fireEvent.submit(document.querySelector("dialog form")!);

  it("Add a friend sends the name as typed, closes and reads /state again", async () => {
    show();
    await loaded();
    fireEvent.click(sidebarAdd("Add friend"));
    expect(dialog().getByRole("heading").textContent).toBe("Add a friend");
    fireEvent.change(dialog().getByLabelText("Username"), { target: { value: "  bob " } });
    const reads = service.sent("GET /state").length;
    submit();
    await waitFor(() => expect(document.querySelector("dialog")).toBeNull());
    expect(service.sent("POST /friends")[0].bodyText).toBe('{"username":"  bob "}');
    await waitFor(() => expect(service.sent("GET /state").length).toBe(reads + 1));
  });

  it.each([
    ["its Close button", () => fireEvent.click(dialog().getByRole("button", { name: "Close" }))],
    ["Escape", () => fireEvent(document.querySelector("dialog")!, new Event("cancel", { cancelable: true }))],
  ])("a failure keeps the dialog open with its error line; closing with %s clears it", async (_how, closeDialog) => {
    show();
    await loaded();
    service.fail("POST /friends", 404, "No account with that username.");
    fireEvent.click(sidebarAdd("Add friend"));
    fireEvent.change(dialog().getByLabelText("Username"), { target: { value: "nobody" } });
    submit();
    expect((await dialog().findByRole("alert")).textContent).toBe("No account with that username.");
    expect(document.querySelector(".notice")).toBeNull();
    expect((dialog().getByLabelText("Username") as HTMLInputElement).value).toBe("nobody");
    closeDialog();
    expect(document.querySelector("dialog")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows Working… and refuses a second submit while its request runs", async () => {
    show();
    await loaded();
    service.hold("POST /friends");
    fireEvent.click(sidebarAdd("Add friend"));
    fireEvent.change(dialog().getByLabelText("Username"), { target: { value: "bob" } });
    submit();
    const button = await dialog().findByRole("button", { name: /Working…/ });
    expect(button.textContent).toBe(" Working…");
    expect((button as HTMLButtonElement).disabled).toBe(true);
    submit();
    await act(async () => {});
    expect(service.sent("POST /friends")).toHaveLength(1);
    await act(async () => service.release("POST /friends", 0, {}));
    await waitFor(() => expect(document.querySelector("dialog")).toBeNull());
  });

  it("Create community opens the answer's first text channel before /state lists it", async () => {
    show();
    await loaded();
    service.on("POST /communities", (request) => ({
      status: 200,
      body: { ...community("c9", "u-alice", [{ id: 90, name: "talk", kind: "VOICE" }, { id: 91, name: "general", kind: "TEXT" }]), name: JSON.parse(request.bodyText!).name },
    }));
    fireEvent.click(rail().getByLabelText("Create community"));
    fireEvent.change(dialog().getByLabelText("Name"), { target: { value: "Makers" } });
    service.hold("GET /state");
    submit();
    await waitFor(() => expect(screen.getByTestId("conversation").textContent).toBe("text:91"));
    expect(service.sent("POST /communities")[0].bodyText).toBe('{"name":"Makers"}');
    expect(paneTitle()).toBe("Friends");
    expect(railSelected()).toEqual([]);
    const created = { ...community("c9", "u-alice", [{ id: 91, name: "general", kind: "TEXT" as const }]), name: "Makers" };
    await waitFor(() => expect(service.sent("GET /state").length).toBeGreaterThanOrEqual(2));
    await act(async () => service.release("GET /state", 0, { communities: [created], relationships: [], call: null }));
    await waitFor(() => expect(paneTitle()).toBe("general"));
    expect(railSelected()).toEqual(["Makers"]);
    expect(rail().queryByLabelText("Create community")).toBeNull();
  });

  it("Add channel sends name, kind and the community, and leaves the community out once it is gone", async () => {
    const own = community("c1", "u-alice", [text("t1")], ["u-alice"]);
    show({ communities: [own] });
    await loaded();
    fireEvent.click(rail().getByLabelText("Community c1"));
    fireEvent.click(sidebarAdd("Add channel"));
    fireEvent.change(dialog().getByLabelText("Name"), { target: { value: "lounge" } });
    submit();
    await waitFor(() => expect(document.querySelector("dialog")).toBeNull());
    expect(service.sent("POST /channels")[0].bodyText).toBe('{"name":"lounge","kind":"TEXT","communityId":"c1"}');

    fireEvent.click(sidebarAdd("Add channel"));
    fireEvent.change(dialog().getByLabelText("Name"), { target: { value: "radio" } });
    fireEvent.change(dialog().getByLabelText("Channel type"), { target: { value: "VOICE" } });
    await liveFrame((state) => (state.communities = []));
    submit();
    await waitFor(() => expect(service.sent("POST /channels")).toHaveLength(2));
    expect(service.sent("POST /channels")[1].bodyText).toBe('{"name":"radio","kind":"VOICE"}');
  });

  it.each([
    ["with both known", (s: WorkspaceState) => s, "Invite bob to Community c1 through this DM.", '{"communityId":"c1","target":"u-bob"}'],
    ["after the peer left", (s: WorkspaceState) => ({ ...s, relationships: [] }), "Invite  to Community c1 through this DM.", '{"communityId":"c1"}'],
  ])("Send community invite %s", async (_name, change, sentence, body) => {
    show({ communities: [community("c1", "u-alice", [text("t1")], ["u-alice"])], relationships: [friend(1, "u-bob")] });
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "bob" }));
    fireEvent.click(screen.getByRole("button", { name: "Invite to community" }));
    await liveFrame((state) => Object.assign(state, change(structuredClone(state))));
    expect(dialog().getByText(/^Invite /).textContent).toBe(sentence);
    submit();
    await waitFor(() => expect(service.sent("POST /invites")).toHaveLength(1));
    expect(service.sent("POST /invites")[0].bodyText).toBe(body);
  });

  it("a standing notice moves into a dialog that opens and leaves with it", async () => {
    show({}, { notice: "Request failed." });
    await loaded();
    fireEvent.click(rail().getByLabelText("Create community"));
    expect(document.querySelector(".notice")).toBeNull();
    expect(dialog().getByRole("alert").textContent).toBe("Request failed.");
    fireEvent.click(dialog().getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("settings page", () => {
  const settingsButton = () =>
    within(document.querySelector("footer.account") as HTMLElement).getByRole("button", { name: "Settings" });
  const settingsPage = () => document.querySelector("dialog.settings-workspace");

  it("the footer's Settings opens the page over a workspace that keeps running, and Back closes it", async () => {
    show();
    await loaded();
    expect(settingsButton().getAttribute("aria-haspopup")).toBe("dialog");
    expect(settingsButton().getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(settingsButton());
    expect(settingsButton().getAttribute("aria-expanded")).toBe("true");
    const page = settingsPage()!;
    expect(page.parentElement!.lastElementChild).toBe(page);
    expect(within(page as HTMLElement).getByRole("heading", { level: 2 }).textContent).toBe("Settings");
    await liveFrame();
    expect(liveRun().stopped).toBe(false);
    fireEvent.click(within(page as HTMLElement).getByRole("button", { name: "Back" }));
    expect(settingsPage()).toBeNull();
    expect(settingsButton().getAttribute("aria-expanded")).toBe("false");
  });

  it("hands the page the session, the profile update and the sign-out", async () => {
    service.state = { communities: [], relationships: [], call: null };
    const signedOut = vi.fn();
    const onProfile = vi.fn();
    render(inSession(<Workspace />, { user: { ...alice, avatarVersion: 2 }, signedOut, onProfile }));
    await loaded();
    fireEvent.click(settingsButton());
    const page = within(settingsPage() as HTMLElement);
    expect(page.getByText("alice", { selector: "strong" })).toBeTruthy();
    const removed = { ...alice, avatarVersion: 0 };
    service.on("POST /profile/avatar", () => ({ status: 200, body: { user: removed } }));
    fireEvent.click(page.getByRole("button", { name: "Remove photo" }));
    await waitFor(() => expect(onProfile).toHaveBeenCalledWith(removed));
    expect(service.sent("POST /profile/avatar")[0].authorization).toBe("Bearer secret-token");
    service.fail("POST /profile/avatar", 401, "Signed out elsewhere.");
    fireEvent.click(page.getByRole("button", { name: "Remove photo" }));
    await waitFor(() => expect(signedOut).toHaveBeenCalledTimes(1));
    expect(signedOut).toHaveBeenCalledWith();
    fireEvent.click(page.getByRole("button", { name: "Sign out" }));
    expect(signedOut).toHaveBeenLastCalledWith(true);
  });
});
