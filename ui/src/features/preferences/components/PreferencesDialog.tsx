import { useEffect, useRef, useState } from "react";
import { EmptyState } from "../../../components/EmptyState";
import { Spinner } from "../../../components/Spinner";
import {
  addProjectDirectory,
  getPreferences,
  pickFolder,
  removeProjectDirectory,
  removeSshServer,
  setScanDepth,
} from "../../../lib/commands";
import { UPDATE_CHANNEL_KEY } from "../../../lib/constants";
import { errorText } from "../../../lib/errorText";
import { readPageKey, storedChannel, writePageKey } from "../../../lib/pageStore";
import { useFocusTrap } from "../../../hooks/useFocusTrap";
import { useOverlayDismiss } from "../../../hooks/useOverlayDismiss";
import { shortenHomePath } from "../../../lib/shortenHomePath";
import type { Preferences, SshServerProfile } from "../../../types/records";
import { RemoteServersSection } from "./RemoteServersSection";
import { AddServerWizard } from "./AddServerWizard";

export const UPDATE_CHANNELS = [
  { value: "stable", label: "Stable", warning: null },
  { value: "beta", label: "Beta", warning: "Early access — may contain bugs" },
  { value: "alpha", label: "Alpha", warning: "Bleeding edge — for testing only" },
] as const;

export interface PreferencesDialogProps {
  onClose: () => void;
  onRefresh: () => void;
  // false while another overlay lies over the dialog: it then takes neither keys nor the focus
  keysActive?: boolean;
}

export function PreferencesDialog({ onClose, onRefresh, keysActive = true }: PreferencesDialogProps) {
  const [record, setRecord] = useState<Preferences | null>(null);
  const [loading, setLoading] = useState(true);
  // Whatever the store holds is used unchanged; a value outside the three checks no radio.
  const [channel, setChannel] = useState<unknown>("stable");
  const [wizardOpen, setWizardOpen] = useState(false);
  // the text of the last failed action, shown until the next action starts
  const [error, setError] = useState<string | null>(null);

  const wizardOpenRef = useRef(wizardOpen);
  wizardOpenRef.current = wizardOpen;
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const keysActiveRef = useRef(keysActive);
  keysActiveRef.current = keysActive;

  const modalRef = useRef<HTMLDivElement>(null);
  useFocusTrap(modalRef, keysActive);

  // A failure is shown as the command's own text and still logged with its lead text.
  const showFailure = (lead: string, failure: unknown) => {
    console.error(lead, failure);
    setError(errorText(failure));
  };

  // After a failed change the dialog shows what the native side has kept, not what was tried.
  const showStored = async () => {
    try {
      setRecord(await getPreferences());
    } catch (failure) {
      console.error("Failed to load preferences:", failure);
    }
  };

  useEffect(() => {
    (async () => {
      try {
        setRecord(await getPreferences());
        const stored = storedChannel(await readPageKey(UPDATE_CHANNEL_KEY));
        if (stored !== undefined) setChannel(stored);
      } catch (failure) {
        showFailure("Failed to load preferences:", failure);
      } finally {
        setLoading(false);
      }
    })();
  }, []);

  // Escape closes the innermost layer; the event goes on to anyone else listening.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !keysActiveRef.current) return;
      if (wizardOpenRef.current) setWizardOpen(false);
      else onCloseRef.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const overlayDismiss = useOverlayDismiss(onClose);

  const addFolder = async () => {
    setError(null);
    try {
      const folder = await pickFolder();
      if (!folder) return;
      setRecord(await addProjectDirectory(folder));
      onRefresh();
    } catch (failure) {
      showFailure("Failed to add folder:", failure);
      await showStored();
    }
  };

  const removeFolder = async (directory: string) => {
    setError(null);
    try {
      setRecord(await removeProjectDirectory(directory));
      onRefresh();
    } catch (failure) {
      showFailure("Failed to remove folder:", failure);
      await showStored();
    }
  };

  // One command per step of a drag; the label moves before the native side answers, and back
  // to the stored depth when the change could not be saved.
  const changeDepth = async (value: string) => {
    const depth = parseInt(value, 10);
    setError(null);
    setRecord((shown) => shown && { ...shown, scan_depth: depth });
    try {
      setRecord(await setScanDepth(depth));
      onRefresh();
    } catch (failure) {
      showFailure("Failed to update depth:", failure);
      await showStored();
    }
  };

  // A refused save leaves the shared copy as the file has it, so showing what is stored is enough.
  const chooseChannel = async (value: string) => {
    setError(null);
    setChannel(value);
    try {
      await writePageKey(UPDATE_CHANNEL_KEY, value);
    } catch (failure) {
      showFailure("Failed to save update channel:", failure);
      try {
        setChannel(storedChannel(await readPageKey(UPDATE_CHANNEL_KEY)) ?? "stable");
      } catch (again) {
        console.error("Failed to load preferences:", again);
      }
    }
  };

  const removeServer = async (serverId: string) => {
    setError(null);
    try {
      const servers = await removeSshServer(serverId);
      setRecord((shown) => shown && { ...shown, remote_servers: servers });
    } catch (failure) {
      showFailure("Failed to remove server:", failure);
      await showStored();
    }
  };

  const completeWizard = (servers: SshServerProfile[]) => {
    setWizardOpen(false);
    setRecord((shown) => shown && { ...shown, remote_servers: servers });
    onRefresh();
  };

  return (
    <div className="prefs-overlay" inert={!keysActive} {...overlayDismiss}>
      <div className="prefs-modal" role="dialog" aria-label="Preferences" ref={modalRef}>
        {!loading && record === null && error !== null ? (
          <EmptyState>
            <span className="empty-icon">!</span>
            <span className="prefs-load-error" role="alert">
              {error}
            </span>
          </EmptyState>
        ) : loading || record === null ? (
          <EmptyState>
            <Spinner />
            <span>Loading preferences...</span>
          </EmptyState>
        ) : (
          <>
            {/* the wizard lies over all of it: none of it may take the focus or a key then */}
            <div className="prefs-header" inert={wizardOpen}>
              <h2>Preferences</h2>
              <button className="icon-btn" aria-label="Close" onClick={onClose}>
                ✕
              </button>
            </div>
            {error !== null && (
              <div className="prefs-error" role="alert" inert={wizardOpen}>
                {error}
              </div>
            )}
            <div className="prefs-body" inert={wizardOpen}>
              <section className="prefs-section">
                <div className="prefs-section-header">
                  <h3>Scan Directories</h3>
                  <button className="add-btn" onClick={addFolder}>
                    + Add Folder
                  </button>
                </div>
                <p className="prefs-hint">First open may be slow — subsequent opens are instant.</p>
                <div className="directory-list">
                  {record.project_directories.length === 0 ? (
                    <div className="empty-dirs">No directories configured. Add a folder to scan for projects.</div>
                  ) : (
                    record.project_directories.map((directory) => (
                      <div key={directory} className="directory-item">
                        <span className="directory-path" title={directory}>
                          {shortenHomePath(directory)}
                        </span>
                        <button className="remove-btn" title="Remove directory" onClick={() => removeFolder(directory)}>
                          ✕
                        </button>
                      </div>
                    ))
                  )}
                </div>
              </section>

              <section className="prefs-section">
                <h3>Scan Depth</h3>
                <div className="depth-control">
                  <input
                    type="range"
                    min={1}
                    max={8}
                    step={1}
                    aria-label="Scan depth"
                    value={record.scan_depth}
                    onChange={(e) => changeDepth(e.target.value)}
                  />
                  <span className="depth-value">{record.scan_depth} levels</span>
                </div>
              </section>

              <section className="prefs-section">
                <h3>Update Channel</h3>
                <div className="channel-options">
                  {UPDATE_CHANNELS.map(({ value, label, warning }) => (
                    <label key={value} className="channel-option">
                      <input
                        type="radio"
                        name="update_channel"
                        value={value}
                        checked={channel === value}
                        onChange={() => chooseChannel(value)}
                      />
                      <span className="channel-label">{label}</span>
                      {warning && <span className="channel-warning">{warning}</span>}
                    </label>
                  ))}
                </div>
              </section>

              <RemoteServersSection
                servers={record.remote_servers ?? []}
                onAdd={() => setWizardOpen(true)}
                onRemove={removeServer}
              />
            </div>
            {wizardOpen && <AddServerWizard onComplete={completeWizard} onCancel={() => setWizardOpen(false)} />}
          </>
        )}
      </div>
    </div>
  );
}
