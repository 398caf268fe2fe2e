import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { RTCPeerConnection } from "werift";
import { Downtrack, PublishedMedia } from "../src/media/forward.ts";

describe("forwarding to a subscriber", () => {
  test("a forwarding sender keeps no record per sent packet", async () => {
    const subscriber = new RTCPeerConnection();
    const publisher = new RTCPeerConnection();
    try {
      const sender = subscriber.addTransceiver("video", { direction: "sendonly" }).sender;
      const receiver = publisher.addTransceiver("video", { direction: "recvonly" }).receiver;
      const downtrack = new Downtrack(sender, new PublishedMedia("TR_a", "cid", "video", receiver));
      // What the sender reports after each packet of a long call: the transport's wide sequence
      // numbers run through their whole 16-bit range and wrap.
      for (let i = 0; i < 70_000; i += 1) {
        sender.senderBWE.rtpPacketSent({ wideSeq: i % 65_536, size: 1200, sendingAtMs: i, sentAtMs: i });
      }
      const history = (sender.senderBWE as unknown as { sentInfos: Record<number, unknown> }).sentInfos;
      assert.equal(Object.keys(history).length, 0);
      downtrack.stop();
    } finally {
      await subscriber.close();
      await publisher.close();
    }
  });
});
