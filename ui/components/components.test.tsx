import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "../test/fakeShell";
import { Avatar, AvatarCache, AvatarLoaderContext, ModalDialog, SkeletonList, Spinner, WindowControls, createAvatarLoader, initials } from ".";

vi.mock("../shell", async () => (await import("../test/fakeShell")).fakeShellModule);
const getAvatar = vi.hoisted(() => vi.fn((_token: string, _userId: string, _version: string | number) => new Promise<{ image: string }>(() => {})));
vi.mock("../api/service", () => ({ getAvatar }));

beforeEach(() => fakeShell.reset());

describe("Spinner and SkeletonList", () => {
  it("the spinner is a hidden busy mark", () => {
    const { container } = render(<Spinner />);
    const icon = container.querySelector("svg")!;
    expect(icon.classList.contains("spinner")).toBe(true);
    expect(icon.getAttribute("aria-hidden")).toBe("true");
    expect(icon.getAttribute("width")).toBe("16");
  });

  it("the skeleton is a labelled status with three hidden rows", () => {
    render(<SkeletonList label="Loading messages" />);
    const list = screen.getByRole("status", { name: "Loading messages" });
    expect(list.classList.contains("skeleton-list")).toBe(true);
    const rows = list.querySelectorAll(":scope > .skeleton-row");
    expect(rows).toHaveLength(3);
    for (const row of rows) {
      expect(row.getAttribute("aria-hidden")).toBe("true");
      expect(row.querySelectorAll(":scope > div > *")).toHaveLength(2);
    }
  });
});

describe("ModalDialog", () => {
  it("opens itself as a modal with its title, content and close button", () => {
    const showModal = vi.spyOn(HTMLDialogElement.prototype, "showModal");
    render(
      <ModalDialog title="Add a friend" close={() => {}}>
        <form aria-label="friend form" />
      </ModalDialog>,
    );
    const dialog = screen.getByRole("dialog", { name: "Add a friend" });
    expect(dialog.className).toBe("card dialog");
    expect(showModal).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Add a friend");
    expect(screen.getByRole("form", { name: "friend form" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Close" }).classList.contains("icon")).toBe(true);
  });

  it.each([
    ["the close button", (dialog: HTMLElement) => fireEvent.click(within(dialog).getByRole("button", { name: "Close" }))],
    ["Escape (the cancel event)", (dialog: HTMLElement) => fireEvent(dialog, new Event("cancel", { cancelable: true }))],
  ])("%s calls close and leaves the dialog open for the caller to remove", (_name, press) => {
    const close = vi.fn();
    render(<ModalDialog title="Create community" close={close} />);
    const dialog = screen.getByRole("dialog") as HTMLDialogElement;
    press(dialog);
    expect(close).toHaveBeenCalledTimes(1);
    expect(dialog.open).toBe(true);
  });

  it("the cancel event's own closing is prevented", () => {
    render(<ModalDialog title="T" close={() => {}} />);
    const cancel = new Event("cancel", { cancelable: true });
    fireEvent(screen.getByRole("dialog"), cancel);
    expect(cancel.defaultPrevented).toBe(true);
  });
});

describe("WindowControls", () => {
  it("draws nothing outside the shell", () => {
    const { container } = render(<WindowControls />);
    expect(container.innerHTML).toBe("");
  });

  it("inside the shell offers the three operations in order", async () => {
    fakeShell.inside = true;
    render(<WindowControls />);
    const group = screen.getByRole("group", { name: "Window controls" });
    const buttons = [...group.querySelectorAll("button")];
    expect(buttons.map((b) => [b.getAttribute("aria-label"), b.title, b.type])).toEqual([
      ["Minimize window", "Minimize", "button"],
      ["Maximize window", "Maximize window", "button"],
      ["Close window", "Close", "button"],
    ]);
    expect(buttons[2].classList.contains("window-close")).toBe(true);
    await waitFor(() => expect(fakeShell.windowCalls).toContain("onResized"));
    for (const button of buttons) fireEvent.click(button);
    expect(fakeShell.windowCalls.filter((name) => ["minimize", "toggleMaximize", "close"].includes(name))).toEqual(["minimize", "toggleMaximize", "close"]);
  });

  it("follows maximize and restore through the resize event", async () => {
    fakeShell.inside = true;
    render(<WindowControls />);
    await waitFor(() => expect(fakeShell.resizeHandlers.size).toBe(1));
    act(() => fakeShell.resize(true));
    const middle = await screen.findByRole("button", { name: "Restore window" });
    expect(middle.title).toBe("Restore window");
    act(() => fakeShell.resize(false));
    expect((await screen.findByRole("button", { name: "Maximize window" })).title).toBe("Maximize window");
  });

  it("starts maximized when the window already is", async () => {
    fakeShell.inside = true;
    fakeShell.maximized = true;
    render(<WindowControls />);
    expect(await screen.findByRole("button", { name: "Restore window" })).toBeTruthy();
  });

  it("ends the subscription when it goes away, also when that happens before the subscription answers", async () => {
    fakeShell.inside = true;
    const first = render(<WindowControls />);
    await waitFor(() => expect(fakeShell.resizeHandlers.size).toBe(1));
    first.unmount();
    expect(fakeShell.resizeHandlers.size).toBe(0);

    const second = render(<WindowControls />);
    second.unmount();
    await waitFor(() => expect(fakeShell.windowCalls.filter((name) => name === "unlisten")).toHaveLength(2));
    expect(fakeShell.resizeHandlers.size).toBe(0);
  });

  it("writes failures of window operations to the console only", async () => {
    fakeShell.inside = true;
    fakeShell.windowFailures.set("minimize", "Command plugin:window|minimize not allowed by ACL");
    fakeShell.windowFailures.set("isMaximized", "no window");
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<WindowControls />);
    fireEvent.click(screen.getByRole("button", { name: "Minimize window" }));
    await waitFor(() => expect(consoleError).toHaveBeenCalledWith("Command plugin:window|minimize not allowed by ACL"));
    expect(consoleError).toHaveBeenCalledWith("no window");
    expect(screen.getByRole("button", { name: "Maximize window" })).toBeTruthy();
  });
});

describe("avatar cache", () => {
  function deferredFetch() {
    const calls: { token: string; userId: string; version: string | number; resolve: (image: string) => void; reject: (e: unknown) => void }[] = [];
    const fetchAvatar = (token: string, userId: string, version: string | number) =>
      new Promise<{ image: string }>((resolve, reject) => {
        calls.push({ token, userId, version, resolve: (image) => resolve({ image }), reject });
      });
    return { calls, fetchAvatar };
  }

  it("shares one promise per key and turns the answer into a data address", async () => {
    const { calls, fetchAvatar } = deferredFetch();
    const load = createAvatarLoader("tok", fetchAvatar);
    const a = load("u1", 2);
    const b = load("u1", 2);
    expect(a).toBe(b);
    expect(calls.map(({ token, userId, version }) => [token, userId, version])).toEqual([["tok", "u1", 2]]);
    calls[0].resolve("AAAA");
    await expect(a).resolves.toBe("data:image/png;base64,AAAA");
  });

  it("keeps 100 keys, first in first out, and a hit does not move an entry", () => {
    const { calls, fetchAvatar } = deferredFetch();
    const load = createAvatarLoader("tok", fetchAvatar);
    for (let n = 0; n < 100; n++) load(`u${n}`, 1);
    load("u0", 1); // a hit, the oldest entry stays the oldest
    expect(calls).toHaveLength(100);
    load("u100", 1); // the 101st key pushes out u0
    load("u1", 1); // still cached
    expect(calls).toHaveLength(101);
    load("u0", 1);
    expect(calls).toHaveLength(102);
    expect(calls[101].userId).toBe("u0");
  });

  it("a failure drops the entry so the next ask fetches again", async () => {
    const { calls, fetchAvatar } = deferredFetch();
    const load = createAvatarLoader("tok", fetchAvatar);
    const first = load("u1", 1);
    calls[0].reject(new Error("Request failed."));
    await expect(first).rejects.toThrow("Request failed.");
    load("u1", 1);
    expect(calls).toHaveLength(2);
  });

  it("a failure of an evicted entry does not drop its newer replacement", async () => {
    const { calls, fetchAvatar } = deferredFetch();
    const load = createAvatarLoader("tok", fetchAvatar);
    const old = load("u0", 1);
    for (let n = 1; n <= 100; n++) load(`u${n}`, 1); // u0 evicted
    const renewed = load("u0", 1);
    calls[0].reject(new Error("late failure"));
    await expect(old).rejects.toThrow("late failure");
    expect(load("u0", 1)).toBe(renewed);
  });

  it("AvatarCache fetches with its token, and a new token starts an empty cache", async () => {
    getAvatar.mockClear();
    const profile = { id: "u1", username: "a", avatarVersion: 3 };
    const { rerender } = render(
      <AvatarCache token="first">
        <Avatar profile={profile} />
      </AvatarCache>,
    );
    await act(async () => {});
    rerender(
      <AvatarCache token="first">
        <Avatar profile={profile} />
        <Avatar profile={profile} />
      </AvatarCache>,
    );
    await act(async () => {});
    expect(getAvatar.mock.calls).toEqual([["first", "u1", 3]]);
    rerender(
      <AvatarCache token="second">
        <Avatar profile={profile} />
      </AvatarCache>,
    );
    await act(async () => {});
    expect(getAvatar.mock.calls).toEqual([
      ["first", "u1", 3],
      ["second", "u1", 3],
    ]);
  });
});

describe("Avatar", () => {
  // One rule for the avatars and the rail's community buttons.
  it.each([
    ["ada", "AD"],
    ["q", "Q"],
    ["zoëla", "ZO"],
    ["élan", "ÉL"],
    ["Bob's place", "BO"],
    ["ßtraße", "SST"], // upper-casing may lengthen a character; the two code units come first
    ["😀 smile", "😀"], // one emoji is two UTF-16 code units
    ["😀x", "😀"],
    ["a😀b", "A"], // the cut falls inside the emoji: no half of it is shown
    ["", ""],
  ])("initials of %j are %j", (username, expected) => {
    expect(initials(username)).toBe(expected);
  });

  function withLoader(loader: (userId: string, version: string | number) => Promise<string>, profile: Parameters<typeof Avatar>[0]["profile"]) {
    return render(
      <AvatarLoaderContext.Provider value={loader}>
        <Avatar profile={profile} />
      </AvatarLoaderContext.Provider>,
    );
  }

  it.each([undefined, null, 0, ""])("a profile with avatarVersion %j shows initials and asks nothing", (avatarVersion) => {
    const loader = vi.fn(() => Promise.resolve("data:x"));
    const { container } = withLoader(loader, { id: "u1", username: "mira", avatarVersion });
    expect(container.querySelector(".avatar")!.textContent).toBe("MI");
    expect(loader).not.toHaveBeenCalled();
  });

  it("outside any cache it shows initials", () => {
    const { container } = render(<Avatar profile={{ id: "u1", username: "mira", avatarVersion: 3 }} />);
    const avatar = container.querySelector(".avatar")!;
    expect(avatar.getAttribute("aria-hidden")).toBe("true");
    expect(avatar.textContent).toBe("MI");
  });

  it("shows the photo once it arrives, and initials again for a new version until that one arrives", async () => {
    const pending = new Map<string, (address: string) => void>();
    const loader = (userId: string, version: string | number) =>
      new Promise<string>((resolve) => pending.set(`${userId}/${version}`, resolve));
    const { container, rerender } = withLoader(loader, { id: "u1", username: "mira", avatarVersion: 1 });
    expect(container.textContent).toBe("MI");
    await act(async () => pending.get("u1/1")!("data:image/png;base64,ONE"));
    const image = container.querySelector("img")!;
    expect(image.getAttribute("src")).toBe("data:image/png;base64,ONE");
    expect(image.getAttribute("alt")).toBe("");

    rerender(
      <AvatarLoaderContext.Provider value={loader}>
        <Avatar profile={{ id: "u1", username: "mira", avatarVersion: 2 }} />
      </AvatarLoaderContext.Provider>,
    );
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("MI");
    // The late answer of the old version is not shown for the new one.
    await act(async () => pending.get("u1/2")!("data:image/png;base64,TWO"));
    expect(container.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,TWO");
  });

  it("a failure leaves the initials and is not reported", async () => {
    const consoleError = vi.spyOn(console, "error");
    const { container } = withLoader(() => Promise.reject(new Error("401")), { id: "u1", username: "mira", avatarVersion: 5 });
    await act(async () => {});
    expect(container.textContent).toBe("MI");
    expect(consoleError).not.toHaveBeenCalled();
  });

  it("two avatars of one key inside one cache make one request", async () => {
    fakeShell.reset();
    const fetchSpy = vi.fn(() => new Promise<{ image: string }>(() => {}));
    const load = createAvatarLoader("tok", fetchSpy);
    render(
      <AvatarLoaderContext.Provider value={load}>
        <Avatar profile={{ id: "u1", username: "a", avatarVersion: "v" }} />
        <Avatar profile={{ id: "u1", username: "a", avatarVersion: "v" }} />
      </AvatarLoaderContext.Provider>,
    );
    await act(async () => {});
    expect(fetchSpy).toHaveBeenCalledTimes(1);
  });
});
