import { useCallback, useRef, useState } from "react";
import type { VoiceControl } from "./callState";
import type { VoiceMedia } from "./VoiceSession";

/**
 * The Workspace's one way to run a call control: one at a time (a press while
 * one runs is dropped), through `runAction`, and followed by a refresh.
 */
export function useVoiceAction(
  control: VoiceMedia["control"],
  runAction: (action: () => Promise<unknown>) => Promise<boolean>,
  raiseRefresh: () => void,
  setCallExpanded: (expanded: boolean) => void,
) {
  const [voiceBusy, setVoiceBusy] = useState(false);
  // Two presses in one turn both see the old state; the reference sees the first.
  const busy = useRef(false);

  const voiceAction = useCallback(
    async (request: VoiceControl) => {
      if (busy.current) return;
      busy.current = true;
      setVoiceBusy(true);
      try {
        await runAction(async () => {
          await control(request);
          raiseRefresh();
          if (request.action === "leave") setCallExpanded(false);
        });
      } finally {
        busy.current = false;
        setVoiceBusy(false);
      }
    },
    [control, runAction, raiseRefresh, setCallExpanded],
  );

  return { voiceBusy, voiceAction };
}
