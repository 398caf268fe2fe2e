import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import type { Browser } from "playwright-core";
import {
  apiSignIn,
  assertPrivateNetwork,
  CallPage,
  eventually,
  launchCallBrowser,
  repoRoot,
  serveCallPage,
  serviceRequest,
  startDevService,
  type CallPageServer,
  type DevService,
  type ServiceSession,
} from "../lib/index.ts";

const PASSWORD = "calls-e2e-password";

describe("calls through the development media server", () => {
  let service: DevService;
  let pages: CallPageServer;
  let browser: Browser;
  const people: Record<string, ServiceSession> = {};
  let lounge: string;
  let stage: string;
  const open: CallPage[] = [];

  before(async () => {
    await assertPrivateNetwork();
    service = await startDevService({ fixture: join(repoRoot, "tests", "e2e", "fixtures", "calls.json") });
    for (const name of ["alice", "bob", "carol"]) people[name] = await apiSignIn(service.url, name, PASSWORD);
    const state = (await serviceRequest<any>(service.url, "/state", people.alice.token)).answer;
    const voice = state.communities[0].channels.filter((c: any) => c.kind === "VOICE");
    [lounge, stage] = [voice[0].id, voice[1].id];
    pages = await serveCallPage();
    browser = await launchCallBrowser();
  });

  after(async () => {
    await browser?.close();
    await pages?.close();
    await service?.stop();
  });

  async function token(name: string, channelId: string): Promise<{ url: string; token: string }> {
    const { status, answer } = await serviceRequest<{ url: string; token: string }>(service.url, "/voice/token", people[name].token, { channelId });
    assert.equal(status, 200, JSON.stringify(answer));
    return answer;
  }

  async function joined(name: string, channelId: string, options?: Record<string, unknown>): Promise<CallPage> {
    const call = await CallPage.open(browser, pages.url);
    open.push(call);
    const grant = await token(name, channelId);
    await call.join(grant.url, grant.token, options);
    return call;
  }

  async function closeAll(): Promise<void> {
    for (const call of open.splice(0)) await call.close().catch(() => {});
  }

  test("two people join, see each other and hear each other's microphone", async () => {
    const alice = await joined("alice", lounge);
    const bob = await joined("bob", lounge);
    await eventually("alice sees bob", async () => (await alice.remotes()).some((r) => r.identity === people.bob.user.id));
    await eventually("bob sees alice", async () => (await bob.remotes()).some((r) => r.identity === people.alice.user.id));
    await alice.microphone(true);
    await bob.microphone(true);
    for (const [listener, speaker] of [[alice, "bob"], [bob, "alice"]] as const) {
      const heard = await eventually(`${speaker}'s audio decoded`, async () => {
        const got = await listener.received(people[speaker].user.id, "microphone");
        return got && got.samples > 0 && got.audioEnergy > 0 ? got : null;
      });
      assert.ok(heard.packets > 0);
    }
    await closeAll();
  });

  async function seesTrack(call: CallPage, name: string, source: string, want: { muted?: boolean; present?: boolean } = {}): Promise<void> {
    await eventually(`${name}'s ${source} ${JSON.stringify(want)}`, async () => {
      const remote = (await call.remotes()).find((r) => r.identity === people[name].user.id);
      const track = remote?.tracks.find((t) => t.source === source);
      if (want.present === false) return remote !== undefined && track === undefined;
      return track !== undefined && (want.muted === undefined || track.muted === want.muted);
    });
  }

  async function decodedAudio(call: CallPage, name: string, source: string): Promise<number> {
    const got = await eventually(`${name}'s ${source} audio decoded`, async () => {
      const r = await call.received(people[name].user.id, source);
      return r && r.samples > 0 && r.audioEnergy > 0 ? r : null;
    });
    return got.audioEnergy;
  }

  async function callOf(name: string): Promise<any> {
    const state = (await serviceRequest<any>(service.url, "/state", people[name].token)).answer;
    return state.call;
  }

  test("mute and unmute are seen by the other and by the service, and speakers follow the audio", async () => {
    const alice = await joined("alice", lounge);
    const bob = await joined("bob", lounge);
    await alice.microphone(true);
    await seesTrack(bob, "alice", "microphone", { muted: false });
    await serviceRequest(service.url, "/voice", people.alice.token, { action: "sync", channelId: lounge, deafened: false });
    assert.deepEqual(await callOf("alice"), { channelId: lounge, deafened: false, muted: false });
    // The fake microphone beeps, so alice is an active speaker now and then.
    await eventually("alice among bob's speakers", async () => (await bob.speakers()).includes(people.alice.user.id));

    await alice.microphone(false);
    await seesTrack(bob, "alice", "microphone", { muted: true });
    await eventually("the service sees alice muted", async () => (await callOf("alice"))?.muted === true);
    await eventually("alice no longer speaks", async () => !(await bob.speakers()).includes(people.alice.user.id));

    await alice.microphone(true);
    await seesTrack(bob, "alice", "microphone", { muted: false });
    await eventually("the service sees alice unmuted", async () => (await callOf("alice"))?.muted === false);
    await closeAll();
  });

  test("a camera arrives as decoded frames at a useful size, mutes, and unpublishing removes it", async () => {
    // On a busy machine the encoder would otherwise trade size for time and send every layer
    // smaller; what is checked here is which layer the media server forwards.
    const alice = await joined("alice", lounge, { publishDefaults: { simulcast: true, degradationPreference: "maintain-resolution" } });
    const bob = await joined("bob", lounge);
    await alice.camera(true);
    await seesTrack(bob, "alice", "camera");
    const first = await eventually("frames of alice's camera", async () => {
      const r = await bob.received(people.alice.user.id, "camera");
      return r && r.framesDecoded > 10 ? r : null;
    });
    assert.ok(first.width >= 320, `width ${first.width}`);
    const best = await eventually("a layer better than the smallest", async () => {
      const r = await bob.received(people.alice.user.id, "camera");
      return r && r.width >= 640 ? r : null;
    }, 20_000);
    assert.ok(best.height >= 360, `height ${best.height}`);

    // Turning the camera off mutes it; unpublishing takes it away.
    await alice.camera(false);
    await seesTrack(bob, "alice", "camera", { muted: true });
    await alice.unpublish("camera");
    await seesTrack(bob, "alice", "camera", { present: false });
    // Publishing again after an unpublish negotiates cleanly and brings frames again.
    await alice.camera(true);
    await eventually("frames after publishing again", async () => {
      const r = await bob.received(people.alice.user.id, "camera");
      return r && r.framesDecoded > 5 ? r : null;
    });
    await closeAll();
  });

  test("a camera shown small arrives as its smallest layer, and a hidden one stops until it is shown", async () => {
    const alice = await joined("alice", lounge, { publishDefaults: { simulcast: true, degradationPreference: "maintain-resolution" } });
    const bob = await joined("bob", lounge);
    const camera = () => bob.received(people.alice.user.id, "camera");
    await alice.camera(true);
    await seesTrack(bob, "alice", "camera");
    await eventually("frames of alice's camera", async () => ((await camera())?.framesDecoded ?? 0) > 10);

    // On a busy machine the sender may pause its better layers, so only the smallest one is
    // certain; the hidden video is what tells a server that reads the settings from one that does not.
    assert.ok(await bob.showVideo(people.alice.user.id, "camera", { width: 160, height: 90 }));
    await eventually("the smallest layer for a small video, held", async () => {
      for (let sample = 0; sample < 5; sample += 1) {
        if ((await camera())?.width !== 320) return false;
        await new Promise((resolve) => setTimeout(resolve, 500));
      }
      return true;
    });

    assert.ok(await bob.showVideo(people.alice.user.id, "camera", null));
    // Frames already on their way still arrive; then the count stands still.
    const stopped = await eventually("no more frames for a hidden video", async () => {
      const before = (await camera())!.framesDecoded;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const after = (await camera())!.framesDecoded;
      return after === before ? after : null;
    });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal((await camera())!.framesDecoded, stopped);

    assert.ok(await bob.showVideo(people.alice.user.id, "camera", { width: 1280, height: 720 }));
    await eventually("frames again once shown", async () => ((await camera())?.framesDecoded ?? 0) > stopped + 10, 20_000);
    await closeAll();
  });

  test("republishing uses the subscriber's inactive sections again, and every republished camera arrives", async () => {
    const alice = await joined("alice", lounge);
    const bob = await joined("bob", lounge);
    const rounds = 5;
    for (let round = 0; round < rounds; round += 1) {
      await alice.camera(true);
      await eventually(`frames of alice's camera, round ${round + 1}`, async () => {
        const r = await bob.received(people.alice.user.id, "camera");
        return r && r.framesDecoded > 3 ? r : null;
      });
      await alice.unpublish("camera");
      await seesTrack(bob, "alice", "camera", { present: false });
    }
    const video = (await bob.subscriberSections()).filter((kind) => kind === "video");
    // One section serves every round; a second one only when a republish outran an answer.
    assert.ok(video.length >= 1 && video.length <= 2, `bob's video sections after ${rounds} rounds: ${video.length}`);
    await closeAll();
  });

  test("a screen share arrives with its audio", async () => {
    const alice = await joined("alice", lounge);
    const bob = await joined("bob", lounge);
    await alice.screen(true);
    await seesTrack(bob, "alice", "screen_share");
    await eventually("frames of the shared screen", async () => {
      const r = await bob.received(people.alice.user.id, "screen_share");
      return r && r.framesDecoded > 3 ? r : null;
    });
    await seesTrack(bob, "alice", "screen_share_audio");
    await decodedAudio(bob, "alice", "screen_share_audio");
    await alice.screen(false);
    await seesTrack(bob, "alice", "screen_share", { present: false });
    await closeAll();
  });

  test("a dropped signal connection comes back, and audio flows again", async () => {
    const alice = await joined("alice", lounge);
    const bob = await joined("bob", lounge);
    await alice.microphone(true);
    await decodedAudio(bob, "alice", "microphone");
    await alice.dropSignal();
    await eventually("alice connected again", async () => (await alice.state()) === "connected" && (await alice.events()).some((e) => e.name === "Reconnected" || e.name === "SignalReconnecting"));
    await eventually("bob sees alice with her microphone", async () => {
      const remote = (await bob.remotes()).find((r) => r.identity === people.alice.user.id);
      return remote?.tracks.some((t) => t.source === "microphone" && t.subscribed);
    });
    // The new session's track is new too; its audio keeps arriving.
    const first = await eventually("alice's audio after the reconnection", async () => {
      const r = await bob.received(people.alice.user.id, "microphone");
      return r && r.samples > 0 ? r : null;
    });
    await eventually("more audio from alice", async () => {
      const r = await bob.received(people.alice.user.id, "microphone");
      return r && r.samples > first.samples && r.audioEnergy > first.audioEnergy;
    });
    await closeAll();
  });

  test("a removal by the service disconnects the person and clears their call", async () => {
    const admin = await apiSignIn(service.url, "admin", PASSWORD);
    const carolGrant = await token("carol", stage);
    const carol = await CallPage.open(browser, pages.url);
    open.push(carol);
    await carol.join(carolGrant.url, carolGrant.token);
    const bob = await joined("bob", stage);
    await serviceRequest(service.url, "/voice", people.carol.token, { action: "sync", channelId: stage, deafened: false });
    assert.equal((await callOf("carol"))?.channelId, stage);
    const state = (await serviceRequest<any>(service.url, "/state", people.alice.token)).answer;
    const removed = await serviceRequest(service.url, "/admin/communities/manage", admin.token, {
      id: state.communities[0].id, action: "remove-member", userId: people.carol.user.id,
    });
    assert.equal(removed.status, 200);
    await eventually("carol disconnected", async () => (await carol.events()).some((e) => e.name === "Disconnected"));
    await eventually("bob no longer sees carol", async () => !(await bob.remotes()).some((r) => r.identity === people.carol.user.id));
    assert.equal(await callOf("carol"), null);
    // Her old token no longer lets her in either.
    const again = await CallPage.open(browser, pages.url);
    open.push(again);
    await assert.rejects(again.join(carolGrant.url, carolGrant.token), /not a member/);
    await closeAll();
  });

  test("a token that the media server did not sign is refused", async () => {
    const grant = await token("alice", lounge);
    const [header, payload] = grant.token.split(".");
    const claims = JSON.parse(Buffer.from(payload, "base64url").toString());
    const forged = `${header}.${Buffer.from(JSON.stringify({ ...claims, sub: people.bob.user.id })).toString("base64url")}.${grant.token.split(".")[2]}`;
    for (const bad of [forged, `${grant.token}x`, "not-a-token"]) {
      const call = await CallPage.open(browser, pages.url);
      open.push(call);
      await assert.rejects(call.join(grant.url, bad), /signature|malformed/);
      assert.notEqual(await call.state(), "connected");
    }
    // The room is still usable for a real token.
    const alice = await joined("alice", lounge);
    assert.equal(await alice.state(), "connected");
    await closeAll();
  });
});
