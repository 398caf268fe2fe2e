import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useCallback, useRef, useState } from "react";
import { ApiError } from "../api/request";
import type { Channel, Community, ConversationKey, MessagePage, Post, WorkspaceState } from "../api/service";
import * as service from "../api/service";
import { ConversationView } from "./ConversationView";
import { useConversationStore } from "./conversationStore";
import { LIVE_END_POSTS } from "./messageLoad";
import { SessionProvider, useSession } from "../session/SessionScope";

vi.mock("../api/service", () => ({
  getMessages: vi.fn(),
  createPost: vi.fn(),
  managePost: vi.fn(),
  acceptInvitePost: vi.fn(),
  getState: vi.fn(),
}));

// Counts the composer's drawings through the icon of its send button.
const sendIcon = vi.hoisted(() => ({ draws: 0 }));
vi.mock("lucide-react", async (importOriginal) => {
  const actual = await importOriginal<typeof import("lucide-react")>();
  const Send = (props: Parameters<typeof actual.Send>[0]) => {
    sendIcon.draws += 1;
    return <actual.Send {...props} />;
  };
  return { ...actual, Send };
});

const api = vi.mocked(service);
const me = "u-me";
const token = "token-1";
const user = { id: me, username: "me", admin: false };

afterEach(cleanup);

/** A small in-memory service: pages of three posts per conversation target. */
class FakeService {
  posts = new Map<string, Post[]>();
  log: string[] = [];
  /** Answers wait for this gate while it is set. */
  gate: Promise<void> | null = null;
  failures: unknown[] = [];

  hold() {
    let open: () => void = () => {};
    this.gate = new Promise<void>((resolve) => {
      open = resolve;
    });
    return () => {
      this.gate = null;
      open();
    };
  }

  seed(target: string, ids: number[], author = "u-bob") {
    this.posts.set(
      target,
      ids.map((id) => makePost(id, author)),
    );
  }

  async messages(key: ConversationKey, cursor?: { after: number } | { before: number }): Promise<MessagePage> {
    const label = cursor ? ("after" in cursor ? "after=" + cursor.after : "before=" + cursor.before) : "first";
    this.log.push(key.type + ":" + key.target + " " + label);
    if (this.gate) await this.gate;
    const failure = this.failures.shift();
    if (failure) throw failure;
    const all = this.posts.get(String(key.target)) ?? [];
    if (!cursor) return { posts: all.slice(-3), hasMore: all.length > 3 };
    if ("after" in cursor) {
      const newer = all.filter((p) => p.id > cursor.after);
      return { posts: newer.slice(0, 3), hasMore: newer.length > 3 };
    }
    const older = all.filter((p) => p.id < cursor.before);
    return { posts: older.slice(-3), hasMore: older.length > 3 };
  }
}

function makePost(id: number, author = "u-bob", fields: Partial<Post> = {}): Post {
  return {
    id,
    author: { id: author, username: author === me ? "me" : "bob" },
    createdAt: "2026-12-21T10:00:00Z",
    body: "post " + id,
    ...fields,
  };
}

const general: Community = {
  id: "c1",
  name: "Crew",
  ownerId: "u-bob",
  channels: [
    { id: "ch-1", name: "general", kind: "TEXT" },
    { id: "ch-2", name: "random", kind: "TEXT" },
  ],
  members: [],
};

interface HarnessControls {
  select: (key: ConversationKey | null) => void;
  refresh: () => void;
  setSending: (sending: boolean) => void;
  refreshTick: () => number;
  signedOut: ReturnType<typeof vi.fn>;
  selectCommunity: ReturnType<typeof vi.fn>;
  workspaceState: () => WorkspaceState;
}

/** Stands in for the Workspace: its state, selection and refresh counter, inside a session scope. */
function Harness({
  controls,
  initial,
  state,
  channel,
  peer,
}: {
  controls: Partial<HarnessControls>;
  initial: ConversationKey | null;
  state: WorkspaceState;
  channel?: Channel | null;
  peer?: { username: string } | null;
}) {
  const store = useConversationStore();
  const [conversation, setConversation] = useState<ConversationKey | null>(initial);
  const [workspaceState, setWorkspaceState] = useState(state);
  const [refreshTick, setRefreshTick] = useState(0);
  const [sending, setSending] = useState(false);
  const signedOut = useRef(vi.fn()).current;
  const selectCommunity = useRef(vi.fn()).current;
  const raiseRefresh = useCallback(() => setRefreshTick((tick) => tick + 1), []);
  const [opened, setOpened] = useState(false);
  if (!opened) {
    setOpened(true);
    store.select(initial);
  }

  controls.select = (key) => {
    act(() => {
      store.select(key);
      setConversation(key);
    });
  };
  controls.refresh = () => act(raiseRefresh);
  controls.setSending = (value) => act(() => setSending(value));
  controls.refreshTick = () => refreshTick;
  controls.signedOut = signedOut;
  controls.selectCommunity = selectCommunity;
  controls.workspaceState = () => workspaceState;

  return (
    <SessionProvider session={{ token, user }} signedOut={signedOut} notice="" onProfile={() => {}}>
      <main className="workspace">
        <Notice />
        {conversation ? (
          <ConversationView
            conversation={conversation}
            store={store}
            workspaceState={workspaceState}
            setWorkspaceState={setWorkspaceState}
            refreshTick={refreshTick}
            raiseRefresh={raiseRefresh}
            sending={sending}
            setSending={setSending}
            selectCommunity={selectCommunity}
            currentChannel={channel}
            dmPeer={peer}
          />
        ) : null}
      </main>
    </SessionProvider>
  );
}

function Notice() {
  const { notice } = useSession();
  return notice ? <div role="alert">{notice}</div> : null;
}

let server: FakeService;

beforeEach(() => {
  server = new FakeService();
  api.getMessages.mockReset().mockImplementation((_token, key, cursor) => server.messages(key, cursor));
  api.createPost.mockReset().mockResolvedValue({});
  api.managePost.mockReset().mockResolvedValue({});
  api.acceptInvitePost.mockReset();
  api.getState.mockReset();
});

const channelKey: ConversationKey = { type: "text", target: "ch-1" };
const emptyState: WorkspaceState = { communities: [], relationships: [], call: null };

function open(
  key: ConversationKey | null = channelKey,
  options: { state?: WorkspaceState; channel?: Channel | null; peer?: { username: string } | null } = {},
) {
  const controls: Partial<HarnessControls> = {};
  const view = render(
    <Harness
      controls={controls}
      initial={key}
      state={options.state ?? emptyState}
      channel={options.channel}
      peer={options.peer}
    />,
  );
  return { ...view, controls: controls as HarnessControls, user: userEvent.setup() };
}

const list = () => document.querySelector(".messages") as HTMLDivElement;
const shownIds = () => [...document.querySelectorAll("article.message")].map((article) => article.id);
const composer = () => screen.getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement;
const sendButton = () => screen.getByRole("button", { name: /^Send(ing)? message$/ }) as HTMLButtonElement;
const notice = () => screen.queryByRole("alert")?.textContent ?? "";

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });
}

describe("loading the open conversation", () => {
  it("shows the skeleton until the newest page arrives, then the posts in order", async () => {
    server.seed("ch-1", [1, 2, 3, 4, 5]);
    const release = server.hold();
    open();
    expect(list().getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("status", { name: "Loading messages" })).toBeTruthy();
    release();
    await waitFor(() => expect(shownIds()).toEqual(["message-3", "message-4", "message-5"]));
    expect(list().getAttribute("aria-busy")).toBe("false");
    expect(screen.queryByRole("status", { name: "Loading messages" })).toBeNull();
    expect(screen.getByRole("button", { name: "Load older messages" })).toBeTruthy();
    expect(server.log).toEqual(["text:ch-1 first"]);
  });

  it("an empty conversation invites the first post and every refresh asks for the first page again", async () => {
    const { controls } = open();
    await waitFor(() => expect(screen.getByRole("heading", { name: "Start the conversation" })).toBeTruthy());
    expect(screen.getByText("Messages will appear here.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Load older messages" })).toBeNull();
    controls.refresh();
    await settle();
    expect(server.log).toEqual(["text:ch-1 first", "text:ch-1 first"]);
  });

  it("a refresh re-reads from the oldest loaded post on and replaces the page as a whole", async () => {
    server.seed("ch-1", [1, 2, 3, 4, 5]);
    const { controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    // meanwhile: post 4 is gone from the service, post 5 was edited and got a reaction, 6 to 9 arrive
    server.posts.set(
      "ch-1",
      [1, 2, 3, 5, 6, 7, 8, 9].map((id) =>
        id === 5
          ? makePost(5, "u-bob", { body: "post 5, edited", editedAt: "2026-12-21T10:30:00Z", reactions: [{ emoji: "\u{1F525}", count: 1, mine: false }] })
          : makePost(id),
      ),
    );
    controls.refresh();
    await waitFor(() =>
      expect(shownIds()).toEqual(["message-3", "message-5", "message-6", "message-7", "message-8", "message-9"]),
    );
    const edited = document.getElementById("message-5")!;
    expect(within(edited).getByText("post 5, edited").tagName).toBe("P");
    expect(within(edited).getByText("Edited")).toBeTruthy();
    expect(within(edited).getByRole("button", { name: "Fire, 1 reactions" })).toBeTruthy();
    expect(server.log).toEqual(["text:ch-1 first", "text:ch-1 after=2", "text:ch-1 after=6"]);
    // older posts still exist before post 3: the button stays
    expect(screen.getByRole("button", { name: "Load older messages" })).toBeTruthy();
  });

  it("a failed first load shows the failure block and the notice; Try again shows the skeleton and loads", async () => {
    server.failures.push(new ApiError("Service unavailable", 503));
    server.seed("ch-1", [1]);
    const { user } = open();
    await waitFor(() => expect(screen.getByRole("heading", { name: "Couldn’t load messages" })).toBeTruthy());
    expect(notice()).toBe("Service unavailable");
    const release = server.hold();
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(notice()).toBe("");
    expect(screen.getByRole("status", { name: "Loading messages" })).toBeTruthy();
    release();
    await waitFor(() => expect(shownIds()).toEqual(["message-1"]));
    expect(screen.queryByRole("heading", { name: "Couldn’t load messages" })).toBeNull();
  });

  it("a failed refresh keeps the posts and shows the notice without the failure block", async () => {
    server.seed("ch-1", [1, 2]);
    const { controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(2));
    server.failures.push(new TypeError("Failed to fetch"));
    controls.refresh();
    await waitFor(() => expect(notice()).toBe("Failed to fetch"));
    expect(shownIds()).toEqual(["message-1", "message-2"]);
    expect(screen.queryByRole("heading", { name: "Couldn’t load messages" })).toBeNull();
  });

  it.each(["first load", "refresh"])("status 401 on a %s signs out locally", async (when) => {
    server.seed("ch-1", [1]);
    if (when === "first load") server.failures.push(new ApiError("Signed out", 401));
    const { controls } = open();
    if (when === "refresh") {
      await waitFor(() => expect(shownIds()).toHaveLength(1));
      server.failures.push(new ApiError("Signed out", 401));
      controls.refresh();
    }
    await waitFor(() => expect(controls.signedOut).toHaveBeenCalledWith());
    expect(notice()).toBe("");
  });

  it("switching conversation while a load runs drops its answer and shows the new one's first page", async () => {
    server.seed("ch-1", [1, 2]);
    server.seed("ch-2", [10, 11]);
    const release = server.hold();
    const { controls } = open();
    controls.select({ type: "text", target: "ch-2" });
    expect(screen.getByRole("status", { name: "Loading messages" })).toBeTruthy();
    release();
    await waitFor(() => expect(shownIds()).toEqual(["message-10", "message-11"]));
    await settle();
    expect(shownIds()).toEqual(["message-10", "message-11"]);
  });
});

describe("Load older messages", () => {
  it("puts the older page first, then refreshes from the new oldest post", async () => {
    server.seed("ch-1", [1, 2, 3, 4, 5, 6, 7]);
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toEqual(["message-5", "message-6", "message-7"]));
    const release = server.hold();
    await user.click(screen.getByRole("button", { name: "Load older messages" }));
    const button = screen.getByRole("button", { name: "Loading history" }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.querySelector(".spinner")).toBeTruthy();
    const tick = controls.refreshTick();
    release();
    await waitFor(() => expect(shownIds()[0]).toBe("message-2"));
    expect(controls.refreshTick()).toBe(tick + 1);
    await waitFor(() => expect(server.log.at(-1)).toBe("text:ch-1 after=4"));
    expect(server.log).toEqual([
      "text:ch-1 first",
      "text:ch-1 before=5",
      "text:ch-1 after=1",
      "text:ch-1 after=4",
    ]);
    expect(shownIds()).toEqual(["message-2", "message-3", "message-4", "message-5", "message-6", "message-7"]);
    expect(screen.getByRole("button", { name: "Load older messages" })).toBeTruthy();
  });

  it("an empty older page with no more history removes the button and keeps the oldest id as cursor", async () => {
    server.seed("ch-1", [5, 6, 7, 8]);
    const { user } = open();
    await waitFor(() => expect(shownIds()).toEqual(["message-6", "message-7", "message-8"]));
    // post 5 disappears before the person asks for it
    server.seed("ch-1", [6, 7, 8]);
    await user.click(screen.getByRole("button", { name: "Load older messages" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: /Load older messages|Loading history/ })).toBeNull());
    await waitFor(() => expect(server.log.at(-1)).toBe("text:ch-1 after=5"));
    expect(shownIds()).toEqual(["message-6", "message-7", "message-8"]);
  });

  it("a failed older page keeps the page and shows the notice", async () => {
    server.seed("ch-1", [1, 2, 3, 4]);
    const { user } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    server.failures.push(new ApiError("Server error.", 500));
    await user.click(screen.getByRole("button", { name: "Load older messages" }));
    await waitFor(() => expect(notice()).toBe("Server error."));
    expect(shownIds()).toEqual(["message-2", "message-3", "message-4"]);
    expect((screen.getByRole("button", { name: "Load older messages" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("an older page that arrives after the person switched conversation is dropped", async () => {
    server.seed("ch-1", [1, 2, 3, 4]);
    server.seed("ch-2", [10]);
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    const release = server.hold();
    await user.click(screen.getByRole("button", { name: "Load older messages" }));
    controls.select({ type: "text", target: "ch-2" });
    const tick = controls.refreshTick();
    release();
    await waitFor(() => expect(shownIds()).toEqual(["message-10"]));
    await settle();
    expect(shownIds()).toEqual(["message-10"]);
    expect(controls.refreshTick()).toBe(tick);
  });

  it("a refresh answer begun from the cursor that the older page replaced is dropped", async () => {
    server.seed("ch-1", [1, 2, 3, 4, 5, 6]);
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toEqual(["message-4", "message-5", "message-6"]));
    let releaseRefresh: () => void = () => {};
    // the refresh is held; the older page is answered at once
    api.getMessages.mockImplementationOnce(async (_t, key, cursor) => {
      await new Promise<void>((resolve) => {
        releaseRefresh = resolve;
      });
      return server.messages(key, cursor);
    });
    controls.refresh();
    await user.click(screen.getByRole("button", { name: "Load older messages" }));
    await waitFor(() => expect(shownIds()[0]).toBe("message-1"));
    releaseRefresh();
    await settle();
    expect(shownIds()).toEqual(["message-1", "message-2", "message-3", "message-4", "message-5", "message-6"]);
  });
});

describe("a long conversation at its live end", () => {
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  const newest = LIVE_END_POSTS;
  const total = LIVE_END_POSTS + 50;
  // The walk reached the newest post.
  const walked = () => Number(/after=(\d+)$/.exec(server.log.at(-1) ?? "")?.[1]) >= total - 3;

  it.each([
    { name: "a list that follows its bottom keeps the newest posts", reading: false, replyTo: null, oldest: total + 1 - newest },
    { name: "a person reading further up keeps every post", reading: true, replyTo: null, oldest: 1 },
    { name: "the post being answered stays loaded, and its banner", reading: false, replyTo: 2, oldest: 2 },
  ])("$name", async ({ reading, replyTo, oldest }) => {
    server.seed("ch-1", [1, 2, 3]);
    const { controls, user } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    if (replyTo !== null) await user.click(within(document.getElementById("message-" + replyTo)!).getByRole("button", { name: "Reply" }));
    if (reading) {
      Object.defineProperty(list(), "scrollHeight", { configurable: true, get: () => 1000 });
      Object.defineProperty(list(), "clientHeight", { configurable: true, get: () => 300 });
      list().scrollTop = 100;
      fireEvent.scroll(list());
    }
    // Many posts arrive while the conversation is open.
    server.seed("ch-1", range(1, total));
    controls.refresh();
    await waitFor(() => expect(walked()).toBe(true));
    await settle();
    expect(document.querySelector("button.older") !== null).toBe(oldest > 1);
    if (replyTo !== null) expect(document.querySelector(".reply-banner")).not.toBeNull();
    // The next refresh walks from the oldest post kept.
    server.log.length = 0;
    controls.refresh();
    await waitFor(() => expect(walked()).toBe(true));
    expect(server.log[0]).toBe("text:ch-1 after=" + (oldest - 1));
  });

  it("posts let go of come back with Load older messages", async () => {
    server.seed("ch-1", [1, 2, 3]);
    const { controls, user } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    server.seed("ch-1", range(1, total));
    controls.refresh();
    await waitFor(() => expect(screen.getByRole("button", { name: "Load older messages" })).toBeTruthy());
    server.log.length = 0;
    await user.click(screen.getByRole("button", { name: "Load older messages" }));
    await waitFor(() => expect(server.log).toContain("text:ch-1 before=" + (total + 1 - newest)));
  });
});

describe("the bottom rule", () => {
  /** Gives the list a fixed geometry: 1000 pixels of content in a 300-pixel window. */
  function geometry(element: HTMLDivElement) {
    let top = 0;
    Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => 1000 });
    Object.defineProperty(element, "clientHeight", { configurable: true, get: () => 300 });
    Object.defineProperty(element, "scrollTop", {
      configurable: true,
      get: () => top,
      set: (value: number) => {
        top = value;
      },
    });
  }

  it.each([
    { distance: 69, follows: true },
    { distance: 70, follows: false },
  ])("a reader $distance pixels from the bottom: carried down = $follows", async ({ distance, follows }) => {
    server.seed("ch-1", [1, 2]);
    const { controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(2));
    geometry(list());
    list().scrollTop = 700 - distance;
    fireEvent.scroll(list());
    server.seed("ch-1", [1, 2, 3]);
    controls.refresh();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    expect(list().scrollTop).toBe(follows ? 1000 : 700 - distance);
  });

  it("merging an older page never moves the list to the bottom", async () => {
    server.seed("ch-1", [1, 2, 3, 4]);
    const { user } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    geometry(list());
    list().scrollTop = 700;
    fireEvent.scroll(list());
    list().scrollTop = 0;
    await user.click(screen.getByRole("button", { name: "Load older messages" }));
    await waitFor(() => expect(shownIds()).toHaveLength(4));
    await settle();
    expect(list().scrollTop).toBe(0);
  });
});

describe("the composer", () => {
  async function ready(ids = [1, 2], options: Parameters<typeof open>[1] = {}) {
    server.seed("ch-1", ids);
    const drawn = open(channelKey, options);
    await waitFor(() => expect(shownIds()).toHaveLength(ids.length));
    return drawn;
  }

  it.each([
    { name: "a channel of the open community", key: channelKey, channel: general.channels[0], peer: null, text: "Message #general" },
    { name: "a direct conversation", key: { type: "dm" as const, target: "u-bob" }, channel: null, peer: { username: "bob" }, text: "Message bob" },
    { name: "neither known", key: channelKey, channel: null, peer: null, text: "Message " },
  ])("placeholder in $name", ({ key, channel, peer, text }) => {
    open(key, { channel, peer });
    expect(composer().placeholder).toBe(text);
    expect(composer().maxLength).toBe(4000);
  });

  it.each(["   ", " \n\t "])("a draft of only blanks (%j) cannot be sent", async (blank) => {
    const { user } = await ready();
    await user.type(composer(), blank.replace(/\n/g, "{Shift>}{Enter}{/Shift}"));
    expect(sendButton().disabled).toBe(true);
    await user.type(composer(), "{Enter}");
    expect(api.createPost).not.toHaveBeenCalled();
  });

  it("Enter sends the text untrimmed, clears the draft and re-reads the list; Shift+Enter breaks the line", async () => {
    const { user, controls } = await ready();
    await user.type(composer(), "  hi{Shift>}{Enter}{/Shift}there ");
    expect(composer().value).toBe("  hi\nthere ");
    const tick = controls.refreshTick();
    await user.type(composer(), "{Enter}");
    await waitFor(() => expect(composer().value).toBe(""));
    expect(api.createPost).toHaveBeenCalledWith(token, channelKey, "  hi\nthere ", undefined);
    expect(controls.refreshTick()).toBe(tick + 1);
  });

  it("Enter that ends an input method's composition sends nothing", async () => {
    await ready();
    fireEvent.change(composer(), { target: { value: "にほん" } });
    fireEvent.keyDown(composer(), { key: "Enter", isComposing: true });
    fireEvent.keyDown(composer(), { key: "Enter", keyCode: 229 });
    await settle();
    expect(api.createPost).not.toHaveBeenCalled();
  });

  it("shows Sending message while the post runs and keeps text typed meanwhile", async () => {
    const { user } = await ready();
    let accept: () => void = () => {};
    api.createPost.mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          accept = () => resolve({});
        }),
    );
    await user.type(composer(), "first");
    await user.click(sendButton());
    expect(sendButton().getAttribute("aria-label")).toBe("Sending message");
    expect(sendButton().disabled).toBe(true);
    expect(sendButton().querySelector(".spinner")).toBeTruthy();
    await user.type(composer(), " and more");
    await user.type(composer(), "{Enter}");
    expect(api.createPost).toHaveBeenCalledTimes(1);
    await act(async () => accept());
    expect(composer().value).toBe("first and more");
    expect(sendButton().getAttribute("aria-label")).toBe("Send message");
  });

  it("a failed send keeps the draft and the reply and shows the notice", async () => {
    const { user } = await ready();
    api.createPost.mockRejectedValueOnce(new ApiError("Message too long.", 400));
    await user.click(within(document.getElementById("message-2")!).getByRole("button", { name: "Reply" }));
    await user.type(composer(), "answer");
    await user.type(composer(), "{Enter}");
    await waitFor(() => expect(notice()).toBe("Message too long."));
    expect(composer().value).toBe("answer");
    expect(screen.getByText("Replying to bob")).toBeTruthy();
  });

  it("a send answered after a switch of conversation leaves the new composer alone", async () => {
    server.seed("ch-2", [10]);
    const { user, controls } = await ready();
    let accept: () => void = () => {};
    api.createPost.mockImplementationOnce(
      () =>
        new Promise((resolve) => {
          accept = () => resolve({});
        }),
    );
    await user.type(composer(), "hello{Enter}");
    controls.select({ type: "text", target: "ch-2" });
    await waitFor(() => expect(shownIds()).toEqual(["message-10"]));
    await user.type(composer(), "hello");
    await act(async () => accept());
    expect(composer().value).toBe("hello");
  });

  it("a refresh that brings new posts leaves the composer as drawn", async () => {
    const { controls } = await ready();
    const draws = sendIcon.draws;
    server.seed("ch-1", [1, 2, 3, 4]);
    controls.refresh();
    await waitFor(() => expect(shownIds()).toHaveLength(4));
    expect(sendIcon.draws).toBe(draws);
  });

  it("a send while an add dialog's request runs is refused", async () => {
    const { user, controls } = await ready();
    await user.type(composer(), "hello");
    controls.setSending(true);
    expect(sendButton().disabled).toBe(true);
    await user.type(composer(), "{Enter}");
    expect(api.createPost).not.toHaveBeenCalled();
  });
});

describe("replies", () => {
  async function replyingTo(postId: number, posts: Post[]) {
    server.posts.set("ch-1", posts);
    const drawn = open();
    await waitFor(() => expect(shownIds()).toHaveLength(posts.length));
    await drawn.user.click(within(document.getElementById("message-" + postId)!).getByRole("button", { name: "Reply" }));
    return drawn;
  }

  it("Reply shows the banner, focuses the composer and sends replyToId; the banner goes after the send", async () => {
    const { user } = await replyingTo(2, [makePost(1), makePost(2, "u-bob", { body: "the question" })]);
    const banner = document.querySelector(".reply-banner") as HTMLElement;
    expect(within(banner).getByText("Replying to bob").tagName).toBe("STRONG");
    expect(within(banner).getByText("the question").tagName).toBe("SPAN");
    expect(document.activeElement).toBe(composer());
    await user.type(composer(), "the answer{Enter}");
    await waitFor(() => expect(document.querySelector(".reply-banner")).toBeNull());
    expect(api.createPost).toHaveBeenCalledWith(token, channelKey, "the answer", 2);
  });

  it.each(["Escape", "Cancel reply"])("%s cancels the reply and keeps the draft", async (how) => {
    const { user } = await replyingTo(1, [makePost(1)]);
    await user.type(composer(), "draft");
    if (how === "Escape") await user.keyboard("{Escape}");
    else await user.click(screen.getByRole("button", { name: "Cancel reply" }));
    expect(document.querySelector(".reply-banner")).toBeNull();
    expect(composer().value).toBe("draft");
    expect(document.activeElement).toBe(composer());
    await user.type(composer(), "{Enter}");
    expect(api.createPost).toHaveBeenCalledWith(token, channelKey, "draft", undefined);
  });

  it("a reply target deleted before the send drops the banner and the replyToId", async () => {
    const { user, controls } = await replyingTo(1, [makePost(1), makePost(2)]);
    server.posts.set("ch-1", [makePost(1, "u-bob", { deletedAt: "2026-12-21T11:00:00Z" }), makePost(2)]);
    controls.refresh();
    await waitFor(() => expect(document.querySelector(".reply-banner")).toBeNull());
    await user.type(composer(), "still here{Enter}");
    expect(api.createPost).toHaveBeenCalledWith(token, channelKey, "still here", undefined);
  });

  it("a quote of a loaded post jumps to it and focuses it", async () => {
    const scrolled: { id: string; options: unknown }[] = [];
    Element.prototype.scrollIntoView = function (this: Element, options?: unknown) {
      scrolled.push({ id: this.id, options });
    };
    server.posts.set("ch-1", [
      makePost(1),
      makePost(2, "u-bob", { replyTo: { id: 1, author: { username: "bob" }, body: "post 1" } }),
      makePost(3, "u-bob", { replyTo: { id: 99, author: { username: "bob" }, body: "not loaded" } }),
    ]);
    const { user } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(3));
    const quote = document.querySelector("#message-2 .message-quote") as HTMLElement;
    expect(quote.tagName).toBe("BUTTON");
    expect(document.querySelector("#message-3 .message-quote")!.tagName).toBe("DIV");
    await user.click(quote);
    expect(scrolled).toEqual([{ id: "message-1", options: { block: "center" } }]);
    expect(document.activeElement).toBe(document.getElementById("message-1"));
  });
});

describe("editing, deleting and reacting through the service", () => {
  it("sends the change for the open conversation and re-reads the list", async () => {
    server.posts.set("ch-1", [makePost(1, me)]);
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(1));
    const tick = controls.refreshTick();
    await user.click(screen.getByRole("button", { name: "Add reaction" }));
    await user.click(screen.getByRole("button", { name: "Eyes" }));
    await waitFor(() => expect(controls.refreshTick()).toBe(tick + 1));
    expect(api.managePost).toHaveBeenCalledWith(token, channelKey, 1, { action: "react", emoji: "\u{1F440}", active: true });
  });

  it("a failed change shows the notice and keeps the item's form open", async () => {
    server.posts.set("ch-1", [makePost(1, me)]);
    api.managePost.mockRejectedValueOnce(new ApiError("Not allowed.", 403));
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(1));
    const tick = controls.refreshTick();
    await user.click(screen.getByRole("button", { name: "Delete message" }));
    await user.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(notice()).toBe("Not allowed."));
    expect(screen.getByRole("group", { name: "Confirm deletion" })).toBeTruthy();
    expect(controls.refreshTick()).toBe(tick);
  });
});

describe("invitations", () => {
  const invitation = makePost(1, "u-bob", { invite: { id: "c1", name: "Crew" }, body: "" });

  it.each([
    { name: "found in the fresh state: opened", communities: [general], opened: true },
    { name: "missing from the fresh state: state kept, nothing opened", communities: [], opened: false },
  ])("accepting an invitation, community $name", async ({ communities, opened }) => {
    server.posts.set("ch-1", [invitation]);
    const fresh: WorkspaceState = { communities, relationships: [], call: null };
    api.acceptInvitePost.mockResolvedValue({ communityId: "c1" });
    api.getState.mockResolvedValue(fresh);
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(1));
    const tick = controls.refreshTick();
    await user.click(screen.getByRole("button", { name: "Join community" }));
    await waitFor(() => expect(controls.workspaceState()).toBe(fresh));
    expect(api.acceptInvitePost).toHaveBeenCalledWith(token, 1);
    expect(api.getState).toHaveBeenCalledWith(token);
    expect(api.acceptInvitePost.mock.invocationCallOrder[0]).toBeLessThan(api.getState.mock.invocationCallOrder[0]);
    if (opened) expect(controls.selectCommunity).toHaveBeenCalledWith(general);
    else expect(controls.selectCommunity).not.toHaveBeenCalled();
    expect(controls.refreshTick()).toBe(tick);
  });

  it("a member sees Open community, and it asks the service too", async () => {
    server.posts.set("ch-1", [invitation]);
    api.acceptInvitePost.mockResolvedValue({ communityId: "c1" });
    api.getState.mockResolvedValue({ communities: [general], relationships: [], call: null });
    const { user, controls } = open(channelKey, { state: { communities: [general], relationships: [], call: null } });
    await waitFor(() => expect(shownIds()).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "Open community" }));
    await waitFor(() => expect(controls.selectCommunity).toHaveBeenCalledWith(general));
    expect(api.acceptInvitePost).toHaveBeenCalledWith(token, 1);
  });

  it("a fresh state without its lists keeps the old state, opens nothing and shows the notice", async () => {
    server.posts.set("ch-1", [invitation]);
    api.acceptInvitePost.mockResolvedValue({ communityId: "c1" });
    api.getState.mockResolvedValue({ communities: [general] } as unknown as WorkspaceState);
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(1));
    const before = controls.workspaceState();
    await user.click(screen.getByRole("button", { name: "Join community" }));
    await waitFor(() => expect(notice()).toBe("The service sent a workspace that could not be read."));
    expect(controls.workspaceState()).toBe(before);
    expect(controls.selectCommunity).not.toHaveBeenCalled();
  });

  it("a failed acceptance shows the notice", async () => {
    server.posts.set("ch-1", [invitation]);
    api.acceptInvitePost.mockRejectedValue(new ApiError("Invitation expired.", 410));
    const { user, controls } = open();
    await waitFor(() => expect(shownIds()).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "Join community" }));
    await waitFor(() => expect(notice()).toBe("Invitation expired."));
    expect(api.getState).not.toHaveBeenCalled();
    expect(controls.selectCommunity).not.toHaveBeenCalled();
  });
});
