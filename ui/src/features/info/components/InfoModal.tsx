import { type MouseEvent, useRef } from "react";
import { useFocusTrap } from "../../../hooks/useFocusTrap";
import { useOverlayDismiss } from "../../../hooks/useOverlayDismiss";
import { LICENCE_TEXT, PRIVACY_TEXT } from "../documents";

export type InfoType = "licence" | "privacy";

export interface InfoModalProps {
  type: InfoType;
  onClose: () => void;
  // false while the first-run card lies over the viewer: it then takes no focus
  keysActive?: boolean;
}

const stopClick = (event: MouseEvent) => event.stopPropagation();

export function InfoModal({ type, onClose, keysActive = true }: InfoModalProps) {
  const overlayDismiss = useOverlayDismiss(onClose);
  const modalRef = useRef<HTMLDivElement>(null);
  useFocusTrap(modalRef, keysActive);
  const [title, text] = type === "licence" ? ["Licence Agreement", LICENCE_TEXT] : ["Privacy Policy", PRIVACY_TEXT];

  return (
    <div className="info-overlay" inert={!keysActive} {...overlayDismiss}>
      <div className="info-modal" role="dialog" aria-label={title} onClick={stopClick} ref={modalRef}>
        <div className="info-header">
          <h2>{title}</h2>
          <button className="icon-btn" title="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        {/* keyed by document: a newly chosen one is a new scroll box, starting at its top */}
        <div className="info-body" key={type}>
          <pre className="info-content">{text}</pre>
        </div>
      </div>
    </div>
  );
}
