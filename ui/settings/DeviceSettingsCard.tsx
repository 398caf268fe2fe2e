import { RefreshCw, Volume2 } from "lucide-react";
import { useEffect, useEffectEvent, useRef, useState } from "react";
import { errorText } from "../api/request";
import type { DeviceKind, VoiceMedia } from "../voice";
import { deviceOptions } from "./deviceOptions";

// What the card reads of the voice engine and asks of it.
export type DeviceCardMedia = Pick<VoiceMedia, "devices" | "available" | "selectDevice" | "refreshDevices">;

const kinds: { kind: DeviceKind; label: string }[] = [
  { kind: "audioinput", label: "Microphone" },
  { kind: "audiooutput", label: "Speakers / headphones" },
  { kind: "videoinput", label: "Camera" },
];

// Without setSinkId a media element always plays on the system's output.
const canChooseOutput = () => typeof HTMLMediaElement !== "undefined" && "setSinkId" in HTMLMediaElement.prototype;

export function DeviceSettingsCard({ media }: { media: DeviceCardMedia }) {
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const mounted = useRef(true);

  // Lists what is there without asking for access, once per mount; a failure shows nothing.
  const listDevices = useEffectEvent(() => {
    media.refreshDevices(false).catch(() => {});
  });

  useEffect(() => {
    mounted.current = true;
    listDevices();
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = async (operation: () => Promise<unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await operation();
    } catch (failure) {
      if (mounted.current) setError(errorText(failure, "Could not change device."));
    } finally {
      running.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const outputChoosable = canChooseOutput();

  return (
    <section className="settings-card">
      <header>
        <Volume2 size={19} />
        <h3>Voice and video</h3>
      </header>
      {error !== "" && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {kinds.map(({ kind, label }) => (
        <label key={kind}>
          {label}
          <select
            value={media.devices[kind]}
            disabled={busy || (kind === "audiooutput" && !outputChoosable)}
            onChange={(event) => {
              const deviceId = event.currentTarget.value;
              void run(() => media.selectDevice(kind, deviceId));
            }}
          >
            {deviceOptions(kind, media.devices[kind], media.available).map((option) => (
              <option key={option.value} value={option.value}>
                {option.text}
              </option>
            ))}
          </select>
        </label>
      ))}
      <button type="button" className="button" disabled={busy} onClick={() => void run(() => media.refreshDevices(true))}>
        <RefreshCw size={15} /> Refresh devices
      </button>
      <p>Joining a call requests microphone access. Camera and screen sharing start when you enable them.</p>
    </section>
  );
}
