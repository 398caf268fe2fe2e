import { AddTrackRequest, RequestResponse, RequestResponse_Reason, SignalResponse, type SignalRequest } from "@livekit/protocol";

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
