import { memo } from "react";
import { Hash, Users } from "lucide-react";
import type { Channel, Community, ConversationKey } from "../api/service";
import { paneTitle, type Peer } from "./selection";

function PaneTitleView({
  conversation,
  currentChannel,
  dmPeer,
  currentCommunity,
  canInvite,
  openInvite,
}: {
  conversation: ConversationKey | null;
  currentChannel: Channel | undefined;
  dmPeer: Peer | undefined;
  currentCommunity: Community | undefined;
  // The person owns a community to invite the peer of a direct conversation to.
  canInvite: boolean;
  openInvite: () => void;
}) {
  return (
    <header className="workspace-title">
      {conversation?.type === "text" ? <Hash size={19} /> : <Users size={19} />}
      <h2>{paneTitle(currentChannel, dmPeer, currentCommunity)}</h2>
      {conversation?.type === "dm" && canInvite && (
        <button type="button" className="button" onClick={openInvite}>
          Invite to community
        </button>
      )}
    </header>
  );
}

export const PaneTitle = memo(PaneTitleView);
