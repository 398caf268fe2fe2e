import { Hash, Plus, Users } from "lucide-react";
import type { Community, Relationship } from "../api/service";
import { Avatar, SkeletonList } from "../components";

export function relationshipStatus(relationship: Relationship): string {
  if (relationship.accepted) return relationship.peer.online ? "Online" : "Offline";
  return relationship.incoming ? "Incoming request" : "Request sent";
}

export function FriendsView({
  currentCommunity,
  relationships,
  workspaceLoading,
  notice,
  addFriend,
  openDirectConversation,
  respond,
}: {
  currentCommunity: Community | undefined;
  relationships: Relationship[];
  workspaceLoading: boolean;
  notice: string;
  addFriend: () => void;
  openDirectConversation: (peerId: string) => void;
  respond: (relationship: Relationship, accept: boolean) => void;
}) {
  const home = !currentCommunity;
  return (
    <div className="friends">
      {home && (
        <div className="friends-heading">
          <div>
            <span className="eyebrow">DIRECT MESSAGES</span>
            <h1>Your people</h1>
            <p>Pick a friend to start a conversation.</p>
          </div>
          <button type="button" className="button" onClick={addFriend}>
            <Plus size={17} />
            {" Add friend"}
          </button>
        </div>
      )}
      {workspaceLoading ? (
        <SkeletonList label="Loading your workspace" />
      ) : (
        home &&
        relationships.length === 0 &&
        notice === "" && (
          <div className="placeholder friends-empty">
            <span className="feature-icon">
              <Users size={28} />
            </span>
            <h2>Add your first friend</h2>
            <p>Send a request using their exact username.</p>
            <button type="button" className="primary" onClick={addFriend}>
              <Plus size={16} />
              {" Add friend"}
            </button>
          </div>
        )
      )}
      {currentCommunity && (
        <div className="placeholder">
          <span className="feature-icon">
            <Hash size={28} />
          </span>
          <h2>Choose a channel to begin</h2>
        </div>
      )}
      {home &&
        relationships.map((relationship) => (
          <div className="friend" key={relationship.id}>
            <Avatar profile={relationship.peer} />
            <div>
              <strong>{relationship.peer.username}</strong>
              <small>{relationshipStatus(relationship)}</small>
            </div>
            {relationship.accepted && (
              <button type="button" className="button" onClick={() => openDirectConversation(relationship.peer.id)}>
                Message
              </button>
            )}
            {!relationship.accepted && relationship.incoming && (
              <>
                <button type="button" className="primary" onClick={() => respond(relationship, true)}>
                  Accept
                </button>
                <button type="button" className="button" onClick={() => respond(relationship, false)}>
                  Decline
                </button>
              </>
            )}
          </div>
        ))}
    </div>
  );
}
