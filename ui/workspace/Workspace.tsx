import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { ApiError, errorText } from "../api/request";
import {
  addChannel,
  addFriend,
  createCommunity,
  getState,
  respondFriend,
  sendInvite,
  type Channel,
  type Community,
  type ConversationKey,
  type Relationship,
  type Session,
  type SessionUser,
  type WorkspaceState,
} from "../api/service";
import { LiveConnection } from "../api/live";
import { AdminPanel } from "../admin";
import { CallContent, RemoteAudioMixer, VoiceDock, callValues, useVoiceAction, useVoiceSession } from "../voice";
import { ConversationView, useConversationState } from "../conversation";
import { SettingsPage } from "../settings";
import { CommunityRail } from "./CommunityRail";
import { FriendsView } from "./FriendsView";
import { MemberList } from "./MemberList";
import { NoticeBar } from "./NoticeBar";
import { PaneTitle } from "./PaneTitle";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import { WorkspaceDialog, type DialogValues } from "./WorkspaceDialog";
import {
  emptyWorkspaceState,
  findCurrentChannel,
  findCurrentCommunity,
  findDmPeer,
  findOwnCommunity,
  firstTextChannel,
  type ConversationTarget,
  type DialogKind,
  type WorkspaceView,
} from "./selection";
import { readWorkspaceState } from "../api/shape";
import "./workspace.css";

export interface WorkspaceProps {
  session: Session;
  signedOut: (serverLogout?: boolean) => void;
  notice: string;
  onProfile: (user: SessionUser) => void;
}

export function Workspace({ session, signedOut, notice: firstNotice, onProfile }: WorkspaceProps) {
  const token = session.token;
  const user = session.user;

  const [workspaceState, setWorkspaceState] = useState<WorkspaceState>(emptyWorkspaceState);
  const [liveConnected, setLiveConnected] = useState(false);
  const [firstConnect, setFirstConnect] = useState(true);
  const [workspaceLoading, setWorkspaceLoading] = useState(true);
  const [selectedCommunityId, setSelectedCommunityId] = useState("");
  const [conversation, setConversation] = useState<ConversationKey | null>(null);
  // messagePage, loadedQuery, messageLoadFailed, loadingOlder, draft, replyTargetId,
  // pageCursor, stickToBottom and the list and composer elements.
  const conversationState = useConversationState();
  const { resetConversation } = conversationState;
  const [openDialog, setOpenDialog] = useState<DialogKind | null>(null);
  const [callExpanded, setCallExpanded] = useState(false);
  const [workspaceView, setWorkspaceView] = useState<WorkspaceView>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [notice, setNotice] = useState(firstNotice);
  const [sending, setSending] = useState(false);
  const [refreshTick, setRefreshTick] = useState(0);

  const openTarget = useRef<ConversationTarget | undefined>(undefined);

  const media = useVoiceSession(token, setNotice);

  // The gate hands each workspace the sign-out of its own session, which stays the same function.
  const signOutLocally = useCallback(() => signedOut(), [signedOut]);

  const raiseRefresh = useCallback(() => setRefreshTick((tick) => tick + 1), []);

  const runAction = useCallback(async (action: () => Promise<unknown>): Promise<boolean> => {
    setNotice("");
    try {
      await action();
      return true;
    } catch (error) {
      if (error instanceof ApiError && error.status === 401) signOutLocally();
      else setNotice(errorText(error));
      return false;
    }
  }, [signOutLocally]);

  // Workspace load: every change of the counter reads "/state"; only the latest read counts.
  useEffect(() => {
    let cancelled = false;
    getState(token)
      .then((answer) => {
        if (cancelled) return;
        setWorkspaceState(readWorkspaceState(answer));
      })
      .catch((error: unknown) => {
        if (cancelled) return;
        if (error instanceof ApiError && error.status === 401) signOutLocally();
        else setNotice(errorText(error));
      })
      .finally(() => {
        if (!cancelled) setWorkspaceLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [token, refreshTick, signOutLocally]);

  useEffect(() => {
    const live = new LiveConnection(token, { setLiveConnected, setFirstConnect, raiseRefresh });
    live.start();
    return () => live.stop();
  }, [token, raiseRefresh]);

  const selectConversation = useCallback((key: ConversationKey | null, communityId = "") => {
    setWorkspaceView(null);
    // Selecting the open target again keeps its draft, reply and loaded page.
    if (key === null || key.target !== openTarget.current) resetConversation();
    openTarget.current = key ? key.target : undefined;
    setSelectedCommunityId(communityId);
    setConversation(key);
  }, [resetConversation]);

  const selectCommunity = useCallback(
    (community: Community) => {
      const channel = firstTextChannel(community);
      selectConversation(channel ? { type: "text", target: channel.id } : null, community.id);
    },
    [selectConversation],
  );

  const currentCommunity = findCurrentCommunity(workspaceState, selectedCommunityId);
  const ownCommunity = findOwnCommunity(workspaceState, user.id);
  const dmPeer = findDmPeer(workspaceState, conversation);
  const currentChannel = findCurrentChannel(currentCommunity, conversation);
  const { voiceBusy, voiceAction } = useVoiceAction(media.control, runAction, raiseRefresh, setCallExpanded);
  const { callCommunity, callChannel, callMembers, screenShares } = callValues(workspaceState, media, user.id);
  const callExpandedShown = callExpanded && callChannel !== undefined;

  // The view collapses when the call ends, while a join to another channel runs,
  // or when the call's channel leaves the workspace state.
  useEffect(() => {
    if (!callChannel) setCallExpanded(false);
  }, [callChannel]);

  const submitDialog = async (values: DialogValues) => {
    const kind = openDialog;
    if (!kind || sending) return;
    setSending(true);
    const succeeded = await runAction(async () => {
      if (kind === "friend") await addFriend(token, values.username);
      else if (kind === "community") selectCommunity(await createCommunity(token, values.name));
      else if (kind === "channel") await addChannel(token, values.name, values.kind, currentCommunity?.id);
      else await sendInvite(token, ownCommunity?.id, dmPeer?.id);
    });
    if (succeeded) {
      setOpenDialog(null);
      raiseRefresh();
    }
    setSending(false);
  };

  const respond = (relationship: Relationship, accept: boolean) => {
    // No refresh: the lists change with the service's next live frame.
    void runAction(() => respondFriend(token, relationship.id, accept));
  };

  const openDirectConversation = (peerId: string) => selectConversation({ type: "dm", target: peerId });

  const pressVoiceChannel = (channel: Channel, isCallChannel: boolean) => {
    if (isCallChannel) setCallExpanded(true);
    else void voiceAction({ action: "join", channelId: channel.id });
  };

  let pane: ReactNode;
  if (workspaceView === "admin") {
    // The administration console takes this place and the member list's.
    pane = <AdminPanel token={token} onUnauthorized={signOutLocally} />;
  } else {
    pane = (
      <main className="workspace">
        <PaneTitle
          conversation={conversation}
          currentChannel={currentChannel}
          dmPeer={dmPeer}
          currentCommunity={currentCommunity}
          canInvite={ownCommunity !== undefined}
          openInvite={() => setOpenDialog("invite")}
        />
        {/* While a dialog is open the notice shows inside it instead. */}
        {openDialog === null && <NoticeBar notice={notice} dismiss={() => setNotice("")} />}
        {conversation !== null && (
          <ConversationView
            {...conversationState}
            token={token}
            userId={user.id}
            conversation={conversation}
            openTarget={openTarget}
            workspaceState={workspaceState}
            setWorkspaceState={setWorkspaceState}
            refreshTick={refreshTick}
            raiseRefresh={raiseRefresh}
            runAction={runAction}
            sending={sending}
            setSending={setSending}
            setNotice={setNotice}
            signedOut={signOutLocally}
            selectCommunity={selectCommunity}
            currentChannel={currentChannel}
            dmPeer={dmPeer}
          />
        )}
        {conversation === null && (
          <FriendsView
            currentCommunity={currentCommunity}
            relationships={workspaceState.relationships}
            workspaceLoading={workspaceLoading}
            notice={notice}
            addFriend={() => setOpenDialog("friend")}
            openDirectConversation={openDirectConversation}
            respond={respond}
          />
        )}
      </main>
    );
  }

  return (
    <div className="shell">
      <RemoteAudioMixer media={media} />
      <TopBar
        liveConnected={liveConnected}
        firstConnect={firstConnect}
        voiceSlot={
          <VoiceDock expanded={callExpandedShown} collapse={() => setCallExpanded(false)}>
            {callCommunity && callChannel && (
              <CallContent
                media={media}
                userId={user.id}
                community={callCommunity}
                channel={callChannel}
                members={callMembers}
                screenShares={screenShares}
                expanded={callExpandedShown}
                toggleExpanded={() => setCallExpanded((expanded) => !expanded)}
                voiceBusy={voiceBusy}
                voiceAction={(request) => void voiceAction(request)}
                notice={notice}
                clearNotice={() => setNotice("")}
                enableAudio={() => void runAction(async () => media.startAudio())}
              />
            )}
          </VoiceDock>
        }
      />
      <CommunityRail
        communities={workspaceState.communities}
        selectedCommunityId={selectedCommunityId}
        workspaceView={workspaceView}
        ownsCommunity={ownCommunity !== undefined}
        admin={user.admin}
        openDirectMessages={() => selectConversation(null)}
        selectCommunity={selectCommunity}
        createCommunity={() => setOpenDialog("community")}
        openAdministration={() => setWorkspaceView("admin")}
      />
      <Sidebar
        user={user}
        currentCommunity={currentCommunity}
        relationships={workspaceState.relationships}
        conversation={conversation}
        callChannelId={media.channelId ?? undefined}
        voiceBusy={voiceBusy}
        settingsOpen={settingsOpen}
        openTextChannel={(channel) => selectConversation({ type: "text", target: channel.id }, currentCommunity?.id)}
        pressVoiceChannel={pressVoiceChannel}
        openFriends={() => selectConversation(null)}
        openDirectConversation={openDirectConversation}
        openAddDialog={setOpenDialog}
        openSettings={() => setSettingsOpen(true)}
        signOut={() => signedOut(true)}
      />
      {pane}
      {workspaceView === null && currentCommunity && <MemberList community={currentCommunity} />}
      {openDialog !== null && (
        <WorkspaceDialog
          kind={openDialog}
          notice={notice}
          sending={sending}
          peerName={dmPeer?.username ?? ""}
          communityName={ownCommunity?.name ?? ""}
          close={() => {
            setOpenDialog(null);
            setNotice("");
          }}
          submit={(values) => void submitDialog(values)}
        />
      )}
      {settingsOpen && (
        <SettingsPage session={session} media={media} onProfile={onProfile} onSignOut={signedOut} onClose={() => setSettingsOpen(false)} />
      )}
    </div>
  );
}
