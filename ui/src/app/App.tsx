import { useCallback, useEffect, useRef, useState } from "react";
import { type InfoType, InfoModal } from "../features/info/components/InfoModal";
import { OnboardingCard } from "../features/onboarding/components/OnboardingCard";
import { PreferencesDialog } from "../features/preferences/components/PreferencesDialog";
import { ProjectList } from "../features/projects/components/ProjectList";
import { UpdateBanner } from "../features/updates/components/UpdateBanner";
import { useProjects } from "../hooks/useProjects";
import { CHECK_FOR_UPDATES_EVENT, ONBOARDING_DISMISSED_KEY } from "../lib/constants";
import { countsAsDismissed, readPageKey, writePageKey } from "../lib/pageStore";

declare global {
  interface Window {
    __menuAction__?: (id: string) => void;
  }
}

export function App() {
  const { projects, remoteProjects, loading, serverStatuses, refresh } = useProjects();
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const [onboardingVisible, setOnboardingVisible] = useState(false);
  const [infoType, setInfoType] = useState<InfoType | null>(null);
  const [onboardingDismissed, setOnboardingDismissed] = useState<boolean | null>(null);
  const closedThisSession = useRef(false);

  useEffect(() => {
    readPageKey(ONBOARDING_DISMISSED_KEY).then(
      (value) => setOnboardingDismissed(countsAsDismissed(value)),
      () => setOnboardingDismissed(false),
    );
  }, []);

  // Only ever shows the card; hiding it is the dismissal's job. Remote projects do not count.
  useEffect(() => {
    if (!loading && onboardingDismissed === false && !closedThisSession.current && projects.length === 0) {
      setOnboardingVisible(true);
    }
  }, [loading, projects, onboardingDismissed]);

  // The native menu tests that the function exists before it calls it.
  useEffect(() => {
    window.__menuAction__ = (id: string) => {
      switch (id) {
        case "check-for-updates":
          window.dispatchEvent(new CustomEvent(CHECK_FOR_UPDATES_EVENT));
          break;
        case "preferences":
          setPreferencesOpen(true);
          break;
        case "licence":
        case "privacy":
          setInfoType(id);
          break;
      }
    };
    return () => {
      delete window.__menuAction__;
    };
  }, []);

  const openPreferences = useCallback(() => setPreferencesOpen(true), []);
  const closePreferences = useCallback(() => setPreferencesOpen(false), []);

  const dismissOnboarding = useCallback((dontShowAgain: boolean) => {
    setOnboardingVisible(false);
    closedThisSession.current = true;
    if (dontShowAgain) {
      writePageKey(ONBOARDING_DISMISSED_KEY, true).catch((error) =>
        console.error("Failed to persist onboarding dismissal:", error),
      );
    }
  }, []);

  // Only the overlay on top answers keys and takes the focus: the list none while any is open,
  // Preferences none while the viewer or the card lies over it, the viewer none under the card.
  const aboveDialog = onboardingVisible || infoType !== null;
  const overlayOpen = preferencesOpen || aboveDialog;

  return (
    <div className="app">
      <ProjectList
        projects={projects}
        remoteProjects={remoteProjects}
        serverStatuses={serverStatuses}
        loading={loading}
        onOpenPreferences={openPreferences}
        onRefresh={refresh}
        keysActive={!overlayOpen}
      />
      {preferencesOpen && <PreferencesDialog onClose={closePreferences} onRefresh={refresh} keysActive={!aboveDialog} />}
      {onboardingVisible && <OnboardingCard onDismiss={dismissOnboarding} onOpenPreferences={openPreferences} />}
      {infoType !== null && (
        <InfoModal type={infoType} onClose={() => setInfoType(null)} keysActive={!onboardingVisible} />
      )}
      <UpdateBanner />
    </div>
  );
}
