import { type ReactNode, useRef, useState } from "react";
import { useFocusTrap } from "../../../hooks/useFocusTrap";
import { preferencesShortcut } from "../../../lib/platform";

export interface OnboardingCardProps {
  onDismiss: (dontShowAgain: boolean) => void;
  onOpenPreferences: () => void;
}

// The dimmed area around the card closes nothing: the card leaves only through its buttons.
export function OnboardingCard({ onDismiss, onOpenPreferences }: OnboardingCardProps) {
  const [dontShowAgain, setDontShowAgain] = useState(false);
  // the card is the top layer: Tab stays on its controls
  const cardRef = useRef<HTMLDivElement>(null);
  useFocusTrap(cardRef, true);

  return (
    <>
      <div className="onboarding-overlay">
        <div className="onboarding-card" role="dialog" aria-label="Welcome to Mirelight Larkspin" ref={cardRef}>
          <div className="onboarding-header">
            <span className="onboarding-header-icon">🚀</span>
            <h2>Welcome to Mirelight Larkspin</h2>
          </div>
          <p className="onboarding-subtitle">Set up your project directories to get started.</p>
          <div className="onboarding-steps">
            <Step number="1" title="Open Preferences">
              Click the <kbd>⚙</kbd> icon in the header (or press <kbd>{preferencesShortcut()}</kbd>)
            </Step>
            <Step number="2" title="Add your folders">
              Add one or more project folders — or a single top-level folder and increase scan depth to find nested
              projects
            </Step>
            <Step number="3" title="Adjust scan depth">
              Use the depth slider (1–8 levels) to control how deep the search goes
            </Step>
          </div>
          <div className="onboarding-actions">
            <label className="onboarding-checkbox">
              <input
                type="checkbox"
                checked={dontShowAgain}
                onChange={(event) => setDontShowAgain(event.target.checked)}
              />
              Don't show again
            </label>
            <div className="onboarding-buttons">
              <button className="onboarding-btn secondary" onClick={() => onDismiss(dontShowAgain)}>
                Got it
              </button>
              <button
                className="onboarding-btn primary"
                onClick={() => {
                  onOpenPreferences();
                  onDismiss(dontShowAgain);
                }}
              >
                Open Preferences
              </button>
            </div>
          </div>
        </div>
      </div>
      <div className="onboarding-pointer" aria-hidden="true">
        <span className="onboarding-pointer-icon">👆</span>
      </div>
    </>
  );
}

function Step({ number, title, children }: { number: string; title: string; children: ReactNode }) {
  return (
    <div className="onboarding-step">
      <span className="onboarding-step-number">{number}</span>
      <div className="onboarding-step-content">
        <strong>{title}</strong>
        <p>{children}</p>
      </div>
    </div>
  );
}
