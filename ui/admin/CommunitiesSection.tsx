import { Hash, Users, Volume2 } from "lucide-react";
import { NAME_MAX } from "../../contract";
import {
  adminAddChannel,
  adminDeleteChannel,
  adminDeleteCommunity,
  adminRemoveMember,
  adminRenameChannel,
  adminRenameCommunity,
  type AdminCommunity,
  type ChannelKind,
} from "../api/service";
import { shownCommunity } from "./adminData";
import { fieldValue, submitted } from "./formField";
import type { AdminConsole } from "./useAdminConsole";

type Actions = Pick<AdminConsole, "busy" | "run" | "ask">;

export function CommunitiesSection({
  communities,
  chosenId,
  choose,
  ...actions
}: Actions & {
  communities: AdminCommunity[];
  chosenId: string;
  choose: (id: string) => void;
}) {
  const community = shownCommunity(communities, chosenId);
  return (
    <>
      <label>
        Community
        <select value={community?.id ?? ""} onChange={(event) => choose(event.target.value)}>
          {communities.length === 0 && <option value="">No communities yet</option>}
          {communities.map((item) => (
            <option key={item.id} value={item.id}>
              {item.name + " · " + item.owner.username}
            </option>
          ))}
        </select>
      </label>
      {/* A new community starts with fresh forms: nothing typed for the last one carries over. */}
      {community && <CommunityCards key={community.id} community={community} {...actions} />}
    </>
  );
}

function CommunityCards({ community, busy, run, ask }: Actions & { community: AdminCommunity }) {
  return (
    <div className="admin-content">
      <section className="admin-card">
        <h3>{community.name}</h3>
        <p>{"Owned by " + community.owner.username}</p>
        {/* Rebuilt on a new name, so after a rename it holds the name the service reports. */}
        <form
          key={community.name}
          className="admin-form"
          onSubmit={(event) => {
            const name = fieldValue(submitted(event), "name");
            void run((token) => adminRenameCommunity(token, community.id, name));
          }}
        >
          <input name="name" aria-label="Community name" defaultValue={community.name} maxLength={NAME_MAX} required />
          <button type="submit" className="button" disabled={busy}>
            Rename
          </button>
        </form>
        <button
          type="button"
          className="button danger"
          disabled={busy}
          onClick={() =>
            ask(
              "Delete " + community.name + " and its channels, messages, and invites?",
              (token) => adminDeleteCommunity(token, community.id),
            )
          }
        >
          Delete community
        </button>
      </section>

      <section className="admin-card">
        <h3>Channels</h3>
        <form
          className="admin-form"
          onSubmit={async (event) => {
            const form = submitted(event);
            const name = fieldValue(form, "name");
            const kind = fieldValue(form, "kind") as ChannelKind;
            if (await run((token) => adminAddChannel(token, community.id, name, kind))) form.reset();
          }}
        >
          <input name="name" aria-label="New channel name" placeholder="Channel name" maxLength={NAME_MAX} required />
          <select name="kind" aria-label="Channel type" defaultValue="TEXT">
            <option value="TEXT">Text</option>
            <option value="VOICE">Voice</option>
          </select>
          <button type="submit" className="primary" disabled={busy}>
            Add channel
          </button>
        </form>
        {community.channels.map((channel) => (
          <form
            key={JSON.stringify([channel.id, channel.name])}
            className="admin-form"
            onSubmit={(event) => {
              const name = fieldValue(submitted(event), "name");
              void run((token) => adminRenameChannel(token, channel.id, name));
            }}
          >
            {channel.kind === "TEXT" ? <Hash size={16} /> : <Volume2 size={16} />}
            <input name="name" aria-label={"Name for " + channel.name} defaultValue={channel.name} maxLength={NAME_MAX} required />
            <button type="submit" className="button" disabled={busy}>
              Rename
            </button>
            <button
              type="button"
              className="button danger"
              disabled={busy}
              onClick={() =>
                ask("Delete " + channel.name + " and its message history?", (token) => adminDeleteChannel(token, channel.id))
              }
            >
              Delete
            </button>
          </form>
        ))}
      </section>

      <section className="admin-card">
        <h3>{"Members · " + community.members.length}</h3>
        {community.members.map(({ user }) => (
          <div className="admin-row" key={user.id}>
            <Users size={16} />
            <div>
              <strong>{user.username}</strong>
              {user.id === community.ownerId && <small>Owner</small>}
            </div>
            {user.id !== community.ownerId && (
              <button
                type="button"
                className="button danger"
                disabled={busy}
                onClick={() =>
                  ask(
                    "Remove " + user.username + " from " + community.name + "?",
                    (token) => adminRemoveMember(token, community.id, user.id),
                  )
                }
              >
                Remove
              </button>
            )}
          </div>
        ))}
      </section>
    </div>
  );
}
