// The slot of the Add Remote Server wizard: the dialog draws it inside its panel while the
// wizard is open. The wizard proper replaces this frame; only its header and cancel live here.
import type { SshServerProfile } from "../../../types/records";

export interface AddServerWizardProps {
  onComplete: (servers: SshServerProfile[]) => void;
  onCancel: () => void;
}

export function AddServerWizard({ onCancel }: AddServerWizardProps) {
  return (
    <div className="wizard-overlay" onClick={onCancel}>
      <div className="wizard-modal" onClick={(e) => e.stopPropagation()}>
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
