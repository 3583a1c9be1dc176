// The catalogue-wide checks of the clean-up tab: empty files, preview failures, files without
// preview, and files gone from disk (the missing-file search over the whole catalogue). The hits of
// the first three become a search result of the grid.
import type { BackendApi } from '../../platform/backendApi';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import { createStore, type Store } from '../store';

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
  showStatus: (text: string, kind?: 'error') => void;
  // The message dialog alone: a failed check is not repeated in the status line.
  showMessage: (text: string) => void;
  closePreferences: () => void;
  showResult: (result: CheckResult) => void;
  // The missing-file search over the whole catalogue, and whether one runs.
  searchMissing: () => Promise<void>;
  missingSearchRuns: boolean;
}

export interface CheckState {
  running: boolean;
  // The errors of the last check of kind "failures"; the other kinds empty it.
  failureErrors: string[];
}

export interface CatalogChecks {
  state: Store<CheckState>;
  // One check at a time, and none while the missing-file search runs.
  runCheck(kind: CheckKind): Promise<void>;
  clearFailureErrors(): void;
}

// `deps` is read at each use, so the window's latest callbacks serve every check.
export function createCatalogChecks(deps: () => CatalogCheckDeps): CatalogChecks {
  const state = createStore<CheckState>({ running: false, failureErrors: [] });
  const set = (change: Partial<CheckState>) => state.update((s) => ({ ...s, ...change }));
  let checking = false;
  return {
    state,
    async runCheck(kind) {
      const d = deps();
      if (checking || d.missingSearchRuns) return;
      d.closePreferences();
      if (kind === 'missing') {
        set({ failureErrors: [] });
        await d.searchMissing();
        return;
      }
      checking = true;
      set({ running: true });
      d.showStatus('Prüfe den gesamten geöffneten Katalog …');
      try {
        const result = await d.api.catalogCleanup(kind);
        const title = checkTitle(kind);
        set({ failureErrors: kind === 'failures' ? result.errors.map(String) : [] });
        deps().showResult({ ids: result.assetIds, title });
        deps().showStatus(`${title}: ${formatCount(result.assetIds.length)} Treffer im gesamten Katalog`);
      } catch (error) {
        deps().showMessage(errorText(error));
      } finally {
        checking = false;
        set({ running: false });
      }
    },
    clearFailureErrors: () => set({ failureErrors: [] }),
  };
}
