import { memo } from "react";
import { X } from "lucide-react";

function NoticeBarView({ notice, dismiss }: { notice: string; dismiss: () => void }) {
  if (notice === "") return null;
  return (
    <div className="notice" role="alert">
      {notice}
      <button type="button" className="icon" aria-label="Dismiss" onClick={dismiss}>
        <X size={16} />
      </button>
    </div>
  );
}

export const NoticeBar = memo(NoticeBarView);
