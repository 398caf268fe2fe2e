import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/deferred";
import { fakeShell } from "../test/fakeShell";

vi.mock("../shell", async () => (await import("../test/fakeShell")).fakeShellModule);

const service = vi.hoisted(() => ({
  checkUsername: vi.fn(),
  login: vi.fn(),
  setupAccount: vi.fn(),
}));
vi.mock("../api/service", () => service);

async function loadForm(inside = false) {
  fakeShell.reset();
  fakeShell.inside = inside;
  vi.resetModules();
  const [{ SignInForm }, { ApiError }] = await Promise.all([import("./SignInForm"), import("../api/request")]);
  const done = vi.fn((_session: unknown, _remember: boolean) => Promise.resolve());
  const view = render(<SignInForm done={done} />);
  return { done, ApiError, view };
}

const form = () => document.querySelector("form.auth") as HTMLFormElement;
const field = (name: string) => form().querySelector(`[name="${name}"]`) as HTMLInputElement | null;

function type(name: string, value: string) {
  fireEvent.change(field(name)!, { target: { value } });
}

async function toStepTwo(answer: unknown, typed = "ada") {
  service.checkUsername.mockResolvedValueOnce(answer);
  type("username", typed);
  fireEvent.submit(form());
  await screen.findByText("Step 2 of 2");
}

const session = { token: "tok", user: { id: "u1", username: "Ada", admin: false } };

beforeEach(() => {
  for (const mock of Object.values(service)) mock.mockReset();
});

describe("the three modes", () => {
  it.each([
    {
      mode: "username",
      answer: null,
      step: "Step 1 of 2",
      heading: "Welcome back",
      explanation: "Enter your username to get started.",
      button: "Continue",
      fields: { username: { type: "text", autocomplete: "username", minLength: -1, maxLength: -1 } },
    },
    {
      mode: "sign-in",
      answer: { username: "Ada", needsPassword: false },
      step: "Step 2 of 2",
      heading: "Enter your password",
      explanation: "Use the password for your Orvex Hub account.",
      button: "Sign in",
      fields: { password: { type: "password", autocomplete: "current-password", minLength: 1, maxLength: 128 } },
    },
    {
      mode: "sign-in without needsPassword",
      answer: { username: "Ada" },
      step: "Step 2 of 2",
      heading: "Enter your password",
      explanation: "Use the password for your Orvex Hub account.",
      button: "Sign in",
      fields: { password: { type: "password", autocomplete: "current-password", minLength: 1, maxLength: 128 } },
    },
    {
      mode: "creation",
      answer: { username: "Ada", needsPassword: true },
      step: "Step 2 of 2",
      heading: "Create your password",
      explanation: "Choose and confirm a password with at least 12 characters.",
      button: "Create password",
      fields: {
        password: { type: "password", autocomplete: "new-password", minLength: 12, maxLength: 128 },
        confirmation: { type: "password", autocomplete: "new-password", minLength: 12, maxLength: 128 },
      },
    },
  ])("$mode", async ({ answer, step, heading, explanation, button, fields }) => {
    await loadForm();
    if (answer) await toStepTwo(answer);
    expect(screen.getByText(step)).toBeTruthy();
    expect(screen.getByText("SIGN IN").className).toBe("eyebrow");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(heading);
    expect(screen.getByText(explanation).tagName).toBe("P");
    const submit = form().querySelector('button[type="submit"]') as HTMLButtonElement;
    expect(submit.textContent).toBe(button);
    expect(submit.className).toBe("primary");
    const names = [...form().querySelectorAll("input")].map((input) => input.name);
    expect(names).toEqual(Object.keys(fields));
    for (const [name, expected] of Object.entries(fields)) {
      const input = field(name)!;
      expect(input.type).toBe(expected.type);
      expect(input.getAttribute("autocomplete")).toBe(expected.autocomplete);
      expect(input.required).toBe(true);
      expect(input.minLength).toBe(expected.minLength);
      expect(input.maxLength).toBe(expected.maxLength);
      expect(input.getAttribute("pattern")).toBeNull();
    }
    expect(document.activeElement).toBe(field(Object.keys(fields)[0]));
    expect(form().noValidate).toBe(false);
  });

  it("the username field has its caption, placeholder and icon", async () => {
    await loadForm();
    const input = screen.getByLabelText("Username") as HTMLInputElement;
    expect(input.placeholder).toBe("Your username");
    expect(input.parentElement!.className).toBe("input-icon");
    expect(input.parentElement!.querySelector("svg")).toBeTruthy();
  });
});

describe("submitting", () => {
  it("sends the username as typed and shows and sends the service's spelling", async () => {
    await loadForm();
    await toStepTwo({ username: "Ada", needsPassword: false }, "  ada ");
    expect(service.checkUsername).toHaveBeenCalledWith("  ada ");
    expect(form().querySelector(".signin-account strong")!.textContent).toBe("Ada");
    service.login.mockResolvedValueOnce(session);
    type("password", " x");
    fireEvent.submit(form());
    await act(async () => {});
    expect(service.login).toHaveBeenCalledWith("Ada", " x", false);
  });

  it("hands the session and remember false to done outside the shell, with no box offered", async () => {
    const { done } = await loadForm();
    await toStepTwo({ username: "Ada", needsPassword: true });
    expect(screen.queryByText("Stay signed in on this device")).toBeNull();
    service.setupAccount.mockResolvedValueOnce(session);
    type("password", "correct horse battery");
    type("confirmation", "correct horse battery");
    fireEvent.submit(form());
    await act(async () => {});
    expect(service.setupAccount).toHaveBeenCalledWith("Ada", "correct horse battery", false, "correct horse battery");
    expect(done).toHaveBeenCalledWith(session, false);
  });

  it("a confirmation that differs in one character sends nothing", async () => {
    const { done } = await loadForm();
    await toStepTwo({ username: "Ada", needsPassword: true });
    type("password", "correct horse battery");
    type("confirmation", "correct horse batterY");
    fireEvent.submit(form());
    expect((await screen.findByRole("alert")).textContent).toBe("Passwords do not match.");
    expect(screen.getByRole("alert").className).toBe("error");
    expect(service.setupAccount).not.toHaveBeenCalled();
    expect(done).not.toHaveBeenCalled();
  });

  it("a refused password keeps step 2 with the typed password and the service's message", async () => {
    const { ApiError, done } = await loadForm();
    await toStepTwo({ username: "Ada", needsPassword: false });
    service.login.mockRejectedValueOnce(new ApiError("Wrong username or password.", 401));
    type("password", "nope");
    fireEvent.submit(form());
    expect((await screen.findByRole("alert")).textContent).toBe("Wrong username or password.");
    expect(screen.getByText("Step 2 of 2")).toBeTruthy();
    expect(field("password")!.value).toBe("nope");
    expect(done).not.toHaveBeenCalled();
    // The next try empties the error line first.
    const retry = deferred();
    service.login.mockReturnValueOnce(retry.promise);
    fireEvent.submit(form());
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => retry.resolve(session));
  });

  it.each([
    ["a failure status", "step1", (E: typeof import("../api/request").ApiError) => new E("Unknown account.", 404), "Unknown account."],
    ["a network failure", "step1", (_E: unknown) => new TypeError("Failed to fetch"), "Failed to fetch"],
    ["a plain value from done", "done", (_E: unknown) => "refused", "Something went wrong."],
  ] as const)("%s shows its text and keeps the mode", async (_name, where, failure, text) => {
    const { ApiError, done } = await loadForm();
    if (where === "step1") {
      service.checkUsername.mockRejectedValueOnce(failure(ApiError));
      type("username", "ghost");
      fireEvent.submit(form());
      expect((await screen.findByRole("alert")).textContent).toBe(text);
      expect(screen.getByText("Step 1 of 2")).toBeTruthy();
      expect(field("username")!.value).toBe("ghost");
    } else {
      await toStepTwo({ username: "Ada", needsPassword: false });
      service.login.mockResolvedValueOnce(session);
      done.mockRejectedValueOnce(failure(ApiError));
      type("password", "pw");
      fireEvent.submit(form());
      expect((await screen.findByRole("alert")).textContent).toBe(text);
      expect(screen.getByText("Step 2 of 2")).toBeTruthy();
    }
    expect((form().querySelector('button[type="submit"]') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("busy", () => {
  it.each([
    { mode: "username", answer: null, busy: "Checking username…" },
    { mode: "sign-in", answer: { username: "Ada", needsPassword: false }, busy: "Signing in…" },
    { mode: "creation", answer: { username: "Ada", needsPassword: true }, busy: "Signing in…" },
  ])("$mode: the button shows \"$busy\" and everything waits", async ({ answer, busy }) => {
    await loadForm();
    if (answer) await toStepTwo(answer);
    const pending = deferred();
    service.checkUsername.mockReturnValueOnce(pending.promise);
    service.login.mockReturnValueOnce(pending.promise);
    service.setupAccount.mockReturnValueOnce(pending.promise);
    if (!answer) type("username", "ada");
    else {
      type("password", "correct horse battery");
      if (field("confirmation")) type("confirmation", "correct horse battery");
    }
    fireEvent.submit(form());
    const submit = form().querySelector('button[type="submit"]') as HTMLButtonElement;
    expect(submit.textContent).toBe(busy);
    expect(submit.disabled).toBe(true);
    expect(submit.querySelector("svg.spinner")).toBeTruthy();
    expect(form().getAttribute("aria-busy")).toBe("true");
    if (answer) expect((screen.getByRole("button", { name: "Change username" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => pending.reject(new Error("stop")));
    expect(submit.disabled).toBe(false);
    expect(form().getAttribute("aria-busy")).toBe("false");
  });
});

describe("Change username", () => {
  it("returns to an empty, focused username field and clears the error", async () => {
    const { ApiError } = await loadForm();
    await toStepTwo({ username: "Ada", needsPassword: false });
    service.login.mockRejectedValueOnce(new ApiError("Wrong password.", 401));
    type("password", "x");
    fireEvent.submit(form());
    await screen.findByRole("alert");
    const change = screen.getByRole("button", { name: "Change username" });
    expect(change.title).toBe("Change username");
    expect(change.getAttribute("type")).toBe("button");
    fireEvent.click(change);
    expect(screen.getByText("Step 1 of 2")).toBeTruthy();
    expect(field("username")!.value).toBe("");
    expect(document.activeElement).toBe(field("username"));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("inside the shell", () => {
  it.each([
    ["ticked (as shown)", false, true],
    ["unticked", true, false],
  ])("the box %s sends remember %s to the service and to done", async (_name, untick, remember) => {
    const { done } = await loadForm(true);
    await toStepTwo({ username: "Ada", needsPassword: false });
    const box = screen.getByLabelText("Stay signed in on this device") as HTMLInputElement;
    expect(box.type).toBe("checkbox");
    expect(box.checked).toBe(true);
    expect(box.closest("label")!.className).toBe("remember-session");
    if (untick) fireEvent.click(box);
    service.login.mockResolvedValueOnce(session);
    type("password", "pw");
    fireEvent.submit(form());
    await act(async () => {});
    expect(service.login).toHaveBeenCalledWith("Ada", "pw", remember);
    expect(done).toHaveBeenCalledWith(session, remember);
  });
});
