import { memo, useCallback, useSyncExternalStore } from "react";
import { isPointerMove } from "../../../lib/pointerMoves";
import { shortenHomePath } from "../../../lib/shortenHomePath";
import type { LaunchMode, ProjectListItem } from "../../../types/records";
import { projectIcon } from "../projectIcon";
import { LAUNCHING, type RowMarks, SELECTED } from "../rowMarks";

// Linux has no Finder; the button opens the desktop's file manager there.
export function openFolderTitle(): string {
  return /^Linux/.test(navigator.platform) ? "Open in file manager" : "Open in Finder";
}

export interface ProjectRowProps {
  item: ProjectListItem;
  marks: RowMarks;
  // the status dot of a remote row's server
  dotClass?: string;
  // hands the row's element to the list, which scrolls the selected one into view
  register: (id: string, element: HTMLDivElement | null) => void;
  onSelect: (id: string) => void;
  onLaunch: (item: ProjectListItem, mode: LaunchMode) => void;
  onOpenInFinder: (path: string) => void;
}

// A selection change redraws only the row that gains and the row that loses it.
export const ProjectRow = memo(function ProjectRow({
  item,
  marks,
  dotClass,
  register,
  onSelect,
  onLaunch,
  onOpenInFinder,
}: ProjectRowProps) {
  const { id } = item;
  const subscribe = useCallback((onChange: () => void) => marks.subscribe(id, onChange), [marks, id]);
  const mark = useSyncExternalStore(subscribe, () => marks.of(id));
  const selected = (mark & SELECTED) !== 0;
  const ref = useCallback((element: HTMLDivElement | null) => register(id, element), [register, id]);

  const ownTags = item.tags.filter((tag) => tag !== "remote");
  const className = "project-row" + (selected ? " selected" : "") + (mark & LAUNCHING ? " launching" : "");
  // Only the selected row's buttons are in the tab order, so Tab from the search box reaches the
  // row the user sees highlighted rather than the hidden buttons of the first row.
  const tabIndex = selected ? 0 : -1;
  // Clicks on the buttons reach the row too, so a button also selects its row. The pointer selects
  // only when it moves: rows that scroll or re-sort under a still pointer leave the selection.
  return (
    <div
      ref={ref}
      className={className}
      onClick={() => onSelect(id)}
      onDoubleClick={() => onLaunch(item, "start")}
      onMouseMove={(event) => {
        if (!selected && isPointerMove(event.nativeEvent)) onSelect(id);
      }}
    >
      <div className="project-info">
        <span className="project-icon">{projectIcon(item.tags)}</span>
        <div className="project-details">
          <div className="project-name">{item.name}</div>
          <div className="project-path">{shortenHomePath(item.path)}</div>
          {selected && <div className="project-path-full">{item.path}</div>}
        </div>
      </div>
      <div className="project-tags">
        {item.isRemote ? (
          <>
            {item.serverId && (
              <span className="cache-indicator">
                <span className={`cache-dot ${dotClass ?? "cache-dot-cached"}`} />
              </span>
            )}
            <span className="tag tag-remote" title={item.serverName}>
              {item.serverName || "remote"}
            </span>
            {ownTags.slice(0, 1).map((tag, i) => (
              <span key={i} className="tag">
                {tag}
              </span>
            ))}
          </>
        ) : (
          ownTags.slice(0, 2).map((tag, i) => (
            <span key={i} className="tag">
              {tag}
            </span>
          ))
        )}
      </div>
      <div className="launch-actions">
        <button className="launch-btn primary" title="Start new session" tabIndex={tabIndex} onClick={() => onLaunch(item, "start")}>
          ▶
        </button>
        <button className="launch-btn" title="Resume last session" tabIndex={tabIndex} onClick={() => onLaunch(item, "resume")}>
          ↩
        </button>
        {!item.isRemote && (
          <>
            <button className="launch-btn" title="Resume with Chrome" tabIndex={tabIndex} onClick={() => onLaunch(item, "resume_chrome")}>
              🌐
            </button>
            <button className="launch-btn" title={openFolderTitle()} tabIndex={tabIndex} onClick={() => onOpenInFinder(item.path)}>
              📂
            </button>
          </>
        )}
      </div>
    </div>
  );
});
