import type { Page } from "playwright-core";

// Talks to the development service directly, the way the interface does.
export async function serviceRequest<T = unknown>(serviceUrl: string, path: string, token?: string, body?: unknown): Promise<{ status: number; answer: T }> {
  const headers: Record<string, string> = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(serviceUrl + path, {
    method: body === undefined ? "GET" : "POST",
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, answer: (await response.json()) as T };
}

async function expectOk<T>(result: Promise<{ status: number; answer: T }>, what: string): Promise<T> {
  const { status, answer } = await result;
  if (status < 200 || status > 299) throw new Error(`${what} failed with ${status}: ${JSON.stringify(answer)}`);
  return answer;
}

export interface ServiceSession {
  token: string;
  user: { id: string; username: string; admin: boolean };
}

// The password the harness gives the administrator of a fresh service.
export const ADMIN_PASSWORD = "admin-e2e-password";

// Signs a person in through the API: sets the password at the first sign-in,
// signs in with it afterwards.
export async function apiSignIn(serviceUrl: string, username: string, password: string): Promise<ServiceSession> {
  const check = await expectOk(serviceRequest<{ username: string; needsPassword: boolean }>(serviceUrl, "/auth/username", undefined, { username }), `username check of ${username}`);
  if (check.needsPassword) {
    return expectOk(
      serviceRequest<ServiceSession>(serviceUrl, "/auth/setup", undefined, { username: check.username, password, remember: false, confirmation: password }),
      `password set-up of ${username}`,
    );
  }
  return expectOk(serviceRequest<ServiceSession>(serviceUrl, "/auth/login", undefined, { username: check.username, password, remember: false }), `sign-in of ${username}`);
}

export function adminSession(serviceUrl: string): Promise<ServiceSession> {
  return apiSignIn(serviceUrl, "admin", ADMIN_PASSWORD);
}

// Creates accounts through the administrator; each sets its password at its
// first sign-in (through the interface, or with apiSignIn).
export async function createAccounts(serviceUrl: string, usernames: string[]): Promise<void> {
  const admin = await adminSession(serviceUrl);
  for (const username of usernames) {
    await expectOk(serviceRequest(serviceUrl, "/admin/accounts", admin.token, { username }), `creating ${username}`);
  }
}

// Creates accounts and gives each its password, so the interface signs them in
// with the plain sign-in step.
export async function createPeople(serviceUrl: string, people: Record<string, string>): Promise<Record<string, ServiceSession>> {
  await createAccounts(serviceUrl, Object.keys(people));
  const sessions: Record<string, ServiceSession> = {};
  for (const [username, password] of Object.entries(people)) sessions[username] = await apiSignIn(serviceUrl, username, password);
  return sessions;
}

// Signs a person in through the interface's two steps. With needsPassword the
// second step creates the password (typed twice). Resolves once the sign-in
// screen has gone.
export async function signInThroughPage(page: Page, username: string, password: string): Promise<void> {
  const usernameField = page.getByLabel("Username");
  await usernameField.fill(username);
  await page.getByRole("button", { name: "Continue" }).click();
  const passwordField = page.getByLabel("Password", { exact: true });
  await passwordField.waitFor();
  await passwordField.fill(password);
  const confirmation = page.getByLabel("Confirm password");
  if (await confirmation.count()) await confirmation.fill(password);
  await page.locator("form.auth button[type=submit]").click();
  await page.locator("form.auth").waitFor({ state: "detached" });
}
