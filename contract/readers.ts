// Readers of the service's answers: a list that the screens walk on every render
// must be there, or the answer counts as a failed read and the shown data stays.
import type { AdminState, SessionUser, WorkspaceState } from "./types.ts";

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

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

export function isSessionUser(value: unknown): value is SessionUser {
  return isObject(value) && typeof value.id === "string" && typeof value.username === "string";
}
