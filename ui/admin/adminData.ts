import type { AdminCommunity, AdminState, AdminUser } from "../api/service";

export const emptyAdminState: AdminState = { users: [], communities: [] };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The sections walk these lists and their nested records on every render; an
// answer without them would break the console, so it counts as a failed read.
export function readAdminState(answer: unknown): AdminState {
  const valid =
    isObject(answer) &&
    Array.isArray(answer.users) &&
    Array.isArray(answer.communities) &&
    answer.users.every(isObject) &&
    answer.communities.every(
      (community) =>
        isObject(community) &&
        isObject(community.owner) &&
        Array.isArray(community.channels) &&
        community.channels.every(isObject) &&
        Array.isArray(community.members) &&
        community.members.every((member) => isObject(member) && isObject(member.user)),
    );
  if (!valid) throw new Error("The service sent administration data that could not be read.");
  return answer as unknown as AdminState;
}

export function accountState(user: AdminUser): string {
  if (user.admin) return "Administrator";
  if (user.disabled) return "Disabled";
  if (user.hasPassword) return "Active";
  return "Awaiting password setup";
}

// Until one is chosen, and once the chosen one is gone, the first in the service's order.
export function shownCommunity(communities: AdminCommunity[], chosenId: string): AdminCommunity | undefined {
  return communities.find((community) => community.id === chosenId) ?? communities[0];
}
