// The catalogue-wide checks of the clean-up tab: empty files, preview failures, files without
// preview, and files gone from disk (the missing-file search over the whole catalogue). The hits of
// the first three become a search result of the grid.
import { useRef, useState } from 'react';
import type { BackendApi } from '../../platform/backendApi';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';

export type CheckKind = 'empty' | 'failures' | 'no-preview' | 'missing';

export function checkTitle(kind: Exclude<CheckKind, 'missing'>): string {
  if (kind === 'empty') return 'Leere Dateien (0 Byte)';
  if (kind === 'failures') return 'Dateien mit Vorschaufehlern';
  return 'Dateien ohne Vorschau';
}

export interface CheckResult {
  ids: number[];
  title: string;
}

export interface CatalogCheckDeps {
  api: BackendApi;
  showStatus: (text: string) => void;
  // The message dialog alone: a failed check is not repeated in the status line.
  showMessage: (text: string) => void;
  closePreferences: () => void;
  showResult: (result: CheckResult) => void;
  // The missing-file search over the whole catalogue, and whether one runs.
  searchMissing: () => Promise<void>;
  missingSearchRuns: boolean;
}

export function useCatalogChecks(deps: CatalogCheckDeps) {
  const d = useRef(deps);
  d.current = deps;
  const checking = useRef(false);
  const [checkRuns, setCheckRuns] = useState(false);
  // The errors of the last check of kind "failures"; the other kinds empty it.
  const [failureErrors, setFailureErrors] = useState<string[]>([]);

  const runCheck = async (kind: CheckKind) => {
    if (checking.current || d.current.missingSearchRuns) return;
    d.current.closePreferences();
    if (kind === 'missing') {
      setFailureErrors([]);
      await d.current.searchMissing();
      return;
    }
    checking.current = true;
    setCheckRuns(true);
    d.current.showStatus('Prüfe den gesamten geöffneten Katalog …');
    try {
      const result = await d.current.api.catalogCleanup(kind);
      const title = checkTitle(kind);
      setFailureErrors(kind === 'failures' ? result.errors.map(String) : []);
      d.current.showResult({ ids: result.assetIds, title });
      d.current.showStatus(`${title}: ${formatCount(result.assetIds.length)} Treffer im gesamten Katalog`);
    } catch (error) {
      d.current.showMessage(errorText(error));
    } finally {
      checking.current = false;
      setCheckRuns(false);
    }
  };

  return {
    runCheck,
    failureErrors,
    clearFailureErrors: () => setFailureErrors([]),
    busy: checkRuns || deps.missingSearchRuns,
  };
}
