import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../api/request";
import {
  addChannel,
  addFriend,
  createCommunity,
  getStateWithText,
  respondFriend,
  sendInvite,
  type Channel,
  type Community,
  type ConversationKey,
  type Relationship,
  type WorkspaceState,
} from "../api/service";
import { LiveConnection } from "../api/live";
import { AdminPanel } from "../admin";
import {
  CallContent,
  RemoteAudioMixer,
  VoiceDock,
  callValues,
  useVoiceAction,
  useVoiceSession,
  type VoiceControl,
} from "../voice";
import { ConversationView, useConversationStore } from "../conversation";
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
  type DialogKind,
  type WorkspaceView,
} from "./selection";
import { readWorkspaceState } from "../../contract";
import { isUnauthorized, useSession } from "../session/SessionScope";
import { startSoon } from "../session/startSoon";
import "./workspace.css";

/** The signed-in screen; it lives exactly as long as one session's scope. */
export function Workspace() {
  const { session, client, signedOut, notice, setNotice, runAction } = useSession();
  const token = session.token;
  const user = session.user;

  const [workspaceState, setWorkspaceState] = useState<WorkspaceState>(emptyWorkspaceState);
  // A live frame comes whenever anyone posts, and most leave "/state" as it was: an
  // answer of the same text as the stored one is dropped before it can draw anything.
  // A state stored without its text ("" never is one) lets the next answer in.
  const storedText = useRef("");
  const storeWorkspaceState = useCallback((next: WorkspaceState, text = "") => {
    storedText.current = text;
    setWorkspaceState(next);
  }, []);
  const [liveConnected, setLiveConnected] = useState(false);
  const [firstConnect, setFirstConnect] = useState(true);
  const [workspaceLoading, setWorkspaceLoading] = useState(true);
  // Set once: storing the same value again can still draw the workspace once more.
  const firstLoadSettled = useRef(false);
  const [selectedCommunityId, setSelectedCommunityId] = useState("");
  const [conversation, setConversation] = useState<ConversationKey | null>(null);
  // The open conversation's page, query, failure, older-page flag, draft and reply,
  // its cursor, bottom rule and elements: kept here, so they outlive the view while
  // the console or the settings page shows.
  const conversationStore = useConversationStore();
  const selectInStore = conversationStore.select;
  const [openDialog, setOpenDialog] = useState<DialogKind | null>(null);
  const [callExpanded, setCallExpanded] = useState(false);
  const [workspaceView, setWorkspaceView] = useState<WorkspaceView>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [sending, setSending] = useState(false);
  const [refreshTick, setRefreshTick] = useState(0);

  const media = useVoiceSession(token, setNotice);

  const raiseRefresh = useCallback(() => setRefreshTick((tick) => tick + 1), []);

  // Workspace load: every change of the counter reads "/state"; only the latest read counts.
  useEffect(() => {
    let cancelled = false;
    client
      .send(getStateWithText, { signOutWhile: () => !cancelled })
      .then(({ value, text }) => {
        if (cancelled || text === storedText.current) return;
        storeWorkspaceState(readWorkspaceState(value), text);
      })
      .catch((error: unknown) => {
        if (cancelled || isUnauthorized(error)) return;
        setNotice(errorText(error));
      })
      .finally(() => {
        if (cancelled || firstLoadSettled.current) return;
        firstLoadSettled.current = true;
        setWorkspaceLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [client, refreshTick, setNotice, storeWorkspaceState]);

  useEffect(
    () =>
      startSoon(() => {
        const live = new LiveConnection(token, { setLiveConnected, setFirstConnect, raiseRefresh });
        live.start();
        return () => live.stop();
      }),
    [token, raiseRefresh],
  );

  const selectConversation = useCallback(
    (key: ConversationKey | null, communityId = "") => {
      setWorkspaceView(null);
      selectInStore(key);
      setSelectedCommunityId(communityId);
      setConversation(key);
    },
    [selectInStore],
  );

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
  const { callCommunity, callChannel, callMembers, screenShares } = useMemo(
    () => callValues(workspaceState, media, user.id),
    [workspaceState, media, user.id],
  );
  const callExpandedShown = callExpanded && callChannel !== undefined;

  // The view collapses when the call ends, while a join to another channel runs,
  // or when the call's channel leaves the workspace state; set while drawing, so
  // no frame shows it expanded.
  if (callExpanded && !callChannel) setCallExpanded(false);

  // Stable handlers: the parts drawn from data alone then skip the workspace's drawing on each live frame.
  const openDirectMessages = useCallback(() => selectConversation(null), [selectConversation]);
  const openDirectConversation = useCallback(
    (peerId: string) => selectConversation({ type: "dm", target: peerId }),
    [selectConversation],
  );
  const currentCommunityId = currentCommunity?.id;
  const openTextChannel = useCallback(
    (channel: Channel) => selectConversation({ type: "text", target: channel.id }, currentCommunityId),
    [selectConversation, currentCommunityId],
  );
  const pressVoiceChannel = useCallback(
    (channel: Channel, isCallChannel: boolean) => {
      if (isCallChannel) setCallExpanded(true);
      else void voiceAction({ action: "join", channelId: channel.id });
    },
    [voiceAction],
  );
  const openCreateCommunity = useCallback(() => setOpenDialog("community"), []);
  const openInvite = useCallback(() => setOpenDialog("invite"), []);
  const openAdministration = useCallback(() => setWorkspaceView("admin"), []);
  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const signOut = useCallback(() => signedOut(true), [signedOut]);
  const collapseCall = useCallback(() => setCallExpanded(false), []);
  const toggleCallExpanded = useCallback(() => setCallExpanded((expanded) => !expanded), []);
  const runVoiceAction = useCallback((request: VoiceControl) => void voiceAction(request), [voiceAction]);
  const clearNotice = useCallback(() => setNotice(""), [setNotice]);
  const enableAudio = useCallback(() => void runAction(async () => media.startAudio()), [runAction, media]);

  // One element for as long as the call's values stay: a live frame then leaves the top bar and the call as drawn.
  const voiceSlot = useMemo(
    () => (
      <VoiceDock expanded={callExpandedShown} collapse={collapseCall}>
        {callCommunity && callChannel && (
          <CallContent
            media={media}
            userId={user.id}
            community={callCommunity}
            channel={callChannel}
            members={callMembers}
            screenShares={screenShares}
            expanded={callExpandedShown}
            toggleExpanded={toggleCallExpanded}
            voiceBusy={voiceBusy}
            voiceAction={runVoiceAction}
            notice={notice}
            clearNotice={clearNotice}
            enableAudio={enableAudio}
          />
        )}
      </VoiceDock>
    ),
    [
      callExpandedShown,
      collapseCall,
      callCommunity,
      callChannel,
      media,
      user.id,
      callMembers,
      screenShares,
      toggleCallExpanded,
      voiceBusy,
      runVoiceAction,
      notice,
      clearNotice,
      enableAudio,
    ],
  );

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

  let pane: ReactNode;
  if (workspaceView === "admin") {
    // The administration console takes this place and the member list's.
    pane = <AdminPanel />;
  } else {
    pane = (
      <main className="workspace">
        <PaneTitle
          conversation={conversation}
          currentChannel={currentChannel}
          dmPeer={dmPeer}
          currentCommunity={currentCommunity}
          canInvite={ownCommunity !== undefined}
          openInvite={openInvite}
        />
        {/* While a dialog is open the notice shows inside it instead. */}
        {openDialog === null && <NoticeBar notice={notice} dismiss={clearNotice} />}
        {conversation !== null && (
          <ConversationView
            conversation={conversation}
            store={conversationStore}
            workspaceState={workspaceState}
            setWorkspaceState={storeWorkspaceState}
            refreshTick={refreshTick}
            raiseRefresh={raiseRefresh}
            sending={sending}
            setSending={setSending}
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
        voiceSlot={voiceSlot}
      />
      <CommunityRail
        communities={workspaceState.communities}
        selectedCommunityId={selectedCommunityId}
        workspaceView={workspaceView}
        ownsCommunity={ownCommunity !== undefined}
        admin={user.admin}
        openDirectMessages={openDirectMessages}
        selectCommunity={selectCommunity}
        createCommunity={openCreateCommunity}
        openAdministration={openAdministration}
      />
      <Sidebar
        user={user}
        currentCommunity={currentCommunity}
        relationships={workspaceState.relationships}
        conversation={conversation}
        callChannelId={media.channelId ?? undefined}
        voiceBusy={voiceBusy}
        settingsOpen={settingsOpen}
        openTextChannel={openTextChannel}
        pressVoiceChannel={pressVoiceChannel}
        openFriends={openDirectMessages}
        openDirectConversation={openDirectConversation}
        openAddDialog={setOpenDialog}
        openSettings={openSettings}
        signOut={signOut}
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
        <SettingsPage media={media} onClose={() => setSettingsOpen(false)} />
      )}
    </div>
  );
}
