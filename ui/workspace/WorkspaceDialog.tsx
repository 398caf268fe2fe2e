import type { FormEvent } from "react";
import { NAME_MAX } from "../../contract";
import { ModalDialog, Spinner } from "../components";
import type { DialogKind } from "./selection";

export const dialogTitles: Record<DialogKind, string> = {
  friend: "Add a friend",
  community: "Create community",
  channel: "Add channel",
  invite: "Send community invite",
};

const submitTexts: Record<DialogKind, string> = {
  friend: "Send request",
  community: "Create",
  channel: "Create",
  invite: "Send invite",
};

export interface DialogValues {
  username: string;
  name: string;
  kind: "TEXT" | "VOICE";
}

// The modal's own opening moves the focus to its first focusable element (the
// close button) unless a field carries the autofocus attribute itself.
function markAutofocus(element: HTMLElement | null) {
  element?.setAttribute("autofocus", "");
}

export function WorkspaceDialog({
  kind,
  notice,
  sending,
  peerName,
  communityName,
  close,
  submit,
}: {
  kind: DialogKind;
  notice: string;
  sending: boolean;
  peerName: string;
  communityName: string;
  close: () => void;
  submit: (values: DialogValues) => void;
}) {
  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (sending) return;
    const form = new FormData(event.currentTarget);
    const text = (key: string) => {
      const value = form.get(key);
      return typeof value === "string" ? value : "";
    };
    submit({ username: text("username"), name: text("name"), kind: text("kind") === "VOICE" ? "VOICE" : "TEXT" });
  };
  return (
    <ModalDialog title={dialogTitles[kind]} close={close}>
      <form onSubmit={onSubmit}>
        {kind === "friend" && (
          <label>
            Username
            <input name="username" required ref={markAutofocus} autoFocus />
          </label>
        )}
        {(kind === "community" || kind === "channel") && (
          <label>
            Name
            <input name="name" required maxLength={NAME_MAX} ref={markAutofocus} autoFocus />
          </label>
        )}
        {kind === "channel" && (
          <label>
            Channel type
            <select name="kind" defaultValue="TEXT">
              <option value="TEXT">Text</option>
              <option value="VOICE">Voice</option>
            </select>
          </label>
        )}
        {kind === "invite" && <p>{"Invite " + peerName + " to " + communityName + " through this DM."}</p>}
        {notice !== "" && (
          <p role="alert" className="error">
            {notice}
          </p>
        )}
        <button type="submit" className="primary" disabled={sending}>
          {sending ? (
            <>
              <Spinner />
              {" Working…"}
            </>
          ) : (
            submitTexts[kind]
          )}
        </button>
      </form>
    </ModalDialog>
  );
}
