import {
  ChevronDown,
  HeadphoneOff,
  Headphones,
  Mic,
  MicOff,
  PhoneOff,
  ScreenShare,
  ScreenShareOff,
  Video,
  VideoOff,
  X,
} from "lucide-react";
import { memo, type ReactNode } from "react";
import type { Channel, Community } from "../api/service";
import { WindowControls } from "../components";
import { dragRegion } from "../shell";
import { CallPortrait } from "./CallPortrait";
import { trackOf, type CallMember, type ScreenShare as Share } from "./callValues";
import { livekit } from "./livekit";
import type { CallState, VoiceControl } from "./callState";
import { VideoTrackView } from "./mediaElements";
import type { VoiceMedia } from "./VoiceSession";

function ControlButton({
  label,
  title,
  pressed,
  disabled,
  danger = false,
  onPress,
  children,
}: {
  label: string;
  title: string;
  pressed?: boolean;
  disabled: boolean;
  danger?: boolean;
  onPress: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={danger ? "icon danger" : "icon"}
      aria-label={label}
      title={title}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onPress}
    >
      {children}
    </button>
  );
}

export function CallControls({
  call,
  voiceBusy,
  voiceAction,
}: {
  call: CallState;
  voiceBusy: boolean;
  voiceAction: (request: VoiceControl) => void;
}) {
  const microphoneLabel = call.muted ? "Unmute" : "Mute";
  const deafenLabel = call.deafened ? "Undeafen" : "Deafen";
  return (
    <>
      <ControlButton
        label={microphoneLabel}
        title={call.deafened ? "Undeafen to use your microphone" : microphoneLabel}
        pressed={call.muted}
        disabled={voiceBusy || call.deafened}
        onPress={() => voiceAction({ action: "mute", muted: !call.muted })}
      >
        {call.muted ? <MicOff size={17} /> : <Mic size={17} />}
      </ControlButton>
      <ControlButton
        label={deafenLabel}
        title={deafenLabel}
        pressed={call.deafened}
        disabled={voiceBusy}
        onPress={() => voiceAction({ action: "deafen", deafened: !call.deafened })}
      >
        {call.deafened ? <HeadphoneOff size={17} /> : <Headphones size={17} />}
      </ControlButton>
      <ControlButton
        label="Camera"
        title={call.camera ? "Turn off camera" : "Turn on camera"}
        pressed={call.camera}
        disabled={voiceBusy}
        onPress={() => voiceAction({ action: "camera", enabled: !call.camera })}
      >
        {call.camera ? <Video size={17} /> : <VideoOff size={17} />}
      </ControlButton>
      <ControlButton
        label="Share screen"
        title={call.sharing ? "Stop screen sharing" : "Share a screen or window"}
        pressed={call.sharing}
        disabled={voiceBusy}
        onPress={() => voiceAction({ action: "screen-share", enabled: !call.sharing })}
      >
        {call.sharing ? <ScreenShareOff size={17} /> : <ScreenShare size={17} />}
      </ControlButton>
      <ControlButton label="Leave call" title="Leave call" danger disabled={voiceBusy} onPress={() => voiceAction({ action: "leave" })}>
        <PhoneOff size={17} />
      </ControlButton>
    </>
  );
}

function MemberTile({ member, own, expanded }: { member: CallMember; own: boolean; expanded: boolean }) {
  const camera = member.call.camera ? trackOf(member.participant, livekit().Track.Source.Camera) : undefined;
  return (
    <div
      className={"voice-person" + (camera ? " has-camera" : "")}
      data-speaking={member.call.speaking ? "true" : undefined}
    >
      <CallPortrait member={member} />
      {camera && (
        <div className="voice-camera">
          <VideoTrackView track={camera} mirror={own} />
        </div>
      )}
      <div className="voice-person-info" aria-hidden={expanded ? undefined : "true"}>
        <strong>{member.username}</strong>
        {(member.call.camera || member.call.sharing) && (
          <span className="call-media-status" aria-hidden="true">
            {member.call.camera && <Video size={14} />}
            {member.call.sharing && <ScreenShare size={14} />}
          </span>
        )}
      </div>
    </div>
  );
}

export interface CallContentProps {
  media: VoiceMedia;
  userId: string;
  community: Community;
  channel: Channel;
  members: CallMember[];
  screenShares: Share[];
  expanded: boolean;
  toggleExpanded: () => void;
  voiceBusy: boolean;
  voiceAction: (request: VoiceControl) => void;
  notice: string;
  clearNotice: () => void;
  enableAudio: () => void;
}

// What the dock shows of a running call: heading, portraits, screens, tray and its lines.
function CallContentView({
  media,
  userId,
  community,
  channel,
  members,
  screenShares,
  expanded,
  toggleExpanded,
  voiceBusy,
  voiceAction,
  notice,
  clearNotice,
  enableAudio,
}: CallContentProps) {
  const expandLabel = expanded ? "Collapse call" : "Expand call";
  return (
    <>
      <header className="voice-heading" {...dragRegion} inert={!expanded}>
        <div>
          <span className="eyebrow">{media.reconnecting ? "RECONNECTING" : "LIVE CALL"}</span>
          <h2>{channel.name}</h2>
          <p>{community.name + " · " + members.length + " in call"}</p>
        </div>
        <WindowControls />
      </header>
      <div
        className="voice-portraits"
        tabIndex={0}
        role="group"
        aria-label={"Participants in " + channel.name}
        data-stage={screenShares.length > 0 ? "true" : undefined}
      >
        {members.map((member) => (
          <MemberTile key={member.id} member={member} own={member.id === userId} expanded={expanded} />
        ))}
      </div>
      {screenShares.length > 0 && (
        <div className="screen-stage" inert={!expanded}>
          {screenShares.map((share) => (
            <section className="screen-tile" key={share.member.id}>
              <header>{share.member.username + " · Screen"}</header>
              <VideoTrackView track={share.track} />
            </section>
          ))}
        </div>
      )}
      <div className="voice-tray" role="group" aria-label="Voice call controls">
        {media.call && <CallControls call={media.call} voiceBusy={voiceBusy} voiceAction={voiceAction} />}
        <button
          type="button"
          className="icon voice-expand"
          aria-label={expandLabel}
          title={expandLabel}
          aria-expanded={expanded}
          onClick={toggleExpanded}
        >
          <ChevronDown size={17} />
        </button>
      </div>
      {media.needsAudio && (
        <button type="button" className="button enable-call-audio" onClick={enableAudio}>
          Enable call audio
        </button>
      )}
      {notice !== "" && expanded && (
        <div className="voice-error" role="alert">
          <span>{notice}</span>
          <button type="button" className="icon" aria-label="Dismiss call message" onClick={clearNotice}>
            <X size={16} />
          </button>
        </div>
      )}
    </>
  );
}

export const CallContent = memo(CallContentView);
