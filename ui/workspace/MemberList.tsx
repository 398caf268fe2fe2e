import { memo } from "react";
import type { Community } from "../api/service";
import { Avatar } from "../components";

function MemberListView({ community }: { community: Community }) {
  return (
    <aside className="members">
      <h3>{"Members · " + community.members.length}</h3>
      {community.members.map((member) => (
        <div className="row" key={member.id}>
          <Avatar profile={member} />
          {member.username}
          <span className={member.online ? "dot live" : "dot"} />
          {member.id === community.ownerId && <small>Owner</small>}
        </div>
      ))}
    </aside>
  );
}

export const MemberList = memo(MemberListView);
