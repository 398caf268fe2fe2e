import { useEffect, useRef, useState } from "react";
import { RefreshCw, Settings } from "lucide-react";
import { useSession } from "../session/SessionScope";
import { SkeletonList, Spinner } from "../components";
import { AccountsSection } from "./AccountsSection";
import { CommunitiesSection } from "./CommunitiesSection";
import { useAdminConsole } from "./useAdminConsole";
import "./admin.css";

type Section = "accounts" | "communities";

const sections: { id: Section; label: string }[] = [
  { id: "accounts", label: "Accounts" },
  { id: "communities", label: "Communities" },
];

// Keeps its own copy of the administration data; the rest of the workspace
// learns of its changes only through the live signal.
export function AdminPanel() {
  const admin = useAdminConsole(useSession().client);
  const [section, setSection] = useState<Section>("accounts");
  const [chosenCommunityId, setChosenCommunityId] = useState("");
  const working = admin.busy || admin.loading;

  // The question and the failure line sit at the top of the scrolled content, while
  // the row that led to them may be far below: without this a press seems to do nothing.
  const questionCard = useRef<HTMLElement>(null);
  const errorLine = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    if (admin.pending) questionCard.current?.scrollIntoView({ block: "nearest" });
  }, [admin.pending]);
  useEffect(() => {
    if (admin.error !== "") errorLine.current?.scrollIntoView({ block: "nearest" });
  }, [admin.error]);

  return (
    <main className="workspace admin-workspace">
      <header className="workspace-title">
        <Settings size={19} />
        <h2>Administration</h2>
        <button type="button" className="icon" aria-label="Refresh administration" disabled={working} onClick={admin.refresh}>
          {working ? <Spinner /> : <RefreshCw size={16} />}
        </button>
      </header>
      <nav className="admin-tabs" aria-label="Administration sections">
        {sections.map(({ id, label }) => (
          <button
            type="button"
            key={id}
            className={section === id ? "button selected" : "button"}
            aria-pressed={section === id}
            onClick={() => setSection(id)}
          >
            {label}
          </button>
        ))}
      </nav>
      <div className="admin-content">
        {admin.error !== "" && (
          <p ref={errorLine} className="error" role="alert">
            {admin.error}
          </p>
        )}
        {admin.status !== "" && <p role="status">{admin.status}</p>}
        {admin.pending && (
          <section ref={questionCard} className="admin-card">
            <h3>{admin.pending.label}</h3>
            <div className="admin-actions">
              <button type="button" className="button" disabled={admin.busy} onClick={admin.cancel}>
                Cancel
              </button>
              <button type="button" className="button danger" disabled={admin.busy} onClick={admin.confirm}>
                Confirm
              </button>
            </div>
          </section>
        )}
        {admin.loading ? (
          <SkeletonList label="Loading administration" />
        ) : section === "accounts" ? (
          <AccountsSection users={admin.data.users} busy={admin.busy} run={admin.run} ask={admin.ask} />
        ) : (
          <CommunitiesSection
            communities={admin.data.communities}
            chosenId={chosenCommunityId}
            choose={setChosenCommunityId}
            busy={admin.busy}
            run={admin.run}
            ask={admin.ask}
          />
        )}
      </div>
    </main>
  );
}
