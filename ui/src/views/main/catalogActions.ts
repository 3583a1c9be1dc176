// The main window's side of the catalogue file, read as React state: the actions live in the window
// model; here they are tied to the window's life, its reloads and its questions.
import { createElement, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { autoSaveMinutes, createCatalogActions, type CatalogActionDeps } from '../../state/catalogActions';
import { CatalogCompareDialog } from '../dialogs/CatalogCompareDialog';

export {
  addedCatalogName,
  addedStatus,
  autoSaveMinutes,
  autoSaveMinutesKey,
  pruneQuestion,
  saveQuestion,
  switchQuestion,
  thumbnailSummary,
} from '../../state/catalogActions';

export interface CatalogActionHookDeps extends CatalogActionDeps {
  reloadRevision: number;
  // Whether a confirmation or prompt of the window is open.
  dialogOpen: boolean;
}

export function useCatalogActions(deps: CatalogActionHookDeps) {
  const latest = useRef(deps);
  latest.current = deps;
  const [model] = useState(() => createCatalogActions(() => latest.current));
  const comparison = useSyncExternalStore(model.comparison.subscribe, model.comparison.get);
  useEffect(() => model.listen(), [model]);

  // The window looks at the safety copies by itself whenever the lists are read again and whenever a
  // question closes, unless something else is under way.
  const { reloadRevision } = deps;
  const dialogOpen = deps.dialogOpen || comparison !== null;
  const dialogOpenNow = useRef(dialogOpen);
  dialogOpenNow.current = dialogOpen;
  useEffect(() => {
    if (dialogOpen) return;
    return model.lookAtBackups(() => dialogOpenNow.current);
  }, [model, reloadRevision, dialogOpen]);

  // Automatic saving, restarted when the interval or the saved path changes.
  const minutes = autoSaveMinutes();
  const { savedPath } = deps;
  useEffect(() => model.autoSave(minutes, savedPath), [model, minutes, savedPath]);

  const element: ReactNode =
    comparison &&
    createElement(CatalogCompareDialog, {
      result: comparison,
      displayName: deps.displayName,
      onClose: model.closeComparison,
    });
  return {
    save: model.save,
    saveAs: model.saveAs,
    newCatalog: model.newCatalog,
    addCatalog: model.addCatalog,
    replaceCatalog: model.replaceCatalog,
    openBackup: model.openBackup,
    compareBackup: model.compareBackup,
    reveal: model.reveal,
    askBeforeSwitch: model.askBeforeSwitch,
    saveWithBackup: model.saveWithBackup,
    comparisonOpen: comparison !== null,
    switching: model.switching,
    element,
  };
}
