import { memo } from "react";
import { Hash, HeadphoneOff, LogOut, Mic, MicOff, Plus, Settings, Users, Volume2 } from "lucide-react";
import type { Channel, Community, ConversationKey, Member, Relationship, SessionUser } from "../api/service";
import { Avatar, Spinner } from "../components";

function CallStateIcon({ call }: { call: NonNullable<Member["call"]> }) {
  if (call.deafened) return <HeadphoneOff size={13} />;
  if (call.muted) return <MicOff size={13} />;
  return <Mic size={13} />;
}

function CommunityChannels({
  community,
  conversation,
  callChannelId,
  voiceBusy,
  openTextChannel,
  pressVoiceChannel,
}: {
  community: Community;
  conversation: ConversationKey | null;
  callChannelId: Channel["id"] | undefined;
  voiceBusy: boolean;
  openTextChannel: (channel: Channel) => void;
  pressVoiceChannel: (channel: Channel, isCallChannel: boolean) => void;
}) {
  const textChannels = community.channels.filter((channel) => channel.kind === "TEXT");
  const voiceChannels = community.channels.filter((channel) => channel.kind === "VOICE");
  return (
    <>
      <h3>Text channels</h3>
      {textChannels.map((channel) => (
        <button
          type="button"
          key={channel.id}
          className={"row " + (conversation?.target === channel.id ? "selected" : "")}
          onClick={() => openTextChannel(channel)}
        >
          <Hash size={16} />
          {channel.name}
        </button>
      ))}
      <h3>Voice channels</h3>
      {voiceChannels.map((channel) => {
        const isCallChannel = callChannelId !== undefined && callChannelId === channel.id;
        return (
          <div key={channel.id}>
            <button
              type="button"
              className={"row " + (isCallChannel ? "selected" : "")}
              disabled={voiceBusy}
              title={isCallChannel ? "Open call" : "Join voice channel"}
              onClick={() => pressVoiceChannel(channel, isCallChannel)}
            >
              <Volume2 size={16} />
              {channel.name}
              {voiceBusy && <Spinner />}
            </button>
            {community.members
              .filter((member) => member.call && member.call.channelId === channel.id)
              .map((member) => (
                <div className="voice-member" key={member.id}>
                  <CallStateIcon call={member.call!} />
                  {member.username}
                </div>
              ))}
          </div>
        );
      })}
    </>
  );
}

function DirectMessageHome({
  relationships,
  conversation,
  openFriends,
  openDirectConversation,
}: {
  relationships: Relationship[];
  conversation: ConversationKey | null;
  openFriends: () => void;
  openDirectConversation: (peerId: string) => void;
}) {
  return (
    <>
      <button type="button" className={"row " + (conversation === null ? "selected" : "")} onClick={openFriends}>
        <Users size={17} />
        {" Friends"}
      </button>
      <h3>Friends</h3>
      {relationships
        .filter((relationship) => relationship.accepted)
        .map((relationship) => (
          <button
            type="button"
            key={relationship.id}
            className={"row " + (conversation?.target === relationship.peer.id ? "selected" : "")}
            onClick={() => openDirectConversation(relationship.peer.id)}
          >
            <Avatar profile={relationship.peer} />
            {relationship.peer.username}
            <span className={relationship.peer.online ? "dot live" : "dot"} />
          </button>
        ))}
    </>
  );
}

function SidebarView({
  user,
  currentCommunity,
  relationships,
  conversation,
  callChannelId,
  voiceBusy,
  settingsOpen,
  openTextChannel,
  pressVoiceChannel,
  openFriends,
  openDirectConversation,
  openAddDialog,
  openSettings,
  signOut,
}: {
  user: SessionUser;
  currentCommunity: Community | undefined;
  relationships: Relationship[];
  conversation: ConversationKey | null;
  callChannelId: Channel["id"] | undefined;
  voiceBusy: boolean;
  settingsOpen: boolean;
  openTextChannel: (channel: Channel) => void;
  pressVoiceChannel: (channel: Channel, isCallChannel: boolean) => void;
  openFriends: () => void;
  openDirectConversation: (peerId: string) => void;
  openAddDialog: (kind: "channel" | "friend") => void;
  openSettings: () => void;
  signOut: () => void;
}) {
  const showAdd = !currentCommunity || currentCommunity.ownerId === user.id;
  return (
    <aside className="sidebar">
      <header>
        <h2>{currentCommunity ? currentCommunity.name : "Direct messages"}</h2>
        {showAdd && (
          <button
            type="button"
            className="icon"
            aria-label={currentCommunity ? "Add channel" : "Add friend"}
            onClick={() => openAddDialog(currentCommunity ? "channel" : "friend")}
          >
            <Plus size={18} />
          </button>
        )}
      </header>
      <div className="side-content">
        {currentCommunity ? (
          <CommunityChannels
            community={currentCommunity}
            conversation={conversation}
            callChannelId={callChannelId}
            voiceBusy={voiceBusy}
            openTextChannel={openTextChannel}
            pressVoiceChannel={pressVoiceChannel}
          />
        ) : (
          <DirectMessageHome
            relationships={relationships}
            conversation={conversation}
            openFriends={openFriends}
            openDirectConversation={openDirectConversation}
          />
        )}
      </div>
      <footer className="account">
        <Avatar profile={user} />
        <strong title={user.username}>{user.username}</strong>
        <button
          type="button"
          className="icon"
          aria-label="Settings"
          title="Settings"
          aria-haspopup="dialog"
          aria-expanded={settingsOpen}
          onClick={openSettings}
        >
          <Settings size={17} />
        </button>
        <button type="button" className="icon" aria-label="Sign out" title="Sign out" onClick={signOut}>
          <LogOut size={17} />
        </button>
      </footer>
    </aside>
  );
}

export const Sidebar = memo(SidebarView);
