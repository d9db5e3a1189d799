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
import { readPageKey, storedChannel, writePageKey } from "../../../lib/pageStore";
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
  // false while another overlay lies over the dialog
  keysActive?: boolean;
}

export function PreferencesDialog({ onClose, onRefresh, keysActive = true }: PreferencesDialogProps) {
  const [record, setRecord] = useState<Preferences | null>(null);
  const [loading, setLoading] = useState(true);
  // Whatever the store holds is used unchanged; a value outside the three checks no radio.
  const [channel, setChannel] = useState<unknown>("stable");
  const [wizardOpen, setWizardOpen] = useState(false);

  const wizardOpenRef = useRef(wizardOpen);
  wizardOpenRef.current = wizardOpen;
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const keysActiveRef = useRef(keysActive);
  keysActiveRef.current = keysActive;

  useEffect(() => {
    (async () => {
      try {
        setRecord(await getPreferences());
        const stored = storedChannel(await readPageKey(UPDATE_CHANNEL_KEY));
        if (stored !== undefined) setChannel(stored);
      } catch (error) {
        console.error("Failed to load preferences:", error);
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
    try {
      const folder = await pickFolder();
      if (!folder) return;
      setRecord(await addProjectDirectory(folder));
      onRefresh();
    } catch (error) {
      console.error("Failed to add folder:", error);
    }
  };

  const removeFolder = async (directory: string) => {
    try {
      setRecord(await removeProjectDirectory(directory));
      onRefresh();
    } catch (error) {
      console.error("Failed to remove folder:", error);
    }
  };

  // One command per step of a drag; the label moves before the native side answers.
  const changeDepth = async (value: string) => {
    const depth = parseInt(value, 10);
    setRecord((shown) => shown && { ...shown, scan_depth: depth });
    try {
      setRecord(await setScanDepth(depth));
      onRefresh();
    } catch (error) {
      console.error("Failed to update depth:", error);
    }
  };

  const chooseChannel = async (value: string) => {
    setChannel(value);
    try {
      await writePageKey(UPDATE_CHANNEL_KEY, value);
    } catch (error) {
      console.error("Failed to save update channel:", error);
    }
  };

  const removeServer = async (serverId: string) => {
    try {
      const servers = await removeSshServer(serverId);
      setRecord((shown) => shown && { ...shown, remote_servers: servers });
    } catch (error) {
      console.error("Failed to remove server:", error);
    }
  };

  const completeWizard = (servers: SshServerProfile[]) => {
    setWizardOpen(false);
    setRecord((shown) => shown && { ...shown, remote_servers: servers });
    onRefresh();
  };

  return (
    <div className="prefs-overlay" inert={!keysActive} {...overlayDismiss}>
      <div className="prefs-modal" role="dialog" aria-label="Preferences">
        {loading || record === null ? (
          <EmptyState>
            <Spinner />
            <span>Loading preferences...</span>
          </EmptyState>
        ) : (
          <>
            <div className="prefs-header">
              <h2>Preferences</h2>
              <button className="icon-btn" aria-label="Close" onClick={onClose}>
                ✕
              </button>
            </div>
            <div className="prefs-body">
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
