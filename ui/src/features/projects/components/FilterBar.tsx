import type { Filter } from "../items";

export interface FilterBarProps {
  filter: Filter;
  allCount: number;
  localCount: number;
  remoteCount: number;
  dotClass: string;
  onFilter: (filter: Filter) => void;
}

export function FilterBar({ filter, allCount, localCount, remoteCount, dotClass, onFilter }: FilterBarProps) {
  const button = (value: Filter, label: React.ReactNode) => (
    <button className={"filter-btn" + (filter === value ? " active" : "")} onClick={() => onFilter(value)}>
      {label}
    </button>
  );
  return (
    <div className="filter-bar">
      {button("all", `All (${allCount})`)}
      {button("local", `Local (${localCount})`)}
      {button(
        "remote",
        <>
          <span className={`cache-dot ${dotClass}`} />
          {`Remote (${remoteCount})`}
        </>,
      )}
    </div>
  );
}
