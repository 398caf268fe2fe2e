import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../api/request";
import { getAdminState, type AdminState, type SessionToken } from "../api/service";
import { isUnauthorized, type SessionClient } from "../session/SessionScope";
import { readAdminState } from "../../contract";
import { emptyAdminState } from "./adminData";

// One change of the console, its route and body fixed when it is made.
export type AdminRequest = (token: SessionToken) => Promise<unknown>;

export interface PendingConfirmation {
  label: string;
  request: AdminRequest;
}

export interface AdminConsole {
  data: AdminState;
  status: string;
  error: string;
  busy: boolean;
  loading: boolean;
  pending: PendingConfirmation | null;
  // Runs a change and reads the administration data again; answers whether both succeeded.
  run: (request: AdminRequest, success?: string) => Promise<boolean>;
  refresh: () => void;
  // Holds a change until "Confirm"; a newer question replaces the pending one.
  ask: (label: string, request: AdminRequest) => void;
  confirm: () => void;
  cancel: () => void;
}

export function useAdminConsole(client: SessionClient): AdminConsole {
  const [data, setData] = useState<AdminState>(emptyAdminState);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(true);
  const [pending, setPending] = useState<PendingConfirmation | null>(null);

  // The disabled buttons keep a second change from starting; this also covers
  // anything that slips past them, such as a submit in the same tick.
  const busyRef = useRef(false);
  // Outcomes that settle after the console has gone change nothing, a 401 included.
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const fail = useCallback((failure: unknown) => {
    if (!isUnauthorized(failure)) setError(errorText(failure, "Administration request failed."));
  }, []);

  useEffect(() => {
    let cancelled = false;
    client
      .send(getAdminState, { signOutWhile: () => !cancelled })
      .then(readAdminState)
      .then(
        (answer) => {
          if (!cancelled) setData(answer);
        },
        (failure: unknown) => {
          if (!cancelled) fail(failure);
        },
      )
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [client, fail]);

  const execute = useCallback(
    async (request: AdminRequest | null, success: string): Promise<boolean> => {
      if (busyRef.current) return false;
      busyRef.current = true;
      setBusy(true);
      setStatus("");
      setError("");
      const whileShown = { signOutWhile: () => shown.current };
      try {
        if (request) {
          await client.send(request, whileShown);
          // Whichever question is pending: the change it guarded may be this one or another.
          if (shown.current) setPending(null);
        }
        const answer = readAdminState(await client.send(getAdminState, whileShown));
        if (!shown.current) return false;
        setData(answer);
        setStatus(success);
        return true;
      } catch (failure) {
        if (shown.current) fail(failure);
        return false;
      } finally {
        busyRef.current = false;
        if (shown.current) setBusy(false);
      }
    },
    [client, fail],
  );

  const run = useCallback(
    (request: AdminRequest, success = "Changes saved.") => execute(request, success),
    [execute],
  );

  const refresh = useCallback(() => void execute(null, "Administration refreshed."), [execute]);

  const ask = useCallback((label: string, request: AdminRequest) => setPending({ label, request }), []);

  const confirm = useCallback(() => {
    if (pending) void execute(pending.request, "Changes saved.");
  }, [pending, execute]);

  const cancel = useCallback(() => setPending(null), []);

  return { data, status, error, busy, loading, pending, run, refresh, ask, confirm, cancel };
}
