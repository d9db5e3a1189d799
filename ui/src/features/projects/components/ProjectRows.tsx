import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { LaunchMode, ProjectListItem, ServerStatuses } from "../../../types/records";
import { statusDotClass } from "../items";
import { createRowMarks, type RowMarks } from "../rowMarks";
import type { SearchResult } from "../search";
import { ProjectRow } from "./ProjectRow";

export interface ProjectRowsProps {
  // every row that can be shown, each drawn once
  items: readonly ProjectListItem[];
  // the rows shown, in display order
  results: readonly SearchResult[];
  selectedIndex: number;
  launchingId: string | null;
  serverStatuses: ServerStatuses;
  // the rows area shows something else (the spinner or the empty state)
  hidden: boolean;
  onSelect: (id: string) => void;
  onLaunch: (item: ProjectListItem, mode: LaunchMode) => void;
  onOpenInFinder: (path: string) => void;
}

// A search only shows, hides and orders rows that stay in the document: no text or element
// changes per keystroke. The document keeps the order of `items`; the list's CSS order is the
// result order, and aria-posinset tells a screen reader each row's place in it.
export function ProjectRows({
  items,
  results,
  selectedIndex,
  launchingId,
  serverStatuses,
  hidden,
  onSelect,
  onLaunch,
  onOpenInFinder,
}: ProjectRowsProps) {
  const [marks] = useState(createRowMarks);
  const elements = useRef(new Map<string, HTMLDivElement>()).current;
  const shown = useRef(new WeakMap<HTMLDivElement, number>()).current;
  const register = useCallback(
    (id: string, element: HTMLDivElement | null) => {
      if (element) elements.set(id, element);
      else elements.delete(id);
    },
    [elements],
  );

  useLayoutEffect(() => showResults(elements, shown, results), [elements, shown, results]);

  const selectedId = results[selectedIndex]?.item.id ?? null;
  useLayoutEffect(() => marks.set(selectedId, launchingId), [marks, selectedId, launchingId]);

  const latest = useRef(selectedId);
  latest.current = selectedId;
  useEffect(() => {
    if (latest.current !== null) elements.get(latest.current)?.scrollIntoView({ block: "nearest" });
  }, [elements, selectedIndex]);

  return (
    <div className="results-rows" role="list" hidden={hidden}>
      <RowList
        items={items}
        marks={marks}
        serverStatuses={serverStatuses}
        register={register}
        onSelect={onSelect}
        onLaunch={onLaunch}
        onOpenInFinder={onOpenInFinder}
      />
    </div>
  );
}

interface RowListProps {
  items: readonly ProjectListItem[];
  marks: RowMarks;
  serverStatuses: ServerStatuses;
  register: (id: string, element: HTMLDivElement | null) => void;
  onSelect: (id: string) => void;
  onLaunch: (item: ProjectListItem, mode: LaunchMode) => void;
  onOpenInFinder: (path: string) => void;
}

// Its props do not change with the query or the selection, so a keystroke never walks the rows.
const RowList = memo(function RowList({ items, marks, serverStatuses, register, ...handlers }: RowListProps) {
  return items.map((item) => (
    <ProjectRow
      key={item.id}
      item={item}
      marks={marks}
      dotClass={item.serverId ? statusDotClass([serverStatuses[item.serverId]]) : undefined}
      register={register}
      {...handlers}
    />
  ));
});

// Touches only the rows whose place changed since the last call.
export function showResults(
  elements: ReadonlyMap<string, HTMLElement>,
  shown: WeakMap<HTMLElement, number>,
  results: readonly SearchResult[],
): void {
  const place = new Map<string, number>();
  results.forEach((result, i) => place.set(result.item.id, i));
  for (const [id, element] of elements) {
    const at = place.get(id) ?? -1;
    if (shown.get(element) === at) continue;
    shown.set(element, at);
    element.hidden = at < 0;
    if (at >= 0) {
      element.style.order = String(at);
      element.setAttribute("aria-posinset", String(at + 1));
    }
  }
}
