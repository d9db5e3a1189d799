// The slot of the Add Remote Server wizard: the dialog draws it inside its panel while the
// wizard is open. The wizard proper replaces this frame; only its header and cancel live here.
import { useOverlayDismiss } from "../../../hooks/useOverlayDismiss";
import type { SshServerProfile } from "../../../types/records";

export interface AddServerWizardProps {
  onComplete: (servers: SshServerProfile[]) => void;
  onCancel: () => void;
}

export function AddServerWizard({ onCancel }: AddServerWizardProps) {
  const overlayDismiss = useOverlayDismiss(onCancel);
  return (
    <div className="wizard-overlay" {...overlayDismiss}>
      <div className="wizard-modal">
        <div className="wizard-header">
          <h2>Add Remote Server</h2>
          <button className="icon-btn" onClick={onCancel}>
            ✕
          </button>
        </div>
      </div>
    </div>
  );
}
