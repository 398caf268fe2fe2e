import type { AdminCommunity, AdminState, AdminUser } from "../api/service";

export const emptyAdminState: AdminState = { users: [], communities: [] };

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
