// "Vorschau aktualisieren": the previews of the chosen assets are rendered again one after another,
// with a progress record for the panel and a stop that takes effect before the next file. The window
// runs one refresh at a time; its record exists only while it runs.
import type { BackendApi } from '../../platform/backendApi';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import { createStore, type Store } from '../store';

export interface PreviewRefreshProgress {
  processed: number;
  total: number;
  failed: number;
}

export interface PreviewRefreshSteps {
  refresh: (id: number) => Promise<unknown>;
  // The file name for the first failure's text; null when the asset cannot be loaded.
  fileName: (id: number) => Promise<string | null>;
  // One preview is new: its cached thumbnail goes and the grid draws again.
  refreshed: (id: number) => void;
  progress: (p: PreviewRefreshProgress) => void;
  stopped: () => boolean;
}

export const previewRefreshRunning = 'Eine Vorschau-Aktualisierung läuft bereits.';

export function previewRefreshDetail(p: PreviewRefreshProgress): string {
  return `${formatCount(p.processed)} von ${formatCount(p.total)}${p.failed > 0 ? ` · ${formatCount(p.failed)} fehlgeschlagen` : ''}`;
}

// Resolves with the notice; rejects with the German text of a stop or of the failures.
export async function refreshPreviews(ids: readonly number[], steps: PreviewRefreshSteps): Promise<string> {
  const progress: PreviewRefreshProgress = { processed: 0, total: ids.length, failed: 0 };
  let firstError: string | null = null;
  steps.progress({ ...progress });
  for (const id of ids) {
    if (steps.stopped()) break;
    try {
      await steps.refresh(id);
      steps.refreshed(id);
    } catch (error) {
      progress.failed++;
      if (firstError === null) {
        const name = await steps.fileName(id).catch(() => null);
        firstError = `${name ?? `ID ${id}`}: ${errorText(error)}`;
      }
    }
    progress.processed++;
    steps.progress({ ...progress });
  }
  const { processed, total, failed } = progress;
  if (steps.stopped())
    throw `Vorschau-Aktualisierung gestoppt: ${formatCount(processed)} von ${formatCount(total)} bearbeitet.`;
  if (failed > 0)
    throw `${formatCount(failed)} von ${formatCount(total)} Vorschauen fehlgeschlagen. Erste Ursache: ${firstError}`;
  return total === 1 ? 'Vorschau aktualisiert' : `${formatCount(total)} Vorschauen aktualisiert`;
}

export interface PreviewRefresh {
  progress: Store<PreviewRefreshProgress | null>;
  start(ids: readonly number[]): Promise<void>;
  stop(): void;
  isRunning(): boolean;
}

// `showStatus` gets the notice or the failure; `refreshed` is told of each asset with a new preview.
export function createPreviewRefresh(
  api: BackendApi,
  showStatus: (text: string, kind?: 'error') => void,
  refreshed: (id: number) => void,
): PreviewRefresh {
  const progress = createStore<PreviewRefreshProgress | null>(null);
  let running = false;
  let stop = false;
  return {
    progress,
    async start(ids) {
      if (running) {
        showStatus(previewRefreshRunning);
        return;
      }
      if (ids.length === 0) return;
      running = true;
      stop = false;
      try {
        const notice = await refreshPreviews(ids, {
          refresh: (id) => api.refreshAssetPreview(id),
          fileName: (id) => api.assetData(id).then((a) => a?.filename ?? null),
          refreshed,
          progress: (p) => progress.update(() => p),
          stopped: () => stop,
        });
        showStatus(notice);
      } catch (error) {
        showStatus(errorText(error), 'error');
      } finally {
        running = false;
        progress.update(() => null);
      }
    },
    stop: () => void (stop = true),
    isRunning: () => running,
  };
}
