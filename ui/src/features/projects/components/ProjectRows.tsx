import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { LaunchMode, ProjectListItem, ServerStatuses } from "../../../types/records";
import { statusDotClass } from "../items";
import { createRowMarks, type RowMarks } from "../rowMarks";
import type { SearchResult } from "../search";
import { ProjectRow } from "./ProjectRow";

export interface ProjectRowsProps {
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

// Rows follow the results in document order. The selection and the launching mark reach only the
// rows concerned, so moving the selection redraws two rows and not the whole list.
export function ProjectRows({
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
        results={results}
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
  results: readonly SearchResult[];
  marks: RowMarks;
  serverStatuses: ServerStatuses;
  register: (id: string, element: HTMLDivElement | null) => void;
  onSelect: (id: string) => void;
  onLaunch: (item: ProjectListItem, mode: LaunchMode) => void;
  onOpenInFinder: (path: string) => void;
}

// Its props do not change with the selection, so an arrow key never walks the rows.
const RowList = memo(function RowList({ results, marks, serverStatuses, register, ...handlers }: RowListProps) {
  return results.map(({ item }) => (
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
