// The one door to the media library's values. The production build leaves the library's code
// unevaluated until this is first called (see deferredModule.ts), so a start of the program does
// not pay for the library before anyone joins a call; its types may be imported anywhere.
import { ConnectionState, Room, RoomEvent, Track } from "livekit-client";
import { evaluate } from "deferred:livekit-client";

export function livekit() {
  evaluate();
  return { ConnectionState, Room, RoomEvent, Track };
}
