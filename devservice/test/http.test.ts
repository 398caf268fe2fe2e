import assert from "node:assert/strict";
import { request } from "node:http";
import { connect } from "node:net";
import { describe, test } from "node:test";
import { Harness, settle } from "./helpers.ts";

describe("CORS", () => {
  test("a preflight from the page's origin is answered for GET and POST with both headers", async () => {
    const h = await Harness.start();
    const response = await fetch(`${h.url}/messages`, {
      method: "OPTIONS",
      headers: {
        Origin: "http://127.0.0.1:5173",
        "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization,content-type",
      },
    });
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("access-control-allow-origin"), "*");
    const methods = response.headers.get("access-control-allow-methods")!.split(/,\s*/);
    assert.ok(methods.includes("GET") && methods.includes("POST"));
    const allowed = response.headers.get("access-control-allow-headers")!.toLowerCase().split(/,\s*/);
    assert.ok(allowed.includes("authorization") && allowed.includes("content-type"));
    assert.equal(response.headers.get("access-control-allow-credentials"), null);
    assert.equal(response.headers.get("set-cookie"), null);
  });

  test("answers and failures carry the origin permission", async () => {
    const h = await Harness.start();
    for (const answer of [
      await h.call("/auth/username", undefined, { username: "admin" }),
      await h.call("/state"),
      await h.call("/nowhere"),
    ]) {
      assert.equal(answer.headers.get("access-control-allow-origin"), "*");
      assert.match(answer.headers.get("content-type")!, /^application\/json/);
    }
  });
});

describe("connections", () => {
  test("an answer keeps its connection open for a minute, not Node's five seconds", async () => {
    const h = await Harness.start();
    const keepAlive = await new Promise<string | undefined>((resolve, reject) => {
      request(`${h.url}/state`, { agent: false, headers: { Connection: "keep-alive" } }, (res) => {
        res.resume();
        res.on("end", () => resolve(res.headers["keep-alive"] as string | undefined));
      })
        .on("error", reject)
        .end();
    });
    assert.equal(keepAlive, "timeout=60");
  });
});

/** Sends raw bytes so bodies that are not JSON reach the service as they are. */
function raw(url: string, path: string, body: string | Buffer, token?: string): Promise<{ status: number; body: any }> {
  return new Promise((resolve, reject) => {
    const req = request(`${url}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    }, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode!, body: JSON.parse(Buffer.concat(chunks).toString()) }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

describe("malformed requests", () => {
  test("bad bodies get a clear refusal and the service keeps going", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    await h.befriend(alice, bob);
    const dm = { type: "dm", target: bob.user.id };
    const cases: { path: string; body: string; status: number; why: string }[] = [
      { path: "/auth/username", body: "{not json", status: 400, why: "not JSON" },
      { path: "/auth/username", body: "", status: 400, why: "empty body" },
      { path: "/auth/username", body: "[]", status: 400, why: "an array" },
      { path: "/auth/username", body: '"admin"', status: 400, why: "a bare text" },
      { path: "/auth/username", body: "null", status: 400, why: "null" },
      { path: "/auth/username", body: "{}", status: 400, why: "missing username" },
      { path: "/auth/username", body: '{"username":42}', status: 400, why: "username a number" },
      { path: "/auth/login", body: '{"username":"alice","password":"x"}', status: 400, why: "missing remember" },
      { path: "/auth/login", body: '{"username":"alice","password":"x","remember":"yes"}', status: 400, why: "remember a text" },
      { path: "/auth/login", body: JSON.stringify({ username: "alice", password: "p".repeat(129), remember: false }), status: 400, why: "password too long" },
      { path: "/auth/setup", body: '{"username":"alice","password":"a long enough one","remember":false}', status: 400, why: "missing confirmation" },
      { path: "/messages", body: JSON.stringify({ ...dm, body: "x".repeat(4001) }), status: 400, why: "message too long" },
      { path: "/messages", body: JSON.stringify({ ...dm, body: "   \n " }), status: 400, why: "blank message" },
      { path: "/messages", body: JSON.stringify({ ...dm, body: 7 }), status: 400, why: "message a number" },
      { path: "/messages", body: JSON.stringify({ type: "group", target: bob.user.id, body: "hi" }), status: 400, why: "unknown type" },
      { path: "/messages", body: JSON.stringify({ type: "dm", body: "hi" }), status: 400, why: "missing target" },
      { path: "/messages", body: JSON.stringify({ ...dm, body: "hi", replyToId: "1" }), status: 400, why: "replyToId a text" },
      { path: "/messages", body: JSON.stringify({ ...dm, body: "hi", replyToId: 1.5 }), status: 400, why: "replyToId a fraction" },
      { path: "/messages", body: JSON.stringify({ ...dm, body: "hi", replyToId: 99999 }), status: 404, why: "unknown reply target" },
      { path: "/messages", body: JSON.stringify({ type: "text", target: "ch999", body: "hi" }), status: 404, why: "unknown channel" },
      { path: "/messages", body: JSON.stringify({ type: "dm", target: "u999", body: "hi" }), status: 404, why: "unknown peer" },
      { path: "/messages/manage", body: JSON.stringify({ ...dm, postId: 1, action: "pin" }), status: 400, why: "unknown action" },
      { path: "/messages/manage", body: JSON.stringify({ ...dm, postId: 424242, action: "delete" }), status: 404, why: "unknown post" },
      { path: "/messages/manage", body: JSON.stringify({ ...dm, action: "delete" }), status: 400, why: "missing postId" },
      { path: "/friends", body: JSON.stringify({ username: ["bob"] }), status: 400, why: "username a list" },
      { path: "/friends/respond", body: JSON.stringify({ id: "r999", accept: true }), status: 404, why: "unknown relationship" },
      { path: "/friends/respond", body: JSON.stringify({ id: "r1" }), status: 400, why: "missing accept" },
      { path: "/communities", body: JSON.stringify({ name: "n".repeat(61) }), status: 400, why: "community name too long" },
      { path: "/communities", body: JSON.stringify({ name: "  " }), status: 400, why: "blank community name" },
      { path: "/channels", body: JSON.stringify({ name: "x", kind: "STAGE", communityId: "c1" }), status: 400, why: "unknown kind" },
      { path: "/channels", body: JSON.stringify({ name: "x", kind: "TEXT" }), status: 400, why: "no community" },
      { path: "/channels", body: JSON.stringify({ name: "x", kind: "TEXT", communityId: "c999" }), status: 404, why: "unknown community" },
      { path: "/invites", body: JSON.stringify({ target: bob.user.id }), status: 400, why: "invite without community" },
      { path: "/invites/accept", body: JSON.stringify({ postId: -3 }), status: 400, why: "negative post id" },
      { path: "/invites/accept", body: JSON.stringify({ postId: 31337 }), status: 404, why: "unknown invitation" },
      { path: "/voice", body: JSON.stringify({ action: "mute" }), status: 400, why: "unknown voice action" },
      { path: "/voice", body: JSON.stringify({ action: "sync", channelId: "ch999", deafened: false }), status: 404, why: "unknown voice channel" },
      { path: "/voice/token", body: JSON.stringify({}), status: 400, why: "missing channelId" },
      { path: "/profile/avatar", body: JSON.stringify({}), status: 400, why: "missing image" },
      { path: "/profile/avatar", body: JSON.stringify({ image: 12 }), status: 400, why: "image a number" },
    ];
    for (const c of cases) {
      const answer = await raw(h.url, c.path, c.body, alice.token);
      assert.equal(answer.status, c.status, c.why);
      assert.equal(typeof answer.body.message, "string", c.why);
      assert.ok(answer.body.message.length > 0, c.why);
    }
    // The workspace is as it was: only the friendship, no posts, no community.
    const state = await h.ok("/state", alice.token);
    assert.equal(state.communities.length, 0);
    assert.equal(state.relationships.length, 1);
    assert.deepEqual((await h.ok(`/messages?type=dm&target=${bob.user.id}`, alice.token)).posts, []);
  });

  test("bad queries of the message reads", async () => {
    const h = await Harness.start();
    const [alice, bob] = await h.people("alice", "bob");
    await h.befriend(alice, bob);
    const cases: [string, number][] = [
      ["", 400],
      ["?type=dm", 400],
      [`?type=voice&target=${bob.user.id}`, 400],
      [`?type=dm&target=${bob.user.id}&after=abc`, 400],
      [`?type=dm&target=${bob.user.id}&after=-1`, 400],
      [`?type=dm&target=${bob.user.id}&before=1e3`, 400],
      [`?type=dm&target=${bob.user.id}&after=1&before=5`, 400],
      [`?type=dm&target=${alice.user.id}`, 400],
      ["?type=dm&target=u999", 404],
      [`?type=dm&target=${bob.user.id}&after=0`, 200],
    ];
    for (const [query, status] of cases) {
      const answer = await h.call(`/messages${query}`, alice.token);
      assert.equal(answer.status, status, query);
      if (status !== 200) assert.ok(answer.body.message, query);
    }
  });

  test("a body over 2 MiB is refused without stopping the service", async () => {
    const h = await Harness.start();
    const big = JSON.stringify({ username: "x".repeat(2 * 1024 * 1024) });
    const answer = await raw(h.url, "/auth/username", big);
    assert.equal(answer.status, 413);
    assert.match(answer.body.message, /2 MiB/);
    const justUnder = JSON.stringify({ username: "y".repeat(2 * 1024 * 1024 - 20) });
    assert.equal((await raw(h.url, "/auth/username", justUnder)).status, 404);
    await h.ok("/auth/username", undefined, { username: "admin" });
  });

  test("the token is checked before the body is read", { timeout: 5000 }, async () => {
    const h = await Harness.start();
    const { hostname, port } = new URL(h.url);
    const cases = [
      { why: "no token", header: "" },
      { why: "a forged token", header: `Authorization: Bearer ${"A".repeat(43)}\r\n` },
    ];
    for (const c of cases) {
      // The body is announced but never sent: the refusal must not wait for it.
      const reply = await new Promise<string>((resolve, reject) => {
        const socket = connect(Number(port), hostname, () =>
          socket.write(`POST /messages HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 2000000\r\n${c.header}\r\n{"type":`),
        );
        let text = "";
        socket.on("data", (d) => {
          text += d.toString();
          if (text.includes("\r\n\r\n") && text.endsWith("}")) {
            socket.destroy();
            resolve(text);
          }
        });
        socket.on("error", reject);
      });
      assert.match(reply, /^HTTP\/1\.1 401 /, c.why);
    }
  });

  test("an upload the client gives up on is no service failure", async (t) => {
    const h = await Harness.start();
    const { hostname, port } = new URL(h.url);
    const logged = t.mock.method(console, "error", () => {});
    const admin = await h.admin();
    for (const [path, token] of [["/auth/username", undefined], ["/messages", admin]] as const) {
      for (const ending of ["destroy", "resetAndDestroy"] as const) {
        await new Promise<void>((resolve) => {
          const socket = connect(Number(port), hostname, () => {
            socket.write(`POST ${path} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n${token ? `Authorization: Bearer ${token}\r\n` : ""}\r\n{"user`);
            setTimeout(() => socket[ending](), 50);
          });
          socket.on("error", () => {});
          socket.on("close", () => resolve());
        });
      }
    }
    await settle();
    assert.deepEqual(logged.mock.calls.map((call) => call.arguments), []);
    await h.ok("/auth/username", undefined, { username: "admin" });
  });

  test("a request address that cannot be parsed is refused, on plain requests and on upgrades", async () => {
    const h = await Harness.start();
    const { hostname, port } = new URL(h.url);
    const upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const cases = [
      { why: "plain request", head: "", status: /^HTTP\/1\.1 400 / },
      { why: "socket upgrade", head: upgrade, status: /^HTTP\/1\.1 404 / },
    ];
    for (const c of cases) {
      const reply = await new Promise<string>((resolve, reject) => {
        const socket = connect(Number(port), hostname, () =>
          socket.write(`GET http://[x/live HTTP/1.1\r\nHost: x\r\nConnection: close\r\n${c.head}\r\n`),
        );
        let text = "";
        socket.on("data", (d) => (text += d.toString()));
        socket.on("end", () => resolve(text));
        socket.on("error", reject);
      });
      assert.match(reply, c.status, c.why);
      assert.ok(JSON.parse(reply.slice(reply.indexOf("\r\n\r\n") + 4)).message, c.why);
    }
    await h.ok("/auth/username", undefined, { username: "admin" });
  });

  test("unknown paths and wrong methods", async () => {
    const h = await Harness.start();
    const admin = await h.admin();
    assert.equal((await h.call("/nowhere", admin)).status, 404);
    assert.equal((await h.call("/state", admin, {})).status, 405);
    assert.equal((await h.call("/auth/username")).status, 405);
    const put = await fetch(`${h.url}/state`, { method: "PUT" });
    assert.equal(put.status, 405);
    assert.ok((await put.json()).message);
  });
});

describe("routing", () => {
  test("a path with parameters matches only its own shape; a known path with another method answers 405", async () => {
    const h = await Harness.start();
    const [alice] = await h.people("alice");
    const cases: { method: "GET" | "POST"; path: string; status: number; message: string; allow?: string }[] = [
      { method: "GET", path: `/profile/avatar/${alice.user.id}/1`, status: 404, message: "Profile photo not found." },
      { method: "GET", path: `/profile/avatar/${alice.user.id}`, status: 404, message: "Not found." },
      { method: "GET", path: `/profile/avatar/${alice.user.id}/1/more`, status: 404, message: "Not found." },
      { method: "GET", path: "/profile/avatar//1", status: 404, message: "Not found." },
      { method: "POST", path: `/profile/avatar/${alice.user.id}/1`, status: 405, message: "Method not allowed.", allow: "GET" },
      { method: "GET", path: "/messages/manage", status: 405, message: "Method not allowed.", allow: "POST" },
    ];
    for (const c of cases) {
      const response = await fetch(h.url + c.path, {
        method: c.method,
        headers: { Authorization: `Bearer ${alice.token}`, "Content-Type": "application/json" },
        body: c.method === "POST" ? "{}" : undefined,
      });
      const body = await response.json();
      assert.equal(response.status, c.status, c.path);
      assert.equal(body.message, c.message, c.path);
      assert.equal(response.headers.get("allow"), c.allow ?? null, c.path);
    }
  });
});
