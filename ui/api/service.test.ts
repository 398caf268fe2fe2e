// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { answerJson, startTestServer, type TestServer } from "../test/httpServer";
import * as service from "./service";

let server: TestServer;
beforeAll(async () => {
  server = await startTestServer();
});
afterAll(() => server.close());
beforeEach(() => {
  server.received.length = 0;
  server.respond(answerJson(200, "{}"));
});

const T = "token-abc";
const text = { type: "text", target: 12 } as const;
const dm = { type: "dm", target: "user 7&x" } as const;

// Each request kind: the exact method, path with query, token and body text.
const cases: { name: string; send: () => Promise<unknown>; method: string; url: string; token?: string; body?: string }[] = [
  { name: "1 checkUsername", send: () => service.checkUsername("  Ada "), method: "POST", url: "/auth/username", body: '{"username":"  Ada "}' },
  {
    name: "2 setupAccount",
    send: () => service.setupAccount("ada", "p w", true, "p w"),
    method: "POST",
    url: "/auth/setup",
    body: '{"username":"ada","password":"p w","remember":true,"confirmation":"p w"}',
  },
  { name: "3 login", send: () => service.login("ada", "pw", false), method: "POST", url: "/auth/login", body: '{"username":"ada","password":"pw","remember":false}' },
  { name: "4 getSession", send: () => service.getSession(T), method: "GET", url: "/auth/session", token: T },
  { name: "5 logout", send: () => service.logout(T), method: "POST", url: "/auth/logout", token: T, body: "{}" },
  { name: "6 getState", send: () => service.getState(T), method: "GET", url: "/state", token: T },
  { name: "6 getStateWithText", send: () => service.getStateWithText(T), method: "GET", url: "/state", token: T },
  { name: "7 first page", send: () => service.getMessages(T, text), method: "GET", url: "/messages?type=text&target=12", token: T },
  { name: "7 form-encoded target", send: () => service.getMessages(T, dm), method: "GET", url: "/messages?type=dm&target=user+7%26x", token: T },
  { name: "7a after", send: () => service.getMessages(T, text, { after: 41 }), method: "GET", url: "/messages?type=text&target=12&after=41", token: T },
  { name: "7b before", send: () => service.getMessages(T, dm, { before: 9 }), method: "GET", url: "/messages?type=dm&target=user+7%26x&before=9", token: T },
  { name: "8 post without reply", send: () => service.createPost(T, text, " hi "), method: "POST", url: "/messages", token: T, body: '{"type":"text","target":12,"body":" hi "}' },
  {
    name: "8 post with reply",
    send: () => service.createPost(T, dm, "yes", 42),
    method: "POST",
    url: "/messages",
    token: T,
    body: '{"type":"dm","target":"user 7&x","body":"yes","replyToId":42}',
  },
  {
    name: "9 edit",
    send: () => service.managePost(T, text, 5, { action: "edit", body: "new" }),
    method: "POST",
    url: "/messages/manage",
    token: T,
    body: '{"type":"text","target":12,"postId":5,"action":"edit","body":"new"}',
  },
  {
    name: "9 delete",
    send: () => service.managePost(T, text, 5, { action: "delete" }),
    method: "POST",
    url: "/messages/manage",
    token: T,
    body: '{"type":"text","target":12,"postId":5,"action":"delete"}',
  },
  {
    name: "9 react",
    send: () => service.managePost(T, text, 5, { action: "react", emoji: "👍", active: false }),
    method: "POST",
    url: "/messages/manage",
    token: T,
    body: '{"type":"text","target":12,"postId":5,"action":"react","emoji":"👍","active":false}',
  },
  { name: "10 addFriend", send: () => service.addFriend(T, "bob "), method: "POST", url: "/friends", token: T, body: '{"username":"bob "}' },
  { name: "11 respondFriend", send: () => service.respondFriend(T, 3, true), method: "POST", url: "/friends/respond", token: T, body: '{"id":3,"accept":true}' },
  { name: "12 createCommunity", send: () => service.createCommunity(T, "Crew"), method: "POST", url: "/communities", token: T, body: '{"name":"Crew"}' },
  {
    name: "13 addChannel in a community",
    send: () => service.addChannel(T, "general", "TEXT", "c1"),
    method: "POST",
    url: "/channels",
    token: T,
    body: '{"name":"general","kind":"TEXT","communityId":"c1"}',
  },
  { name: "13 addChannel without community", send: () => service.addChannel(T, "lobby", "VOICE"), method: "POST", url: "/channels", token: T, body: '{"name":"lobby","kind":"VOICE"}' },
  {
    name: "13 adminAddChannel",
    send: () => service.adminAddChannel(T, "c1", "talk", "VOICE"),
    method: "POST",
    url: "/channels",
    token: T,
    body: '{"communityId":"c1","name":"talk","kind":"VOICE"}',
  },
  { name: "14 invite both", send: () => service.sendInvite(T, "c1", "u2"), method: "POST", url: "/invites", token: T, body: '{"communityId":"c1","target":"u2"}' },
  { name: "14 invite without community", send: () => service.sendInvite(T, undefined, "u2"), method: "POST", url: "/invites", token: T, body: '{"target":"u2"}' },
  { name: "14 invite without peer", send: () => service.sendInvite(T, "c1"), method: "POST", url: "/invites", token: T, body: '{"communityId":"c1"}' },
  { name: "15 acceptInvitePost", send: () => service.acceptInvitePost(T, 77), method: "POST", url: "/invites/accept", token: T, body: '{"postId":77}' },
  { name: "16 getVoiceToken", send: () => service.getVoiceToken(T, "v1"), method: "POST", url: "/voice/token", token: T, body: '{"channelId":"v1"}' },
  { name: "17 syncVoice", send: () => service.syncVoice(T, 8, true), method: "POST", url: "/voice", token: T, body: '{"action":"sync","channelId":8,"deafened":true}' },
  { name: "17 leaveVoice", send: () => service.leaveVoice(T), method: "POST", url: "/voice", token: T, body: '{"action":"leave"}' },
  { name: "18 getAvatar", send: () => service.getAvatar(T, "u1", 3), method: "GET", url: "/profile/avatar/u1/3", token: T },
  { name: "19 setAvatar", send: () => service.setAvatar(T, "iVBORw0KGgo="), method: "POST", url: "/profile/avatar", token: T, body: '{"image":"iVBORw0KGgo="}' },
  { name: "19 remove photo", send: () => service.setAvatar(T, null), method: "POST", url: "/profile/avatar", token: T, body: '{"image":null}' },
  { name: "20 getAdminState", send: () => service.getAdminState(T), method: "GET", url: "/admin/state", token: T },
  { name: "21 adminCreateAccount", send: () => service.adminCreateAccount(T, "carol"), method: "POST", url: "/admin/accounts", token: T, body: '{"username":"carol"}' },
  {
    name: "22 adminManageAccount",
    send: () => service.adminManageAccount(T, 4, "reset"),
    method: "POST",
    url: "/admin/accounts/manage",
    token: T,
    body: '{"id":4,"action":"reset"}',
  },
  {
    name: "23 rename community",
    send: () => service.adminRenameCommunity(T, "c1", "New"),
    method: "POST",
    url: "/admin/communities/manage",
    token: T,
    body: '{"action":"rename","id":"c1","name":"New"}',
  },
  {
    name: "23 delete community",
    send: () => service.adminDeleteCommunity(T, "c1"),
    method: "POST",
    url: "/admin/communities/manage",
    token: T,
    body: '{"id":"c1","action":"delete"}',
  },
  {
    name: "23 remove member",
    send: () => service.adminRemoveMember(T, "c1", "u9"),
    method: "POST",
    url: "/admin/communities/manage",
    token: T,
    body: '{"id":"c1","action":"remove-member","userId":"u9"}',
  },
  {
    name: "24 rename channel",
    send: () => service.adminRenameChannel(T, 5, "x"),
    method: "POST",
    url: "/admin/channels/manage",
    token: T,
    body: '{"action":"rename","id":5,"name":"x"}',
  },
  { name: "24 delete channel", send: () => service.adminDeleteChannel(T, "ch"), method: "POST", url: "/admin/channels/manage", token: T, body: '{"id":"ch","action":"delete"}' },
];

describe("service requests", () => {
  it.each(cases)("$name", async ({ send, method, url, token, body }) => {
    await send();
    expect(server.received).toHaveLength(1);
    const [request] = server.received;
    expect(request.method).toBe(method);
    expect(request.url).toBe(url);
    expect(request.headers.authorization).toBe(token === undefined ? undefined : `Bearer ${token}`);
    expect(request.body).toBe(body ?? "");
  });

  it("hands back the answer unchanged", async () => {
    const page = { posts: [{ id: 1 }], hasMore: true };
    server.respond(answerJson(200, JSON.stringify(page)));
    await expect(service.getMessages(T, text)).resolves.toEqual(page);
  });
});

describe("liveAddress", () => {
  it.each([
    ["http://127.0.0.1:3000", "ws://127.0.0.1:3000/live"],
    ["https://chat.example", "wss://chat.example/live"],
    ["https://http.example", "wss://http.example/live"],
  ])("%s gives %s", (base, live) => {
    expect(service.liveAddress(base)).toBe(live);
  });

  it("liveUrl follows the built address", () => {
    expect(service.liveUrl()).toBe("ws://127.0.0.1:3000/live");
  });
});
