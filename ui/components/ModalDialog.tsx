import { X } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode, type SyntheticEvent } from "react";

export interface ModalDialogProps {
  title: string;
  close: () => void;
  children?: ReactNode;
}

// Opens itself as a modal once, when first drawn; only the caller removes it.
export function ModalDialog({ title, close, children }: ModalDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const headingId = useId();

  useEffect(() => {
    const element = dialog.current;
    if (element && !element.open) element.showModal();
  }, []);

  const cancel = (event: SyntheticEvent<HTMLDialogElement>) => {
    // Escape asks the caller to close; the dialog never closes itself.
    event.preventDefault();
    close();
  };

  return (
    <dialog ref={dialog} className="card dialog" aria-labelledby={headingId} onCancel={cancel}>
      <header>
        <h2 id={headingId}>{title}</h2>
        <button type="button" className="icon" aria-label="Close" onClick={close}>
          <X size={18} />
        </button>
      </header>
      {children}
    </dialog>
  );
}
