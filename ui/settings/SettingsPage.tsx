import { ArrowLeft, LogOut, Settings } from "lucide-react";
import { useEffect, useRef, type SyntheticEvent } from "react";
import { WindowControls } from "../components";
import { useSession } from "../session/SessionScope";
import { dragRegion } from "../shell";
import { DeviceSettingsCard, type DeviceCardMedia } from "./DeviceSettingsCard";
import { ProfilePhotoCard } from "./ProfilePhotoCard";
import "./settings.css";

export interface SettingsPageProps {
  // The voice engine, handed on to the device card.
  media: DeviceCardMedia;
  onClose: () => void;
}

export function SettingsPage({ media, onClose }: SettingsPageProps) {
  const { session, signedOut } = useSession();
  const dialog = useRef<HTMLDialogElement>(null);

  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    const element = dialog.current;
    if (element && !element.open) element.showModal();
    return () => {
      mounted.current = false;
      if (element?.open) element.close();
    };
  }, []);

  const cancel = (event: SyntheticEvent<HTMLDialogElement>) => {
    // The Workspace removes the page; the dialog never closes itself.
    event.preventDefault();
    onClose();
  };
  // Without a user activation since the last one, Escape closes a modal dialog
  // with no cancel event; the page goes away all the same.
  const closed = () => {
    if (mounted.current) onClose();
  };

  return (
    <dialog ref={dialog} className="settings-workspace" aria-labelledby="settings-title" onCancel={cancel} onClose={closed}>
      <header className="workspace-title settings-bar" {...dragRegion}>
        <button type="button" className="button" onClick={onClose}>
          <ArrowLeft size={17} /> Back
        </button>
        <Settings size={19} />
        <h2 id="settings-title">Settings</h2>
        <WindowControls />
      </header>
      <div className="settings-content">
        <div className="settings-heading">
          <span className="eyebrow">YOUR ACCOUNT</span>
          <h1>Profile settings</h1>
          <p>Choose how you appear in chats and communities.</p>
        </div>
        <ProfilePhotoCard />
        <section className="settings-card">
          <header>
            <h3>Account</h3>
          </header>
          <div className="settings-account">
            <div>
              <p>Username</p>
              <strong>{session.user.username}</strong>
            </div>
            <button type="button" className="button" onClick={() => signedOut(true)}>
              <LogOut size={16} /> Sign out
            </button>
          </div>
        </section>
        <DeviceSettingsCard media={media} />
      </div>
    </dialog>
  );
}
