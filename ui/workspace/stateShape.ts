import type { WorkspaceState } from "../api/service";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

// The layout walks these lists on every render; an answer without them would
// break the whole screen, so it is refused like any other failed load.
export function readWorkspaceState(answer: unknown): WorkspaceState {
  const valid =
    isObject(answer) &&
    Array.isArray(answer.communities) &&
    Array.isArray(answer.relationships) &&
    answer.communities.every(
      (community) => isObject(community) && Array.isArray(community.channels) && Array.isArray(community.members),
    ) &&
    answer.relationships.every((relationship) => isObject(relationship) && isObject(relationship.peer));
  if (!valid) throw new Error("The service sent a workspace that could not be read.");
  return answer as unknown as WorkspaceState;
}
