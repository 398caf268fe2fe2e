import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { SignedInPlaceholder } from "./SignedInPlaceholder";

vi.mock("../shell", async () => (await import("../test/fakeShell")).fakeShellModule);

describe("SignedInPlaceholder", () => {
  it("shows the person and the first notice, and signs out through the service", () => {
    const signedOut = vi.fn();
    render(
      <SignedInPlaceholder
        session={{ token: "t", user: { id: "u1", username: "ada", admin: false } }}
        signedOut={signedOut}
        notice="Something went wrong. You’re signed in for this window."
        onProfile={() => {}}
      />,
    );
    expect(screen.getByRole("heading", { name: "ada" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong. You’re signed in for this window.");
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(signedOut).toHaveBeenCalledWith(true);
  });
});
