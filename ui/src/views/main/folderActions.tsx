// The folder operations of the source pane's menu, read as React state, with the dialogs of the
// excluded subfolders and of the relocated-files plan.
import { useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { FolderEntry } from '../../platform/commands';
import { createFolderActions, type FolderActionDeps } from '../../state/folderActions';
import { ExcludedFoldersDialog } from '../dialogs/ExcludedFoldersDialog';
import { RelinkPlanDialog } from '../dialogs/RelinkPlanDialog';

export function useFolderActions(deps: FolderActionDeps) {
  const latest = useRef(deps);
  latest.current = deps;
  const [model] = useState(() => createFolderActions(() => latest.current));
  const { excluded, plan, applying, relinkText, missingSearch } = useSyncExternalStore(
    model.state.subscribe,
    model.state.get,
  );

  const element: ReactNode = (
    <>
      {excluded && (
        <ExcludedFoldersDialog
          folderName={excluded.folder.name}
          entries={excluded.entries}
          onClose={model.closeExcluded}
          onRestore={(paths) => void model.restoreExcluded(excluded.folder, paths)}
        />
      )}
      {plan && (
        <RelinkPlanDialog
          plan={plan}
          busy={applying}
          onClose={model.closePlan}
          onApply={() => void model.applyPlan()}
          onNotice={deps.showStatus}
        />
      )}
    </>
  );

  return {
    rename: (f: FolderEntry, name: string) => void model.rename(f, name),
    move: (f: FolderEntry, target: FolderEntry) => void model.move(f, target),
    createSubfolder: (f: FolderEntry) => void model.createSubfolder(f),
    remove: (f: FolderEntry) => void model.remove(f),
    toggleWatch: (f: FolderEntry) => void model.toggleWatch(f),
    showExcluded: (f: FolderEntry) => void model.showExcluded(f),
    reassign: (f: FolderEntry) => void model.reassign(f),
    searchRelocated: (f: FolderEntry) => void model.searchRelocated(f),
    searchMissing: () => void model.searchMissing(),
    searchMissingInCatalog: () => model.searchMissing(true),
    reveal: (f: FolderEntry) => void model.reveal(f),
    cancelRelink: model.cancelRelink,
    cancelMissing: model.cancelMissing,
    relinkText,
    missingSearch,
    open: excluded !== null || plan !== null,
    element,
  };
}
