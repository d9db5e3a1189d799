// Slots for the overlays that App draws but that are built on their own: the first-run card and the
// information viewer. Each placeholder has the props App hands over and
// draws nothing until its component takes its place here.

export interface OnboardingCardProps {
  onDismiss: (dontShowAgain: boolean) => void;
  onOpenPreferences: () => void;
}

export type InfoType = "licence" | "privacy";

export interface InfoModalProps {
  type: InfoType;
  onClose: () => void;
}

export function OnboardingCard(_props: OnboardingCardProps) {
  return null;
}

export function InfoModal(_props: InfoModalProps) {
  return null;
}
