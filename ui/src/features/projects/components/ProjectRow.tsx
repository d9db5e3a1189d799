import { memo } from "react";
import { shortenHomePath } from "../../../lib/shortenHomePath";
import type { LaunchMode, ProjectListItem } from "../../../types/records";
import { projectIcon } from "../projectIcon";

export interface ProjectRowProps {
  item: ProjectListItem;
  selected: boolean;
  launching: boolean;
  // the status dot of a remote row's server
  dotClass?: string;
  onSelect: (id: string) => void;
  onLaunch: (item: ProjectListItem, mode: LaunchMode) => void;
  onOpenInFinder: (path: string) => void;
}

// Memoised: a keystroke reorders rows, and only the rows whose own props change redraw.
export const ProjectRow = memo(function ProjectRow({
  item,
  selected,
  launching,
  dotClass,
  onSelect,
  onLaunch,
  onOpenInFinder,
}: ProjectRowProps) {
  const ownTags = item.tags.filter((tag) => tag !== "remote");
  const className = "project-row" + (selected ? " selected" : "") + (launching ? " launching" : "");
  // Clicks on the buttons reach the row too, so a button also selects its row.
  return (
    <div
      className={className}
      onClick={() => onSelect(item.id)}
      onDoubleClick={() => onLaunch(item, "start")}
      onMouseEnter={() => onSelect(item.id)}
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
        <button className="launch-btn primary" title="Start new session" onClick={() => onLaunch(item, "start")}>
          ▶
        </button>
        <button className="launch-btn" title="Resume last session" onClick={() => onLaunch(item, "resume")}>
          ↩
        </button>
        {!item.isRemote && (
          <>
            <button className="launch-btn" title="Resume with Chrome" onClick={() => onLaunch(item, "resume_chrome")}>
              🌐
            </button>
            <button className="launch-btn" title="Open in Finder" onClick={() => onOpenInFinder(item.path)}>
              📂
            </button>
          </>
        )}
      </div>
    </div>
  );
});
