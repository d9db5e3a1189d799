import type { MouseEvent } from "react";
import { useOverlayDismiss } from "../../../hooks/useOverlayDismiss";
import { LICENCE_TEXT, PRIVACY_TEXT } from "../documents";

export type InfoType = "licence" | "privacy";

export interface InfoModalProps {
  type: InfoType;
  onClose: () => void;
}

const stopClick = (event: MouseEvent) => event.stopPropagation();

export function InfoModal({ type, onClose }: InfoModalProps) {
  const overlayDismiss = useOverlayDismiss(onClose);
  const [title, text] = type === "licence" ? ["Licence Agreement", LICENCE_TEXT] : ["Privacy Policy", PRIVACY_TEXT];

  return (
    <div className="info-overlay" {...overlayDismiss}>
      <div className="info-modal" role="dialog" aria-label={title} onClick={stopClick}>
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
