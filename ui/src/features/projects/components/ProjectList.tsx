import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { EmptyState } from "../../../components/EmptyState";
import { Spinner } from "../../../components/Spinner";
import { launchClaude, launchClaudeRemote, openInFinder } from "../../../lib/commands";
import { errorText } from "../../../lib/errorText";
import type { LaunchMode, Project, ProjectListItem, RemoteProject, ServerStatuses } from "../../../types/records";
import { type Filter, filterItems, listItems, statusDotClass } from "../items";
import { createSearchIndex, searchItems } from "../search";
import { FilterBar } from "./FilterBar";
import { ProjectRows } from "./ProjectRows";
import { preferencesShortcut } from "../../../lib/platform";

// How long a launched row keeps its green mark after the launch call settles.
export const LAUNCH_MARK_MS = 1000;

const NO_REMOTE: RemoteProject[] = [];
const NO_STATUSES: ServerStatuses = {};

export interface ProjectListProps {
  projects: Project[];
  remoteProjects?: RemoteProject[];
  serverStatuses?: ServerStatuses;
  loading: boolean;
  onOpenPreferences: () => void;
  onRefresh: () => void;
  // false while an overlay covers the list: then only the overlay answers keys
  keysActive?: boolean;
}

export function ProjectList({
  projects,
  remoteProjects = NO_REMOTE,
  serverStatuses = NO_STATUSES,
  loading,
  onOpenPreferences,
  onRefresh,
  keysActive = true,
}: ProjectListProps) {
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [launchingId, setLaunchingId] = useState<string | null>(null);
  const [launchError, setLaunchError] = useState<string | null>(null);

  // The filter bar disappears with the last remote project, and the filter with it.
  if (remoteProjects.length === 0 && filter !== "all") setFilter("all");

  const items = useMemo(() => listItems(projects, remoteProjects), [projects, remoteProjects]);
  const filteredItems = useMemo(() => filterItems(items, filter), [items, filter]);
  const index = useMemo(() => createSearchIndex(filteredItems), [filteredItems]);
  const searchResults = useMemo(() => searchItems(index, filteredItems, query), [index, filteredItems, query]);

  // The selection belongs to one list of results: every recompute starts again at the first row.
  const [selection, setSelection] = useState({ results: searchResults, index: 0 });
  const selectedIndex = selection.results === searchResults ? selection.index : 0;

  const inputRef = useRef<HTMLInputElement>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const latestResults = useRef(searchResults);
  latestResults.current = searchResults;

  useEffect(() => {
    inputRef.current?.focus();
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  // An overlay takes the keys from the search box, and its closing hands them back, so typing
  // always searches and Enter never reaches a list hidden behind a dialog.
  const keysWereActive = useRef(keysActive);
  useEffect(() => {
    const input = inputRef.current;
    if (!keysActive) {
      if (input && document.activeElement === input) input.blur();
    } else if (!keysWereActive.current) {
      input?.focus({ preventScroll: true });
    }
    keysWereActive.current = keysActive;
  }, [keysActive]);

  // A click on a row, a row's button or a bar button gives the keys back to the search box; the
  // search bar itself (the box and its clear button) keeps the focus where the user put it.
  const refocusSearch = (event: React.MouseEvent<HTMLElement>) => {
    if ((event.target as Element).closest(".search-bar")) return;
    inputRef.current?.focus({ preventScroll: true });
  };

  const select = useCallback((index: number) => {
    setSelection({ results: latestResults.current, index });
  }, []);

  const selectId = useCallback(
    (id: string) => select(latestResults.current.findIndex((r) => r.item.id === id)),
    [select],
  );

  const launchProject = useCallback(async (item: ProjectListItem, mode: LaunchMode) => {
    setLaunchingId(item.id);
    setLaunchError(null);
    try {
      if (item.isRemote) await launchClaudeRemote(item.serverId ?? "", item.path, mode);
      else await launchClaude(item.path, mode);
    } catch (error) {
      setLaunchError(errorText(error));
    }
    // Clears whichever row holds the mark by then, so an earlier launch can end a later one's.
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setLaunchingId(null);
    }, LAUNCH_MARK_MS);
    timers.current.add(timer);
  }, []);

  const showInFinder = useCallback((path: string) => {
    openInFinder(path).catch((error) => setLaunchError(errorText(error)));
  }, []);

  const onSearchKey = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (!keysActive || event.nativeEvent.isComposing) return;
    const count = searchResults.length;
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        if (count > 0) select(Math.min(selectedIndex + 1, count - 1));
        break;
      case "ArrowUp":
        event.preventDefault();
        if (count > 0) select(Math.max(selectedIndex - 1, 0));
        break;
      case "Enter":
        event.preventDefault();
        if (count > 0) void launchProject(searchResults[selectedIndex].item, "start");
        break;
    }
  };

  const count = searchResults.length;

  return (
    <div className="project-list-container" inert={!keysActive} onClick={refocusSearch}>
      <div className="header">
        <div className="header-title">
          <span className="header-icon">⬡</span>
          <span>
            Mirelight <span className="header-badge">Larkspin</span>
          </span>
        </div>
        <div className="header-actions">
          <button className="icon-btn" title="Refresh projects" onClick={() => onRefresh()}>
            ↻
          </button>
          <button className="icon-btn" title={`Preferences (${preferencesShortcut()})`} onClick={() => onOpenPreferences()}>
            ⚙
          </button>
        </div>
      </div>

      <div className="search-bar">
        <span className="search-icon">🔍</span>
        <input
          ref={inputRef}
          className="search-input"
          type="text"
          placeholder="Search projects..."
          spellCheck={false}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onSearchKey}
        />
        {query !== "" && (
          <button className="search-clear" title="Clear search" onClick={() => setQuery("")}>
            ✕
          </button>
        )}
      </div>

      {remoteProjects.length > 0 && (
        <FilterBar
          filter={filter}
          allCount={items.length}
          localCount={projects.length}
          remoteCount={remoteProjects.length}
          dotClass={statusDotClass(Object.values(serverStatuses))}
          onFilter={setFilter}
        />
      )}

      {launchError !== null && (
        <div className="launch-error" role="alert">
          <span className="launch-error-text">{launchError}</span>
          <button className="search-clear" aria-label="Dismiss" onClick={() => setLaunchError(null)}>
            ✕
          </button>
        </div>
      )}

      <div className="results">
        {loading ? (
          <EmptyState>
            <Spinner />
            <span>Discovering projects...</span>
          </EmptyState>
        ) : (
          count === 0 && (
            <EmptyState>
              <span className="empty-icon">📂</span>
              <span>No projects found</span>
              <button className="link-btn" onClick={() => onOpenPreferences()}>
                Add scan directories
              </button>
            </EmptyState>
          )
        )}
        <ProjectRows
          items={filteredItems}
          results={searchResults}
          selectedIndex={selectedIndex}
          launchingId={launchingId}
          serverStatuses={serverStatuses}
          hidden={loading || count === 0}
          onSelect={selectId}
          onLaunch={launchProject}
          onOpenInFinder={showInFinder}
        />
      </div>

      <div className="footer">
        <span className="footer-stats">
          {count} project{count === 1 ? "" : "s"}
        </span>
        <span className="footer-shortcuts">
          <span>
            <kbd>↑↓</kbd> Navigate
          </span>
          <span>
            <kbd>↵</kbd> Launch
          </span>
        </span>
      </div>
    </div>
  );
}
