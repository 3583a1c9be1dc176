// "Vorschau aktualisieren": the previews of the chosen assets are rendered again one after another,
// with a progress record for the panel and a stop that takes effect before the next file.
import { useCallback, useRef, useState } from 'react';
import type { BackendApi } from '../platform/backendApi';
import { errorText } from '../platform/bridge';
import { formatCount } from '../model/format';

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

// The window's one refresh at a time; its record exists only while it runs.
export function usePreviewRefresh({
  api,
  showStatus,
  refreshed,
}: {
  api: BackendApi;
  showStatus: (text: string) => void;
  refreshed: (id: number) => void;
}) {
  const [progress, setProgress] = useState<PreviewRefreshProgress | null>(null);
  const running = useRef(false);
  const stop = useRef(false);
  const onRefreshed = useRef(refreshed);
  onRefreshed.current = refreshed;
  const start = useCallback(
    async (ids: readonly number[]) => {
      if (running.current) {
        showStatus(previewRefreshRunning);
        return;
      }
      if (ids.length === 0) return;
      running.current = true;
      stop.current = false;
      try {
        const notice = await refreshPreviews(ids, {
          refresh: (id) => api.refreshAssetPreview(id),
          fileName: (id) => api.assetData(id).then((a) => a?.filename ?? null),
          refreshed: (id) => onRefreshed.current(id),
          progress: setProgress,
          stopped: () => stop.current,
        });
        showStatus(notice);
      } catch (error) {
        showStatus(errorText(error));
      } finally {
        running.current = false;
        setProgress(null);
      }
    },
    [api, showStatus],
  );
  return {
    progress,
    start,
    stop: useCallback(() => void (stop.current = true), []),
    isRunning: () => running.current,
  };
}
