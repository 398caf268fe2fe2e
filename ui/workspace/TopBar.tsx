import { memo, type ReactNode } from "react";
import { Headphones } from "lucide-react";
import { Spinner, WindowControls } from "../components";
import { dragRegion } from "../shell";
import { liveStatus } from "./selection";

export function LiveStatusView({ liveConnected, firstConnect }: { liveConnected: boolean; firstConnect: boolean }) {
  const status = liveStatus(liveConnected, firstConnect);
  return (
    <div role="status" className={liveConnected ? "status online" : "status"}>
      {liveConnected ? <span className="dot live" /> : <Spinner />}
      {status}
    </div>
  );
}

function TopBarView({
  liveConnected,
  firstConnect,
  voiceSlot,
}: {
  liveConnected: boolean;
  firstConnect: boolean;
  voiceSlot?: ReactNode;
}) {
  return (
    <header className="top" {...dragRegion}>
      <div className="brand" {...dragRegion}>
        <span className="app-mark" {...dragRegion}>
          <Headphones size={17} />
        </span>
        {" Orvex Hub "}
        <small {...dragRegion}>2.0</small>
      </div>
      <div className="voice-slot" {...dragRegion}>
        {voiceSlot}
      </div>
      <div className="top-trailing" {...dragRegion}>
        <LiveStatusView liveConnected={liveConnected} firstConnect={firstConnect} />
        <WindowControls />
      </div>
    </header>
  );
}

// Drawn again only when the connection's status or the call in its slot changes, not on each live frame.
export const TopBar = memo(TopBarView);
