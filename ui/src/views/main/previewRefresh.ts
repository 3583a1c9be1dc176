// The window's preview refresh, read as React state.
import { useMemo, useRef, useSyncExternalStore } from 'react';
import type { BackendApi } from '../../platform/backendApi';
import { createPreviewRefresh } from '../../state/previewRefresh';

export {
  previewRefreshDetail,
  previewRefreshRunning,
  refreshPreviews,
  type PreviewRefreshProgress,
  type PreviewRefreshSteps,
} from '../../state/previewRefresh';

export function usePreviewRefresh({
  api,
  showStatus,
  refreshed,
}: {
  api: BackendApi;
  showStatus: (text: string) => void;
  refreshed: (id: number) => void;
}) {
  const status = useRef(showStatus);
  status.current = showStatus;
  const onRefreshed = useRef(refreshed);
  onRefreshed.current = refreshed;
  const model = useMemo(
    () =>
      createPreviewRefresh(
        api,
        (text) => status.current(text),
        (id) => onRefreshed.current(id),
      ),
    [api],
  );
  const progress = useSyncExternalStore(model.progress.subscribe, model.progress.get);
  return { progress, start: model.start, stop: model.stop, isRunning: model.isRunning };
}
