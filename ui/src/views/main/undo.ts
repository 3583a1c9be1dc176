// The undo history as the main window holds it across renders.
import { useRef } from 'react';
import { UndoHistory, type UndoHost } from '../../state/undo';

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
