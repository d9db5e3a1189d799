// Which row is selected and which one is launching, kept outside React's props so that moving the
// selection redraws the two rows concerned and not the whole list.
export const SELECTED = 1;
export const LAUNCHING = 2;

export interface RowMarks {
  // SELECTED and LAUNCHING bits of one row
  of(id: string): number;
  subscribe(id: string, onChange: () => void): () => void;
  set(selectedId: string | null, launchingId: string | null): void;
}

export function createRowMarks(): RowMarks {
  let selected: string | null = null;
  let launching: string | null = null;
  const listeners = new Map<string, Set<() => void>>();
  return {
    of: (id) => (id === selected ? SELECTED : 0) | (id === launching ? LAUNCHING : 0),
    subscribe(id, onChange) {
      let set = listeners.get(id);
      if (!set) listeners.set(id, (set = new Set()));
      set.add(onChange);
      return () => {
        set.delete(onChange);
        if (set.size === 0) listeners.delete(id);
      };
    },
    set(nextSelected, nextLaunching) {
      const touched = new Set([selected, nextSelected, launching, nextLaunching]);
      selected = nextSelected;
      launching = nextLaunching;
      for (const id of touched) if (id !== null) listeners.get(id)?.forEach((notify) => notify());
    },
  };
}
