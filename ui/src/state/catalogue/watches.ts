// The watched folders as the source pane marks them, and the latest failure of watching, shown as a
// warning in the toolbar.
import type { BackendApi } from '../../platform/backendApi';
import type { Platform } from '../../platform/platform';
import { errorText } from '../../model/errors';
import type { FolderWatch } from '../../model/folderOps';
import { unlessMissing } from './catalog';
import { createStore, type Store } from '../store';

export interface WatchState {
  watches: FolderWatch[];
  error: string | null;
}

type Update<T> = T | ((current: T) => T);

export interface Watches {
  state: Store<WatchState>;
  setWatches(update: Update<FolderWatch[]>): void;
  setError(error: string | null): void;
  // The watches as the current subfolder choice sees them; answers the function that drops the answer.
  readScope(includeSubfolders: boolean): () => void;
  // Follows the back end's watch events; answers the function that stops.
  listen(platform: Platform): () => void;
}

export function createWatches(api: BackendApi): Watches {
  const state = createStore<WatchState>({ watches: [], error: null });
  const setWatches = (update: Update<FolderWatch[]>) =>
    state.update((s) => {
      const watches = typeof update === 'function' ? update(s.watches) : update;
      return watches === s.watches ? s : { ...s, watches };
    });
  const setError = (error: string | null) => state.update((s) => (s.error === error ? s : { ...s, error }));
  return {
    state,
    setWatches,
    setError,
    readScope(includeSubfolders) {
      let current = true;
      unlessMissing('manual_folder_watch_scope', api.setManualFolderWatchScope(includeSubfolders)).then(
        (list) => current && Array.isArray(list) && setWatches(list as unknown as FolderWatch[]),
        (error) => current && setError(errorText(error)),
      );
      return () => {
        current = false;
      };
    },
    listen(platform) {
      const off = platform.listen('folder-watch-state-changed', () => {
        api.manualFolderWatches().then(
          (list) => Array.isArray(list) && setWatches(list as unknown as FolderWatch[]),
          (error) => setError(errorText(error)),
        );
      });
      const offError = platform.listen('folder-watch-error', (payload) => {
        const text = (payload as { message?: unknown } | null)?.message;
        if (typeof text === 'string') setError(text);
      });
      return () => {
        void off.then((f) => f());
        void offError.then((f) => f());
      };
    },
  };
}
