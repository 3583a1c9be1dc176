// The undo history and the selection's gestures as the main window holds them across renders.
import { useRef, type Dispatch, type SetStateAction } from 'react';
import { selectionEntry, UndoHistory, type UndoHost } from '../../state/undo';

export {
  folderMoveEntry,
  folderRenameEntry,
  selectionEntry,
  UndoHistory,
  type FolderStepDeps,
  type UndoEntry,
  type UndoHost,
} from '../../state/undo';

// The window's history; the host is read anew on every use, so it may change between renders.
export function useUndoHistory(host: UndoHost): UndoHistory {
  const latest = useRef(host);
  latest.current = host;
  const history = useRef<UndoHistory | null>(null);
  history.current ??= new UndoHistory({
    showStatus: (text) => latest.current.showStatus(text),
    blocked: () => latest.current.blocked(),
  });
  return history.current;
}

// The one way the user's gestures change the selection: each change that alters the set is recorded.
// Automatic changes (a catalogue switch, moved or downloaded items leaving it) go past it.
export function useSelectionHistory(
  selection: Set<number>,
  setSelection: Dispatch<SetStateAction<Set<number>>>,
  setRangeAnchor: (anchor: number | null) => void,
  history: UndoHistory,
) {
  // The set as last changed here, so two changes before the next render build on each other.
  const current = useRef(selection);
  current.current = selection;
  const restore = (ids: Set<number>) => {
    current.current = ids;
    setSelection(ids);
    setRangeAnchor(null);
  };
  return (update: Set<number> | ((before: Set<number>) => Set<number>), label = 'Auswahl geändert') => {
    const before = current.current;
    const next = typeof update === 'function' ? update(before) : update;
    current.current = next;
    setSelection(next);
    const entry = selectionEntry(before, next, label, restore);
    if (entry) history.record(entry);
  };
}
