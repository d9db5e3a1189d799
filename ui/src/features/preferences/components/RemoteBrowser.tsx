import { useEffect, useState } from "react";
import { EmptyState } from "../../../components/EmptyState";
import { Spinner } from "../../../components/Spinner";
import { browseRemoteDirectory, browseRemoteDirectoryDirect } from "../../../lib/commands";
import { errorText } from "../../../lib/errorText";
import type { DirectoryEntry } from "../../../types/records";

export interface ConnectionParams {
  host: string;
  port: number;
  username: string;
  keyPath: string;
}

export interface RemoteBrowserProps {
  connectionParams?: ConnectionParams;
  serverId?: string;
  initialPath: string;
  onSelect: (path: string) => void;
  onCancel: () => void;
}

// ".. Up": cut the last "/name" (and one "/" after it); nothing left is the root. A path with
// no "/" before its last name stays as it is.
export function parentPath(path: string): string {
  const match = /\/[^/]+\/?$/.exec(path);
  if (!match) return path;
  return path.slice(0, match.index) || "/";
}

// "Go": the typed path trimmed, the root when nothing is typed.
export function typedPath(input: string): string {
  return input.trim() || "/";
}

// The list lays out its rows a page at a time, the next page once it is scrolled near its end:
// WebKit takes the better part of a minute over 50,000 rows at once, and the window answers
// nothing meanwhile.
export const ROWS_PER_PAGE = 200;

// A list scrolled to within two of its heights of its end shows another page.
function nearEnd(list: HTMLElement): boolean {
  return list.scrollHeight - list.scrollTop - list.clientHeight <= 2 * list.clientHeight;
}

function listFolder(params: ConnectionParams | undefined, serverId: string | undefined, path: string) {
  if (params) return browseRemoteDirectoryDirect(params.host, params.port, params.username, params.keyPath, path);
  if (serverId) return browseRemoteDirectory(serverId, path);
  return Promise.reject(new Error("No server ID or connection params provided"));
}

export function RemoteBrowser({ connectionParams, serverId, initialPath, onSelect, onCancel }: RemoteBrowserProps) {
  const [currentPath, setCurrentPath] = useState(initialPath);
  const [pathInput, setPathInput] = useState(initialPath);
  const [folders, setFolders] = useState<DirectoryEntry[]>([]);
  const [shownRows, setShownRows] = useState(ROWS_PER_PAGE);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  // Listings are never cancelled: each reply, early or late, replaces what is shown.
  useEffect(() => {
    setPathInput(currentPath);
    setLoading(true);
    setError(null);
    listFolder(connectionParams, serverId, currentPath).then(
      (entries) => {
        setFolders(entries.filter((e) => e.is_dir));
        setShownRows(ROWS_PER_PAGE);
        setError(null);
        setLoading(false);
      },
      (e) => {
        setFolders([]);
        setError(errorText(e));
        setLoading(false);
      },
    );
    // the connection values stay fixed while the browser is open
  }, [currentPath]);

  const go = () => setCurrentPath(typedPath(pathInput));

  let list;
  if (loading) {
    list = (
      <EmptyState>
        <Spinner />
        <span>Loading...</span>
      </EmptyState>
    );
  } else if (error !== null) {
    list = (
      <EmptyState>
        <span className="empty-icon">!</span>
        <span>{error}</span>
      </EmptyState>
    );
  } else if (folders.length === 0) {
    list = (
      <EmptyState>
        <span>No subdirectories — you can still select this folder</span>
      </EmptyState>
    );
  } else {
    list = folders.slice(0, shownRows).map((entry) => (
      <div key={entry.path} className="remote-browser-item">
        <span className="remote-browser-name" title={`Browse into ${entry.path}`} onClick={() => setCurrentPath(entry.path)}>
          {entry.name}/
        </span>
        <button className="remote-browser-select-btn" title={`Select ${entry.path}`} onClick={() => onSelect(entry.path)}>
          +
        </button>
      </div>
    ));
  }

  return (
    <div className="remote-browser">
      <div className="remote-browser-header">
        <h4>Select Remote Directory</h4>
      </div>
      <div className="remote-browser-path-input">
        <input
          className="wizard-input"
          placeholder="/path/to/directory"
          spellCheck={false}
          value={pathInput}
          onChange={(e) => setPathInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") go();
          }}
        />
        <button className="remote-browser-btn" title="Go to path" disabled={loading} onClick={go}>
          Go
        </button>
      </div>
      <div className="remote-browser-nav">
        <button
          className="remote-browser-btn"
          disabled={loading || currentPath === "/"}
          onClick={() => setCurrentPath(parentPath(currentPath))}
        >
          .. Up
        </button>
        <button className="remote-browser-btn primary" onClick={() => onSelect(currentPath)}>
          Select: {currentPath}
        </button>
      </div>
      <div
        className="remote-browser-list"
        onScroll={(e) => {
          if (shownRows < folders.length && nearEnd(e.currentTarget)) setShownRows(shownRows + ROWS_PER_PAGE);
        }}
      >
        {list}
      </div>
      <div className="remote-browser-actions">
        <button className="remote-browser-btn" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}
