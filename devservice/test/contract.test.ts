import assert from "node:assert/strict";
import { test } from "node:test";
import { isSessionUser, readAdminState, readWorkspaceState } from "../../contract/index.ts";
import { Harness } from "./helpers.ts";

// The interface reads every answer through these readers, which refuse an answer that lacks a
// list its screens walk; the service's real answers, with something in every list, must pass.
test("the interface's readers accept the service's answers", async () => {
  const h = await Harness.start();
  const [alice, bob] = await h.people("alice", "bob");
  await h.befriend(alice, bob);
  const community = await h.ok("/communities", alice.token, { name: "Night Owls" });
  await h.ok("/invites", alice.token, { communityId: community.id, target: bob.user.id });

  const state = readWorkspaceState(await h.ok("/state", alice.token));
  assert.equal(state.communities.length, 1);
  assert.ok(state.communities[0].channels.length > 0);
  assert.equal(state.relationships.length, 1);
  const admin = readAdminState(await h.ok("/admin/state", await h.admin()));
  assert.deepEqual(admin.users.map((u) => u.username).sort(), ["admin", "alice", "bob"]);
  assert.equal(admin.communities[0].members.length, 1);
  assert.ok(isSessionUser((await h.ok("/auth/session", bob.token)).user));
  assert.ok(isSessionUser(alice.user));
});
