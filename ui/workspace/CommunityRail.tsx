import { memo } from "react";
import { MessageCircle, Plus, ShieldCheck } from "lucide-react";
import type { Community } from "../api/service";
import { initials } from "../components";
import { type WorkspaceView } from "./selection";

function CommunityRailView({
  communities,
  selectedCommunityId,
  workspaceView,
  ownsCommunity,
  admin,
  openDirectMessages,
  selectCommunity,
  createCommunity,
  openAdministration,
}: {
  communities: Community[];
  selectedCommunityId: string;
  workspaceView: WorkspaceView;
  ownsCommunity: boolean;
  admin: boolean;
  openDirectMessages: () => void;
  selectCommunity: (community: Community) => void;
  createCommunity: () => void;
  openAdministration: () => void;
}) {
  const consoleClosed = workspaceView === null;
  return (
    <nav className="rail" aria-label="Communities">
      <button
        type="button"
        className={selectedCommunityId === "" && consoleClosed ? "selected" : undefined}
        aria-label="Direct messages"
        title="Direct messages"
        onClick={openDirectMessages}
      >
        <MessageCircle size={21} />
      </button>
      <hr />
      {communities.map((community) => (
        <button
          type="button"
          key={community.id}
          className={consoleClosed && community.id === selectedCommunityId ? "selected" : undefined}
          aria-label={community.name}
          title={community.name}
          onClick={() => selectCommunity(community)}
        >
          {initials(community.name)}
        </button>
      ))}
      {!ownsCommunity && (
        <button type="button" aria-label="Create community" title="Create community" onClick={createCommunity}>
          <Plus size={21} />
        </button>
      )}
      {admin && (
        <button
          type="button"
          className={"admin-nav " + (workspaceView === "admin" ? "selected" : "")}
          aria-label="Administration"
          title="Administration"
          onClick={openAdministration}
        >
          <ShieldCheck size={20} />
        </button>
      )}
    </nav>
  );
}

export const CommunityRail = memo(CommunityRailView);
