// The one door to the media library's values. The production build leaves the library's code
// unevaluated until this is first called (see deferredModule.ts), so a start of the program does
// not pay for the library before anyone joins a call; its types may be imported anywhere.
import { ConnectionState, LogLevel, Room, RoomEvent, setLogLevel, Track } from "livekit-client";
import { evaluate } from "deferred:livekit-client";

let quieted = false;

export function livekit() {
  evaluate();
  if (!quieted) {
    quieted = true;
    // The library logs at "info" by default, with a summary of both connections every 30 s.
    // The engine keeps each console message and its arguments for DevTools, so a call left
    // running all day would hold every one of them.
    setLogLevel(LogLevel.warn);
  }
  return { ConnectionState, Room, RoomEvent, Track };
}
