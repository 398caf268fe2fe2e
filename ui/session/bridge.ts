// Keeps the sign-in token across starts through the native session commands.
// Outside the shell, or for an address that may not keep sessions, nothing is
// saved and no command is sent.
import { apiBaseUrl } from "../api/request";
import { inDesktopShell, invokeCommand } from "../shell";

// https anywhere, or plain http only on this machine's usual loopback names.
export function sessionsCanPersist(insideShell: boolean, baseUrl: string): boolean {
  if (!insideShell) return false;
  let address: URL;
  try {
    address = new URL(baseUrl);
  } catch {
    return false;
  }
  if (address.protocol === "https:") return true;
  return address.protocol === "http:" && (address.hostname === "127.0.0.1" || address.hostname === "localhost");
}

export const canPersistSession: boolean = sessionsCanPersist(inDesktopShell, apiBaseUrl);

// A saved token belongs to one service address.
const server = apiBaseUrl;

export function loadSavedToken(): Promise<string | null> {
  if (!canPersistSession) return Promise.resolve(null);
  return invokeCommand<string | null>("load_session", { server });
}

// Its one caller only asks when the person chose to stay signed in, which
// already includes canPersistSession.
export function saveToken(token: string): Promise<unknown> {
  return invokeCommand("store_session", { server, token });
}

export function clearSavedToken(): Promise<unknown> {
  if (!canPersistSession) return Promise.resolve(null);
  return invokeCommand("clear_session", { server });
}
