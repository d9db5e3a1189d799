import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { LaunchMode, ProjectListItem, ServerStatuses } from "../../../types/records";
import { statusDotClass } from "../items";
import { createRowMarks, type RowMarks } from "../rowMarks";
import type { SearchResult } from "../search";
import { ProjectRow } from "./ProjectRow";

export interface ProjectRowsProps {
  // every row of the list, shown or not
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

// Rows drawn in the first frame of a long list: more than the window holds, few enough that they
// appear at once. The rest follow in the next frame; after that every row is always drawn.
const FIRST_FRAME_ROWS = 50;

// Rows follow the results in document order. A row that the search leaves out stays mounted,
// hidden, after the shown ones, so erasing a letter shows rows again instead of building them
// anew. The selection and the launching mark reach only the rows concerned, so moving the
// selection redraws two rows and not the whole list.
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
  const register = useCallback(
    (id: string, element: HTMLDivElement | null) => {
      if (element) elements.set(id, element);
      else elements.delete(id);
    },
    [elements],
  );

  // Building a thousand rows in a script engine that has just started takes about a second, so the
  // first long list shows its top rows first and builds the rest once they are on screen.
  const [allDrawn, setAllDrawn] = useState(false);
  const long = items.length > FIRST_FRAME_ROWS;
  useEffect(() => {
    if (allDrawn || !long) return;
    const frame = requestAnimationFrame(() => setTimeout(() => setAllDrawn(true)));
    return () => cancelAnimationFrame(frame);
  }, [allDrawn, long]);

  // Hiding is set on the elements directly: a row's React subtree does not change with it.
  const shown = useMemo(() => new Set(results.map((r) => r.item.id)), [results]);
  useLayoutEffect(() => {
    for (const [id, element] of elements) {
      const hide = !shown.has(id);
      if (element.hidden !== hide) element.hidden = hide;
    }
  }, [elements, shown, allDrawn]);

  const selectedId = results[selectedIndex]?.item.id ?? null;
  useLayoutEffect(() => marks.set(selectedId, launchingId), [marks, selectedId, launchingId]);

  const latest = useRef(selectedId);
  latest.current = selectedId;
  useEffect(() => {
    if (latest.current !== null) elements.get(latest.current)?.scrollIntoView({ block: "nearest" });
  }, [elements, selectedIndex]);

  return (
    <div className="results-rows" hidden={hidden}>
      <RowList
        items={items}
        results={results}
        allDrawn={allDrawn}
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
  results: readonly SearchResult[];
  allDrawn: boolean;
  marks: RowMarks;
  serverStatuses: ServerStatuses;
  register: (id: string, element: HTMLDivElement | null) => void;
  onSelect: (id: string) => void;
  onLaunch: (item: ProjectListItem, mode: LaunchMode) => void;
  onOpenInFinder: (path: string) => void;
}

// Its props do not change with the selection, so an arrow key never walks the rows.
const RowList = memo(function RowList({ items, results, allDrawn, marks, serverStatuses, register, ...handlers }: RowListProps) {
  const order = useMemo(() => {
    const shown = results.map((r) => r.item);
    const ids = new Set(shown.map((item) => item.id));
    return [...shown, ...items.filter((item) => !ids.has(item.id))];
  }, [items, results]);
  return (allDrawn ? order : order.slice(0, FIRST_FRAME_ROWS)).map((item) => (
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
