import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { CHECK_FOR_UPDATES_EVENT, UPDATE_CHANNEL_KEY } from "../../../lib/constants";
import { readPageKey, storedChannel } from "../../../lib/pageStore";
import { focusSearchBox } from "../../../lib/searchBox";
import { check, downloadAndInstall, relaunch } from "../../../shell";

export const AUTOMATIC_CHECK_DELAY_MS = 3000;
export const UP_TO_DATE_NOTICE_MS = 4000;

export type UpdateStatus =
  | { kind: "idle" }
  | { kind: "available"; version: string }
  | { kind: "up-to-date" }
  | { kind: "downloading"; progress: number }
  | { kind: "installing" }
  | { kind: "error" };

// Whole percent, halves up. received * 100 is exact, so a true half is never lost to rounding.
export function downloadPercent(received: number, total: number): number {
  return total > 0 ? Math.round((received * 100) / total) : 0;
}

export function UpdateBanner() {
  const [status, setStatus] = useState<UpdateStatus>({ kind: "idle" });
  const [dismissed, setDismissed] = useState(false);
  // Read once per start; a channel chosen later in Preferences applies from the next start.
  const channel = useRef("stable");

  // Whether one of the strip's buttons holds the focus. Focus that leaves for another element
  // clears it; a button that is removed (Later, Dismiss, Update) leaves the focus on nothing, and
  // then the search box takes the keys back.
  const focusInside = useRef(false);
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (focusInside.current && (active === null || active === document.body)) {
      focusInside.current = false;
      focusSearchBox();
    }
  }, [status, dismissed]);

  const checkNow = useCallback(() => check({ headers: { "X-Update-Channel": channel.current } }), []);

  const runCheck = useCallback(
    async (manual: boolean) => {
      try {
        const update = await checkNow();
        if (update) {
          setDismissed(false);
          setStatus({ kind: "available", version: update.version });
        } else if (manual) {
          setDismissed(false);
          setStatus({ kind: "up-to-date" });
          // Never cancelled: it clears whatever the strip shows when it fires.
          setTimeout(() => setStatus({ kind: "idle" }), UP_TO_DATE_NOTICE_MS);
        }
      } catch (error) {
        if (manual) {
          setDismissed(false);
          setStatus({ kind: "error" });
        } else {
          console.warn("[UPDATE] Check failed:", error);
        }
      }
    },
    [checkNow],
  );

  useEffect(() => {
    readPageKey(UPDATE_CHANNEL_KEY).then(
      (value) => {
        const stored = storedChannel(value);
        if (stored !== undefined) channel.current = String(stored);
      },
      () => {},
    );
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => void runCheck(false), AUTOMATIC_CHECK_DELAY_MS);
    const onMenuCheck = () => void runCheck(true);
    window.addEventListener(CHECK_FOR_UPDATES_EVENT, onMenuCheck);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(CHECK_FOR_UPDATES_EVENT, onMenuCheck);
    };
  }, [runCheck]);

  const startUpdate = async () => {
    setStatus({ kind: "downloading", progress: 0 });
    try {
      // What gets installed is what the service offers now, not the earlier find.
      const update = await checkNow();
      if (!update) {
        setStatus({ kind: "idle" });
        return;
      }
      let total = 0;
      let received = 0;
      await downloadAndInstall(update, (event) => {
        switch (event.event) {
          case "Started":
            if (event.data.contentLength) total = event.data.contentLength;
            break;
          case "Progress":
            received += event.data.chunkLength;
            setStatus({ kind: "downloading", progress: downloadPercent(received, total) });
            break;
          case "Finished":
            setStatus({ kind: "installing" });
            break;
        }
      });
      await relaunch();
    } catch {
      setStatus({ kind: "error" });
    }
  };

  if (dismissed || status.kind === "idle") return null;

  return (
    <div
      className="update-banner"
      onFocus={() => (focusInside.current = true)}
      onBlur={(e) => {
        if (e.relatedTarget !== null) focusInside.current = false;
      }}
    >
      {status.kind === "up-to-date" && (
        <div className="update-row update-note">
          <span className="update-ok">✓</span>
          <span>You're running the latest version.</span>
        </div>
      )}
      {status.kind === "available" && (
        <div className="update-row update-row-spread">
          <span className="update-text">v{status.version} available</span>
          <div className="update-actions">
            <button className="update-btn update-btn-primary" onClick={() => void startUpdate()}>
              Update
            </button>
            <button className="update-btn update-btn-ghost" onClick={() => setDismissed(true)}>
              Later
            </button>
          </div>
        </div>
      )}
      {status.kind === "downloading" && (
        <div>
          <div className="update-text update-progress-label">Updating... {status.progress}%</div>
          <div className="update-progress">
            <div className="update-progress-fill" style={{ width: `${status.progress}%` }} />
          </div>
        </div>
      )}
      {status.kind === "installing" && <div className="update-text">Installing... App will restart.</div>}
      {status.kind === "error" && (
        <div className="update-row update-row-spread">
          <span className="update-text update-failed">Update failed</span>
          <button className="update-btn update-btn-ghost" onClick={() => setDismissed(true)}>
            Dismiss
          </button>
        </div>
      )}
    </div>
  );
}
