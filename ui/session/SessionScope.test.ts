import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../api/request";
import { createSessionClient, type UnauthorizedRule } from "./SessionScope";

describe("the session client", () => {
  const stillShown: UnauthorizedRule = { signOutWhile: () => true };
  const gone: UnauthorizedRule = { signOutWhile: () => false };

  it.each([
    { name: "a 401 under sign-out", failure: new ApiError("Session ended.", 401), rule: "sign-out" as const, signsOut: true },
    { name: "a 401 while the caller still shows", failure: new ApiError("Session ended.", 401), rule: stillShown, signsOut: true },
    { name: "a 401 after the caller has gone", failure: new ApiError("Session ended.", 401), rule: gone, signsOut: false },
    { name: "another status", failure: new ApiError("Forbidden.", 403), rule: "sign-out" as const, signsOut: false },
    { name: "a network failure", failure: new TypeError("Failed to fetch"), rule: "sign-out" as const, signsOut: false },
  ])("$name: signs out $signsOut, and the failure still reaches the caller", async ({ failure, rule, signsOut }) => {
    const signOut = vi.fn();
    const client = createSessionClient("tok", signOut);
    await expect(client.send(() => Promise.reject(failure), rule)).rejects.toBe(failure);
    expect(signOut).toHaveBeenCalledTimes(signsOut ? 1 : 0);
  });

  it("asks the rule when the answer arrives, not when the request starts", async () => {
    const signOut = vi.fn();
    let shown = true;
    let refuse: (failure: unknown) => void = () => {};
    const client = createSessionClient("tok", signOut);
    const sent = client.send(() => new Promise((_, reject) => (refuse = reject)), { signOutWhile: () => shown });
    shown = false;
    refuse(new ApiError("Session ended.", 401));
    await expect(sent).rejects.toBeInstanceOf(ApiError);
    expect(signOut).not.toHaveBeenCalled();
  });

  it("sends with its token and hands back the answer", async () => {
    const request = vi.fn((token: string) => Promise.resolve({ token }));
    await expect(createSessionClient("tok", () => {}).send(request, "sign-out")).resolves.toEqual({ token: "tok" });
    expect(request).toHaveBeenCalledWith("tok");
  });
});
