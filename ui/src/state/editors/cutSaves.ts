// The cut editor's marker saves and undo history.
import type { CutMarker, TimelineView } from '../../model/cut';

export const markerSaveDelayMs = 250;

// Each save writes the whole list, so a newer list can replace one still waiting: one save runs, at
// most one waits, and a slow disk never piles up a chain.
export function createMarkerSaver(
  save: (markers: CutMarker[]) => Promise<unknown>,
  onError: (e: unknown) => void,
) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending: CutMarker[] | null = null;
  let waiting: CutMarker[] | null = null;
  let running: Promise<void> | null = null;
  const run = () => {
    running ??= (async () => {
      while (waiting) {
        const list = waiting;
        waiting = null;
        try {
          await save(list);
        } catch (error) {
          onError(error);
        }
      }
      running = null;
    })();
  };
  const flush = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (!pending) return;
    waiting = pending;
    pending = null;
    run();
  };
  return {
    schedule(markers: readonly CutMarker[]) {
      if (timer !== null) clearTimeout(timer);
      pending = markers.map((m) => ({ ...m }));
      timer = setTimeout(flush, markerSaveDelayMs);
    },
    // Writes a list still waiting for its timer at once.
    flush,
    // Settles once every save asked for so far has reached the back end.
    idle: (): Promise<void> => running ?? Promise.resolve(),
  };
}

export interface CutEditorSnapshot {
  markers: CutMarker[];
  selectedRegionId: string;
  selectedRegionIds: string[];
  selectedMarkerId: string | null;
  position: number;
  selectionOnly: boolean;
  view: TimelineView;
  reencode?: boolean;
}

export interface CutRecord {
  label: string;
  before: CutEditorSnapshot;
  after: CutEditorSnapshot;
}

// The newest this many steps are kept each way.
export const cutHistoryLimit = 200;

export function createCutHistory() {
  const undo: CutRecord[] = [];
  const redo: CutRecord[] = [];
  const push = (stack: CutRecord[], r: CutRecord) => {
    stack.push(r);
    if (stack.length > cutHistoryLimit) stack.shift();
  };
  return {
    // False when nothing changed, so nothing is recorded.
    record(r: CutRecord): boolean {
      if (JSON.stringify(r.before) === JSON.stringify(r.after)) return false;
      push(undo, r);
      redo.length = 0;
      return true;
    },
    undo(): CutRecord | null {
      const r = undo.pop();
      if (r) push(redo, r);
      return r ?? null;
    },
    redo(): CutRecord | null {
      const r = redo.pop();
      if (r) push(undo, r);
      return r ?? null;
    },
  };
}
