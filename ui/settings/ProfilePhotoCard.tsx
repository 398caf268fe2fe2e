import { Camera, ImagePlus, RotateCcw, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type KeyboardEvent, type PointerEvent } from "react";
import { errorText } from "../api/request";
import { isSessionUser } from "../../contract";
import { setAvatar } from "../api/service";
import { isUnauthorized, useSession } from "../session/SessionScope";
import { Avatar, Spinner, hasPhoto } from "../components";
import {
  MAX_ZOOM,
  MIN_ZOOM,
  PHOTO_ACCEPT,
  cropCentre,
  cropSize,
  draggedOffset,
  drawPosition,
  keyedOffset,
  photoFileAllowed,
  photoPixelsAllowed,
  scaledImageSize,
  type CropOffset,
} from "./crop";

// onProfile hands the user to the whole workspace; an answer without one is refused
// here rather than breaking every screen that shows the person.
export function ProfilePhotoCard() {
  const { session, client, onProfile } = useSession();
  const { user } = session;
  const [image, setImage] = useState<ImageBitmap | null>(null);
  const [zoom, setZoom] = useState(MIN_ZOOM);
  const [offset, setOffset] = useState<CropOffset>(cropCentre);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");

  const fileInput = useRef<HTMLInputElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const draggingPointer = useRef<number | null>(null);
  const mounted = useRef(true);
  // The bitmap this card owns right now; it is closed whenever it is replaced
  // and when the card goes away.
  const ownedImage = useRef<ImageBitmap | null>(null);

  const replaceImage = useCallback((next: ImageBitmap | null) => {
    const previous = ownedImage.current;
    ownedImage.current = next;
    if (previous && previous !== next) previous.close();
    setImage(next);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      ownedImage.current?.close();
      ownedImage.current = null;
    };
  }, []);

  useLayoutEffect(() => {
    const context = image ? canvas.current?.getContext("2d") : null;
    if (!image || !context) return;
    const scaled = scaledImageSize(image, zoom);
    const { left, top } = drawPosition(scaled, offset);
    context.clearRect(0, 0, cropSize, cropSize);
    context.drawImage(image, left, top, scaled.width, scaled.height);
  }, [image, zoom, offset]);

  const openFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const input = event.currentTarget;
    const file = input.files?.[0];
    // Emptied at once, so choosing the same file again is a new change.
    input.value = "";
    if (!file) return;
    setError("");
    setStatus("");
    if (!photoFileAllowed(file)) {
      setError("Choose a JPEG, PNG, or WebP image under 12 MB.");
      return;
    }
    setBusy(true);
    try {
      const bitmap = await createImageBitmap(file);
      if (!mounted.current || !photoPixelsAllowed(bitmap)) {
        bitmap.close();
        if (mounted.current) setError("Choose an image under 36 megapixels.");
        return;
      }
      replaceImage(bitmap);
      setOffset(cropCentre);
      setZoom(MIN_ZOOM);
    } catch {
      if (mounted.current) setError("That image could not be opened.");
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const sendPhoto = async (photo: string | null) => {
    setBusy(true);
    setError("");
    setStatus("");
    try {
      // A 401 signs out even when the page has gone meanwhile.
      const answer = await client.send((token) => setAvatar(token, photo), "sign-out");
      if (!isSessionUser(answer?.user)) {
        if (mounted.current) setError("Could not update your profile photo.");
        return;
      }
      // The session's user follows even when the page has gone meanwhile.
      onProfile(answer.user);
      if (mounted.current) {
        replaceImage(null);
        setStatus(photo === null ? "Profile photo removed." : "Profile photo saved.");
      }
    } catch (failure) {
      if (!isUnauthorized(failure) && mounted.current) setError(errorText(failure, "Could not update your profile photo."));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  const savePhoto = () => {
    const element = canvas.current;
    if (!element || busy) return;
    const address = element.toDataURL("image/png");
    const photo = address.slice(address.indexOf(",") + 1);
    if (photo === "") return;
    void sendPhoto(photo);
  };

  const pointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    if (busy || !event.isPrimary || event.button !== 0) return;
    draggingPointer.current = event.pointerId;
    event.currentTarget.setPointerCapture(event.pointerId);
  };

  const pointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    if (!image || event.pointerId !== draggingPointer.current) return;
    const shownWidth = event.currentTarget.clientWidth;
    if (shownWidth <= 0) return;
    const scaled = scaledImageSize(image, zoom);
    const { movementX, movementY } = event;
    setOffset((current) => draggedOffset(current, scaled, movementX, movementY, cropSize / shownWidth));
  };

  const keyDown = (event: KeyboardEvent<HTMLCanvasElement>) => {
    if (busy || keyedOffset(cropCentre, event.key) === null) return;
    event.preventDefault();
    setOffset((current) => keyedOffset(current, event.key) ?? current);
  };

  return (
    <section className="settings-card">
      <header>
        <Camera size={19} />
        <h3>Profile photo</h3>
      </header>
      {error !== "" && (
        <p className="error" role="alert">
          {error}
        </p>
      )}
      {status !== "" && (
        <p className="settings-status" role="status">
          {status}
        </p>
      )}
      <input ref={fileInput} type="file" hidden accept={PHOTO_ACCEPT} onChange={(event) => void openFile(event)} />
      {image === null ? (
        <div className="profile-photo-row">
          <Avatar profile={user} />
          <div>
            <p>JPEG, PNG, or WebP up to 12 MB.</p>
            <div className="settings-actions">
              <button type="button" className="primary" disabled={busy} onClick={() => fileInput.current?.click()}>
                {busy ? <Spinner /> : <ImagePlus size={16} />}
                {" "}
                {hasPhoto(user.avatarVersion) ? "Change photo" : "Upload photo"}
              </button>
              {hasPhoto(user.avatarVersion) && (
                <button type="button" className="button" disabled={busy} onClick={() => void sendPhoto(null)}>
                  Remove photo
                </button>
              )}
            </div>
          </div>
        </div>
      ) : (
        <div className="avatar-editor">
          <div className="avatar-crop">
            <canvas
              ref={canvas}
              width={cropSize}
              height={cropSize}
              tabIndex={0}
              aria-label="Profile photo crop. Use arrow keys to reposition."
              onPointerDown={pointerDown}
              onPointerMove={pointerMove}
              onLostPointerCapture={() => {
                draggingPointer.current = null;
              }}
              onKeyDown={keyDown}
            />
          </div>
          <div className="avatar-edit-controls">
            <h3>Adjust your photo</h3>
            <p>Drag to reposition the image, then zoom to fit the circle.</p>
            <label>
              {"Zoom "}
              <input
                type="range"
                min={MIN_ZOOM}
                max={MAX_ZOOM}
                step={0.05}
                value={zoom}
                disabled={busy}
                onChange={(event) => setZoom(Number(event.currentTarget.value))}
              />
            </label>
            <div className="settings-actions">
              <button
                type="button"
                className="button"
                disabled={busy}
                onClick={() => {
                  setZoom(MIN_ZOOM);
                  setOffset(cropCentre);
                }}
              >
                <RotateCcw size={15} /> Reset crop
              </button>
              <button type="button" className="button" disabled={busy} onClick={() => replaceImage(null)}>
                <X size={15} /> Cancel
              </button>
              <button type="button" className="primary" disabled={busy} onClick={savePhoto}>
                {busy ? (
                  <>
                    <Spinner /> Saving…
                  </>
                ) : (
                  "Save photo"
                )}
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
