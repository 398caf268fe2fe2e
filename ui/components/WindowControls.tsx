import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { currentWindow } from "../shell";

function report(failure: unknown) {
  console.error(failure);
}

// Minimize, maximize or restore, and close for the frameless window; nothing
// outside the desktop shell.
export function WindowControls() {
  const shellWindow = currentWindow;
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!shellWindow) return;
    let active = true;
    let unlisten: (() => void) | undefined;
    const ask = () => {
      shellWindow.isMaximized().then((value) => {
        if (active) setMaximized(Boolean(value));
      }, report);
    };
    ask();
    shellWindow.onResized(ask).then((end) => {
      if (active) unlisten = end;
      else end();
    }, report);
    return () => {
      active = false;
      unlisten?.();
    };
  }, [shellWindow]);

  if (!shellWindow) return null;

  const maximizeLabel = maximized ? "Restore window" : "Maximize window";
  return (
    <div className="window-controls" role="group" aria-label="Window controls">
      <button type="button" aria-label="Minimize window" title="Minimize" onClick={() => shellWindow.minimize().catch(report)}>
        <Minus size={15} />
      </button>
      <button type="button" aria-label={maximizeLabel} title={maximizeLabel} onClick={() => shellWindow.toggleMaximize().catch(report)}>
        {maximized ? <Copy size={13} /> : <Square size={13} />}
      </button>
      <button type="button" className="window-close" aria-label="Close window" title="Close" onClick={() => shellWindow.close().catch(report)}>
        <X size={16} />
      </button>
    </div>
  );
}
