import { HeadphoneOff, MicOff } from "lucide-react";
import { Avatar, type AvatarProfile } from "../components";
import type { CallState } from "./callState";

export function callStateWord(call: CallState): string {
  if (call.deafened) return "Deafened";
  if (call.muted) return "Muted";
  if (call.speaking) return "Speaking";
  return "In call";
}

export function CallPortrait({ member }: { member: AvatarProfile & { call: CallState } }) {
  const { call } = member;
  const label = [member.username, callStateWord(call), call.camera && "Camera on", call.sharing && "Sharing screen"]
    .filter(Boolean)
    .join(" · ");
  return (
    <span className={"call-portrait" + (call.speaking ? " speaking" : "")} role="img" aria-label={label} title={label}>
      <Avatar profile={member} />
      {call.muted && (
        <span className="portrait-status" aria-hidden="true">
          {call.deafened ? <HeadphoneOff size={10} /> : <MicOff size={10} />}
        </span>
      )}
    </span>
  );
}
