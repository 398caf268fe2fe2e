import { StrictMode } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Session, SessionUser } from "../api/service";
import { deferred } from "../test/deferred";
import { fakeShell } from "../test/fakeShell";
import type { SessionScope } from "./SessionScope";

type ApiErrorClass = typeof import("../api/request").ApiError;

vi.mock("../shell", async () => (await import("../test/fakeShell")).fakeShellModule);

const service = vi.hoisted(() => ({
  checkUsername: vi.fn(),
  login: vi.fn(),
  setupAccount: vi.fn(),
  getSession: vi.fn(),
  logout: vi.fn(),
  getAvatar: vi.fn(() => new Promise(() => {})),
}));
vi.mock("../api/service", () => service);

// The signed-in screen as the gate mounts it: the test reads the session scope it got,
// through the scope module that the gate of this test uses.
const signedIn = vi.hoisted(() => ({ props: [] as SessionScope[], useSession: (): SessionScope => { throw new Error("no gate loaded"); } }));
vi.mock("../workspace", () => ({
  Workspace() {
    const props = signedIn.useSession();
    signedIn.props.push(props);
    return (
      <section aria-label="Signed in">
        <span>{props.session.user.username}</span>
        <span data-testid="avatar-version">{String(props.session.user.avatarVersion)}</span>
        <output>{props.notice}</output>
      </section>
    );
  },
}));

const SERVER = "http://127.0.0.1:3000";
const ada: SessionUser = { id: "u1", username: "ada", admin: true, avatarVersion: 0 };

async function loadScreens(inside: boolean) {
  fakeShell.reset();
  fakeShell.inside = inside;
  vi.resetModules();
  const [{ StartupGate }, { SessionGate }, request, scope] = await Promise.all([
    import("./StartupGate"),
    import("./SessionGate"),
    import("../api/request"),
    import("./SessionScope"),
  ]);
  signedIn.useSession = scope.useSession;
  return { StartupGate, SessionGate, ApiError: request.ApiError };
}

function lastProps(): SessionScope {
  return signedIn.props[signedIn.props.length - 1];
}

async function signIn(username: string, session: Session, remember?: boolean) {
  service.checkUsername.mockResolvedValueOnce({ username, needsPassword: false });
  service.login.mockResolvedValueOnce(session);
  fireEvent.change(await screen.findByLabelText("Username"), { target: { value: username } });
  fireEvent.submit(screen.getByLabelText("Username").closest("form")!);
  const password = await screen.findByLabelText("Password");
  fireEvent.change(password, { target: { value: "secret" } });
  if (remember === false) fireEvent.click(screen.getByLabelText("Stay signed in on this device"));
  fireEvent.submit(password.closest("form")!);
  await screen.findByRole("region", { name: "Signed in" });
}

beforeEach(() => {
  for (const mock of Object.values(service)) mock.mockReset();
  service.logout.mockResolvedValue({});
  signedIn.props = [];
});

describe("StartupGate", () => {
  it("outside the shell shows the sign-in form at once and calls no command", async () => {
    const { StartupGate } = await loadScreens(false);
    render(<StartupGate />);
    expect(screen.getByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(screen.queryByText("Checking for updates…")).toBeNull();
    expect(fakeShell.calls).toEqual([]);
  });

  // StrictMode sets the effect up twice; the update is still checked once.
  it.each([false, true])("shows the update card with each status text until the answer false (strict: %s)", async (strict) => {
    const { StartupGate } = await loadScreens(true);
    const update = deferred<unknown>();
    fakeShell.answer("apply_startup_update", () => update.promise);
    fakeShell.answer("load_session", () => null);
    render(strict ? <StrictMode><StartupGate /></StrictMode> : <StartupGate />);
    await act(async () => {});
    expect(fakeShell.commandCalls("apply_startup_update")).toHaveLength(1);
    const card = screen.getByRole("status");
    expect(card.textContent).toContain("Orvex Hub 2.0");
    expect(card.textContent).toContain("Checking for updates…");
    const [call] = fakeShell.commandCalls("apply_startup_update");
    const channel = call.args.status as { send(value: unknown): void };
    act(() => channel.send("Downloading version 2.1.0…"));
    expect(card.textContent).toContain("Downloading version 2.1.0…");
    expect(card.textContent).not.toContain("Checking for updates…");
    expect(fakeShell.commandCalls("load_session")).toHaveLength(0);
    await act(async () => update.resolve(false));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(fakeShell.commandCalls("apply_startup_update")).toHaveLength(1);
  });

  it.each([
    ["true", true, true],
    ["a truthy value", "yes", true],
    ["null", null, false],
    ["undefined", undefined, false],
  ])("an answer of %s keeps the card: %s", async (_name, answer, keeps) => {
    const { StartupGate } = await loadScreens(true);
    fakeShell.answer("apply_startup_update", (args) => {
      (args.status as { send(value: unknown): void }).send("Installing update…");
      return answer;
    });
    fakeShell.answer("load_session", () => null);
    render(<StartupGate />);
    await act(async () => {});
    if (keeps) {
      expect(screen.getByRole("status").textContent).toContain("Installing update…");
      expect(fakeShell.commandCalls("load_session")).toHaveLength(0);
    } else {
      expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    }
  });

  it.each([
    ["the answer false", () => false],
    ["a rejection", () => Promise.reject("download failed")],
  ])("after %s a late status text leaves the session screens in place", async (_name, answer) => {
    const { StartupGate } = await loadScreens(true);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeShell.answer("apply_startup_update", answer);
    fakeShell.answer("load_session", () => null);
    render(<StartupGate />);
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    const channel = fakeShell.commandCalls("apply_startup_update")[0].args.status as { send(value: unknown): void };
    act(() => channel.send("Installing update…"));
    expect(screen.queryByText("Installing update…")).toBeNull();
    expect(screen.getByRole("heading", { name: "Welcome back" })).toBeTruthy();
  });

  it("a rejection goes to the console and the session screens follow", async () => {
    const { StartupGate } = await loadScreens(true);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    fakeShell.answer("apply_startup_update", () => Promise.reject("signature mismatch"));
    fakeShell.answer("load_session", () => null);
    render(<StartupGate />);
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(warn).toHaveBeenCalledWith("Automatic update failed", "signature mismatch");
    expect(screen.queryByText(/signature mismatch/)).toBeNull();
  });
});

describe("SessionGate outside the shell", () => {
  it("signs in without saving, and a sign-out tells the service and returns to the form", async () => {
    const { SessionGate } = await loadScreens(false);
    render(<SessionGate />);
    expect(screen.queryByText("Stay signed in on this device")).toBeNull();
    await signIn("ada", { token: "tok-a", user: ada });
    expect(service.login).toHaveBeenCalledWith("ada", "secret", false);
    expect(lastProps().notice).toBe("");
    expect(lastProps().session).toEqual({ token: "tok-a", user: ada });

    act(() => lastProps().signedOut(true));
    expect(service.logout).toHaveBeenCalledWith("tok-a");
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(fakeShell.calls).toEqual([]);
  });

  it("a local sign-out sends nothing to the service", async () => {
    const { SessionGate } = await loadScreens(false);
    render(<SessionGate />);
    await signIn("ada", { token: "tok-a", user: ada });
    act(() => lastProps().signedOut());
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(service.logout).not.toHaveBeenCalled();
  });

  it("does not wait for the logout request", async () => {
    const { SessionGate } = await loadScreens(false);
    service.logout.mockReturnValue(new Promise(() => {}));
    render(<SessionGate />);
    await signIn("ada", { token: "tok-a", user: ada });
    act(() => lastProps().signedOut(true));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
  });

  it("swallows a failed logout", async () => {
    const { SessionGate } = await loadScreens(false);
    service.logout.mockRejectedValue(new Error("offline"));
    render(<SessionGate />);
    await signIn("ada", { token: "tok-a", user: ada });
    act(() => lastProps().signedOut(true));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
  });
});

describe("SessionGate restoring a saved session", () => {
  it.each([false, true])("shows the checking card until load_session answers null, then the form (strict: %s)", async (strict) => {
    const { SessionGate } = await loadScreens(true);
    const load = deferred<unknown>();
    fakeShell.answer("load_session", () => load.promise);
    render(strict ? <StrictMode><SessionGate /></StrictMode> : <SessionGate />);
    const card = screen.getByRole("status");
    expect(card.textContent).toContain("Checking your session");
    expect(card.textContent).toContain(" Connecting to Orvex Hub…");
    await act(async () => {});
    expect(fakeShell.commandCalls("load_session").map((call) => call.args)).toEqual([{ server: SERVER }]);
    await act(async () => load.resolve(null));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(service.getSession).not.toHaveBeenCalled();
  });

  it("an empty saved token counts as none", async () => {
    const { SessionGate } = await loadScreens(true);
    fakeShell.answer("load_session", () => "");
    render(<SessionGate />);
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(service.getSession).not.toHaveBeenCalled();
  });

  it("a saved token that the service accepts opens the workspace", async () => {
    const { SessionGate } = await loadScreens(true);
    fakeShell.answer("load_session", () => "saved-token");
    service.getSession.mockResolvedValue({ user: ada });
    render(<SessionGate />);
    await screen.findByRole("region", { name: "Signed in" });
    expect(service.getSession).toHaveBeenCalledWith("saved-token");
    expect(lastProps().session).toEqual({ token: "saved-token", user: ada });
    expect(fakeShell.commandCalls("clear_session")).toHaveLength(0);
  });

  it("a 401 clears the saved token and shows the form without a message", async () => {
    const { SessionGate, ApiError } = await loadScreens(true);
    fakeShell.answer("load_session", () => "stale");
    fakeShell.answer("clear_session", () => null);
    service.getSession.mockRejectedValue(new ApiError("Session expired.", 401));
    render(<SessionGate />);
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(fakeShell.commandCalls("clear_session")[0].args).toEqual({ server: SERVER });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    { name: "a 401 whose clear fails", load: "stale", failure: (E: ApiErrorClass) => new E("Session expired.", 401), clearFails: true, text: "Something went wrong.", clears: 1 },
    { name: "another failure status", load: "tok", failure: (E: ApiErrorClass) => new E("Service unavailable.", 503), clearFails: false, text: "Service unavailable.", clears: 0 },
    { name: "a failure status without message", load: "tok", failure: (E: ApiErrorClass) => new E("Request failed.", 500), clearFails: false, text: "Request failed.", clears: 0 },
    { name: "a network failure", load: "tok", failure: () => new TypeError("Failed to fetch"), clearFails: false, text: "Failed to fetch", clears: 0 },
    { name: "a rejected load_session", load: null, failure: null, clearFails: false, text: "Something went wrong.", clears: 0 },
  ] as { name: string; load: string | null; failure: ((E: ApiErrorClass) => unknown) | null; clearFails: boolean; text: string; clears: number }[])("$name shows the error card with \"$text\" and keeps the token unless it was a 401", async ({ load, failure, clearFails, text, clears }) => {
    const { SessionGate, ApiError } = await loadScreens(true);
    fakeShell.answer("load_session", () => (load === null ? Promise.reject("Windows Credential Manager could not read your saved session.") : load));
    fakeShell.answer("clear_session", () => (clearFails ? Promise.reject("could not remove") : null));
    if (failure) service.getSession.mockRejectedValue(failure(ApiError));
    render(<SessionGate />);
    expect(await screen.findByRole("heading", { name: "Couldn’t restore sign-in" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(fakeShell.commandCalls("clear_session")).toHaveLength(clears);
    const again = screen.getByRole("button", { name: "Try again" });
    const other = screen.getByRole("button", { name: "Use another account" });
    expect(again.className).toBe("primary");
    expect(other.className).toBe("button");
    expect((again as HTMLButtonElement).disabled || (other as HTMLButtonElement).disabled).toBe(false);
  });

  it("\"Try again\" repeats the whole restore, beginning with load_session", async () => {
    const { SessionGate } = await loadScreens(true);
    fakeShell.answer("load_session", () => "tok");
    service.getSession.mockRejectedValueOnce(new TypeError("Failed to fetch")).mockResolvedValueOnce({ user: ada });
    render(<SessionGate />);
    fireEvent.click(await screen.findByRole("button", { name: "Try again" }));
    expect(screen.getByRole("status").textContent).toContain("Checking your session");
    await screen.findByRole("region", { name: "Signed in" });
    expect(fakeShell.commandCalls("load_session")).toHaveLength(2);
  });

  it("\"Use another account\" clears the saved token without telling the service", async () => {
    const { SessionGate } = await loadScreens(true);
    fakeShell.answer("load_session", () => "tok");
    fakeShell.answer("clear_session", () => null);
    service.getSession.mockRejectedValue(new TypeError("Failed to fetch"));
    render(<SessionGate />);
    fireEvent.click(await screen.findByRole("button", { name: "Use another account" }));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(fakeShell.commandCalls("clear_session")).toHaveLength(1);
    expect(service.logout).not.toHaveBeenCalled();
  });
});

describe("SessionGate signing in and out inside the shell", () => {
  async function gateWithNothingSaved(store: () => unknown = () => null, clear: () => unknown = () => null) {
    const { SessionGate } = await loadScreens(true);
    fakeShell.answer("load_session", () => null);
    fakeShell.answer("store_session", store);
    fakeShell.answer("clear_session", clear);
    render(<SessionGate />);
    await screen.findByRole("heading", { name: "Welcome back" });
  }

  it("a ticked box saves the token before the workspace opens", async () => {
    await gateWithNothingSaved();
    await signIn("ada", { token: "tok-a", user: ada });
    expect(service.login).toHaveBeenCalledWith("ada", "secret", true);
    expect(fakeShell.commandCalls("store_session")[0].args).toEqual({ server: SERVER, token: "tok-a" });
    expect(lastProps().notice).toBe("");
  });

  it("a refused save still signs in, with the notice for this window only", async () => {
    await gateWithNothingSaved(() => Promise.reject("Invalid session token."));
    await signIn("ada", { token: "short", user: ada });
    expect(lastProps().notice).toBe("Something went wrong. You’re signed in for this window.");
    expect(screen.getByRole("status").textContent).toBe("Something went wrong. You’re signed in for this window.");
  });

  it("an unticked box saves nothing, yet the sign-out still clears", async () => {
    await gateWithNothingSaved();
    await signIn("ada", { token: "tok-a", user: ada }, false);
    expect(service.login).toHaveBeenCalledWith("ada", "secret", false);
    expect(fakeShell.commandCalls("store_session")).toHaveLength(0);
    act(() => lastProps().signedOut(true));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(fakeShell.commandCalls("clear_session")).toHaveLength(1);
  });

  it("shows the checking card while the sign-out's clear runs", async () => {
    const clear = deferred<unknown>();
    await gateWithNothingSaved(undefined, () => clear.promise);
    await signIn("ada", { token: "tok-a", user: ada });
    act(() => lastProps().signedOut(true));
    expect(screen.getByRole("status").textContent).toContain("Checking your session");
    await act(async () => clear.resolve(null));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
  });

  it("a failed clear at sign-out shows the error card, and \"Use another account\" clears again", async () => {
    let clears = 0;
    await gateWithNothingSaved(undefined, () => (++clears === 1 ? Promise.reject("could not remove") : null));
    await signIn("ada", { token: "tok-a", user: ada });
    act(() => lastProps().signedOut(true));
    expect(await screen.findByRole("heading", { name: "Couldn’t restore sign-in" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong.");
    fireEvent.click(screen.getByRole("button", { name: "Use another account" }));
    expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
    expect(clears).toBe(2);
  });

  it("a new sign-in gets a fresh workspace, and an old onProfile leaves it alone", async () => {
    await gateWithNothingSaved(() => Promise.reject("refused"));
    await signIn("ada", { token: "tok-a", user: ada });
    const first = lastProps();
    act(() => first.onProfile({ ...ada, avatarVersion: 7 }));
    expect(screen.getByTestId("avatar-version").textContent).toBe("7");
    expect(lastProps().session.token).toBe("tok-a");

    act(() => first.signedOut(true));
    await screen.findByRole("heading", { name: "Welcome back" });
    const bob: SessionUser = { id: "u2", username: "bob", admin: false };
    await signIn("bob", { token: "tok-b", user: bob });
    // The notice of the new workspace is the one of its own sign-in.
    expect(lastProps().notice).toBe("Something went wrong. You’re signed in for this window.");
    act(() => first.onProfile({ ...ada, avatarVersion: 9 }));
    expect(lastProps().session).toEqual({ token: "tok-b", user: bob });
    await waitFor(() => expect(screen.getByText("bob")).toBeTruthy());
  });

  describe("a sign-out acts only for the session that asked", () => {
    it("a late 401 after Sign out leaves the sign-in form as the person is filling it", async () => {
      await gateWithNothingSaved();
      await signIn("ada", { token: "tok-a", user: ada });
      const first = lastProps();
      act(() => first.signedOut(true));
      fireEvent.change(await screen.findByLabelText("Username"), { target: { value: "bo" } });
      act(() => first.signedOut());
      expect(screen.queryByRole("status")).toBeNull();
      expect((screen.getByLabelText("Username") as HTMLInputElement).value).toBe("bo");
      expect(fakeShell.commandCalls("clear_session")).toHaveLength(1);
    });

    it("a late 401 of the old session leaves a new sign-in and its saved token alone", async () => {
      await gateWithNothingSaved();
      await signIn("ada", { token: "tok-a", user: ada });
      const first = lastProps();
      act(() => first.signedOut(true));
      await screen.findByRole("heading", { name: "Welcome back" });
      const bob: SessionUser = { id: "u2", username: "bob", admin: false, avatarVersion: 0 };
      await signIn("bob", { token: "tok-b", user: bob });
      act(() => first.signedOut());
      act(() => first.signedOut(true));
      expect(screen.getByRole("region", { name: "Signed in" }).textContent).toContain("bob");
      expect(fakeShell.commandCalls("clear_session")).toHaveLength(1);
      expect(service.logout).toHaveBeenCalledTimes(1);
      expect(service.logout).toHaveBeenCalledWith("tok-a");
    });

    it("two 401s at once clear once, so a second clear's failure cannot cover the form", async () => {
      let clears = 0;
      await gateWithNothingSaved(undefined, () => (++clears === 1 ? null : Promise.reject("could not remove")));
      await signIn("ada", { token: "tok-a", user: ada });
      const { signedOut } = lastProps();
      act(() => {
        signedOut();
        signedOut();
      });
      expect(await screen.findByRole("heading", { name: "Welcome back" })).toBeTruthy();
      await act(async () => {});
      expect(screen.queryByRole("heading", { name: "Couldn’t restore sign-in" })).toBeNull();
      expect(clears).toBe(1);
    });
  });

  it("a sign-out given a click event instead of true does not tell the service", async () => {
    await gateWithNothingSaved();
    await signIn("ada", { token: "tok-a", user: ada });
    act(() => (lastProps().signedOut as (value: unknown) => void)({ type: "click" }));
    await screen.findByRole("heading", { name: "Welcome back" });
    expect(service.logout).not.toHaveBeenCalled();
  });
});
