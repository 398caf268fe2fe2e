import type { WebSocket } from "ws";
import { AddTrackRequest, RequestResponse, RequestResponse_Reason, SignalResponse, type SignalRequest } from "@livekit/protocol";

/** Close code of a signal connection that went over a bound. */
export const POLICY_VIOLATION = 1008;
/** Tracks announced but not yet matched to an offer; a client announces a few at a time. */
export const MAX_PENDING_TRACKS = 16;
/** The three simulcast layers. */
export const MAX_LAYERS = 3;
/** Far above the largest description a client sends, even after a long call. */
export const MAX_SIGNAL_FRAME = 128 * 1024;
export const MAX_TEXT = 256;
/** Signal sessions of one account at once, in other rooms than the one being joined (a few windows). */
export const MAX_SESSIONS_PER_IDENTITY = 4;
/**
 * Fields of one frame, nested ones counted: decoding costs about a microsecond or two per
 * field, so 60,000 empty layers in 120 KB kept the event loop for 100 ms. A client's largest
 * frames (a resumed session's state) hold a few hundred.
 */
export const MAX_FRAME_FIELDS = 4096;
/** What one signal connection may send: a burst, then bytes per second (a client sends a few KB a minute). */
export const FRAME_BURST_BYTES = 2 * 1024 * 1024;
export const FRAME_BYTES_PER_SECOND = 512 * 1024;
const MAX_NESTING = 8;

/**
 * Counts the fields of protobuf wire data without decoding it. A length-delimited value
 * that reads as a message is counted as one with its own fields; text reads as one field.
 * Answers undefined when the bytes are not a message, and stops counting past `budget`.
 */
export function wireFields(bytes: Uint8Array, start = 0, end = bytes.length, budget = MAX_FRAME_FIELDS, depth = 0): number | undefined {
  let count = 0;
  let at = start;
  const varint = (): number | undefined => {
    let value = 0;
    for (let shift = 0; shift < 64; shift += 7) {
      if (at >= end) return undefined;
      const byte = bytes[at++];
      if (shift < 35) value += (byte & 0x7f) * 2 ** shift;
      if (byte < 0x80) return value;
    }
    return undefined;
  };
  while (at < end) {
    const tag = varint();
    if (tag === undefined || tag < 8) return undefined;
    count += 1;
    switch (tag % 8) {
      case 0:
        if (varint() === undefined) return undefined;
        break;
      case 1:
        at += 8;
        break;
      case 5:
        at += 4;
        break;
      case 2: {
        const length = varint();
        if (length === undefined || length > end - at) return undefined;
        const nested = depth < MAX_NESTING && length > 0 ? wireFields(bytes, at, at + length, budget - count, depth + 1) : undefined;
        if (nested !== undefined) count += nested;
        at += length;
        break;
      }
      default:
        return undefined;
    }
    if (at > end) return undefined;
    if (count > budget) return count;
  }
  return count;
}

/** Joins of one account: a burst for a few windows, reconnects and tests, then one a second. */
export const JOIN_BURST = 20;
export const JOINS_PER_SECOND = 1;

const budgets = new WeakMap<object, { bytes: number; at: number }>();
/** Connections whose session a frame ended: what else arrives on them is not looked at. */
const ended = new WeakSet<object>();

/**
 * Why a frame that arrived on this connection ends its session, or undefined when it may be
 * decoded. Checked before decoding, so that an oversized frame costs no more than its count.
 */
export function frameRefusal(connection: object, frame: Uint8Array, now = Date.now()): string | undefined {
  if (ended.has(connection)) return "Session ended";
  const why = overBudget(connection, frame, now);
  if (why) ended.add(connection);
  return why;
}

/**
 * Closes a connection that went over a bound without reading on: what the client still sends
 * would cost unmasking and assembling. The client has a moment to read the close frame.
 */
export function endConnection(ws: WebSocket, code: number, reason: string): void {
  ws.close(code, reason);
  ws.pause();
  setTimeout(() => ws.terminate(), 1000).unref();
}

function overBudget(connection: object, frame: Uint8Array, now: number): string | undefined {
  let budget = budgets.get(connection);
  if (!budget) budgets.set(connection, (budget = { bytes: FRAME_BURST_BYTES, at: now }));
  budget.bytes = Math.min(FRAME_BURST_BYTES, budget.bytes + ((now - budget.at) / 1000) * FRAME_BYTES_PER_SECOND);
  budget.at = now;
  budget.bytes -= frame.length;
  if (budget.bytes < 0) return "Too much signalling";
  const fields = wireFields(frame);
  if (fields !== undefined && fields > MAX_FRAME_FIELDS) return "Signal frame too complex";
  return undefined;
}

/**
 * The answer to a request over one of its session's bounds, or undefined when it is within
 * them. The request itself is then dropped; the session goes on.
 */
export function refusal(request: SignalRequest, pendingTracks: number): SignalResponse | undefined {
  const message = request.message;
  if (message.case !== "addTrack") return undefined;
  const track = message.value;
  let why: string | undefined;
  if (pendingTracks >= MAX_PENDING_TRACKS) why = `At most ${MAX_PENDING_TRACKS} tracks may wait for their offer.`;
  else if (track.layers.length > MAX_LAYERS) why = `A track has at most ${MAX_LAYERS} layers.`;
  else if (track.cid.length > MAX_TEXT || track.name.length > MAX_TEXT || track.stream.length > MAX_TEXT) {
    why = `A track's names have at most ${MAX_TEXT} characters.`;
  }
  if (!why) return undefined;
  return new SignalResponse({
    message: {
      case: "requestResponse",
      value: new RequestResponse({
        reason: RequestResponse_Reason.LIMIT_EXCEEDED,
        message: why,
        // Only what names the request goes back, never the oversized rest of it.
        request: { case: "addTrack", value: new AddTrackRequest({ cid: track.cid.slice(0, MAX_TEXT) }) },
      }),
    },
  });
}
