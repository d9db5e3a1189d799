import Fuse from "fuse.js";
import type { ProjectListItem } from "../../types/records";

export interface SearchResult {
  item: ProjectListItem;
  score?: number;
}

export interface SearchIndex {
  fuse: Fuse<ProjectListItem>;
  // Results by query for this index. A search is a pure function of index and query, so
  // erasing a letter shows the list it had before without searching 2,000 rows again.
  recent: Map<string, SearchResult[]>;
}

const RECENT_QUERIES = 64;

// Library defaults apart from these; a tags list is matched element by element.
export function createSearchIndex(items: readonly ProjectListItem[]): SearchIndex {
  return {
    fuse: new Fuse(items, { keys: ["name", "path", "tags"], threshold: 0.4, includeScore: true }),
    recent: new Map(),
  };
}

// The query is searched as typed, spaces included; only a blank one shows every row.
// Always a new list, so that each recompute resets the selection.
export function searchItems(index: SearchIndex, items: readonly ProjectListItem[], query: string): SearchResult[] {
  if (query.trim() === "") return items.map((item) => ({ item }));
  let results = index.recent.get(query);
  if (!results) {
    results = index.fuse.search(query).map(({ item, score }) => ({ item, score }));
    if (index.recent.size >= RECENT_QUERIES) index.recent.delete(index.recent.keys().next().value!);
    index.recent.set(query, results);
  }
  return [...results];
}
