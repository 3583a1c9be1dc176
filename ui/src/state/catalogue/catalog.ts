// The open catalogue as the window shows it: its name and file, its totals, the preview failures, the
// folder tree and the saved places, and the time and place trees while they are shown. Loading reads
// all of it again and raises the reload revision, on which every list of the window is read anew.
import type { BackendApi } from '../../platform/backendApi';
import type {
  CatalogStats,
  FolderEntry,
  LocationBucket,
  ManualLocation,
  TimeBucket,
} from '../../platform/commands';
import { errorText, isCommandNotFound } from '../../model/errors';
import { allScope } from '../../model/scope';
import { createStore, type Store } from '../store';

export const zeroStats: CatalogStats = {
  asset_count: 0,
  collection_count: 0,
  total_bytes: 0,
  total_duration_seconds: 0,
};
export const timeBucketDelayMs = 200;
export const timeTreeFailure = (error: unknown) =>
  `Zeitbaum konnte nicht geladen werden: ${errorText(error)}`;

// A command of a feature that is not built yet answers "not found": that step is skipped.
export async function unlessMissing<T>(command: string, p: Promise<T>): Promise<T | undefined> {
  try {
    return await p;
  } catch (error) {
    if (isCommandNotFound(error, command)) return undefined;
    throw error;
  }
}

export function catalogDisplayName(name: string | undefined, savedPath: string | null | undefined): string {
  const file = (savedPath ?? '').split('/').pop() ?? '';
  const stem = file.replace(/\.sqlite3?$/i, '').trim();
  return stem || name || 'Hauptkatalog';
}

export interface CatalogState {
  displayName: string;
  savedPath: string | null;
  stats: CatalogStats;
  previewFailureCount: number;
  folders: FolderEntry[];
  savedPlaces: ManualLocation[];
  timeBuckets: TimeBucket[];
  locationBuckets: LocationBucket[];
  // Counts up with every load: the lists of the window are read again on it.
  reloadRevision: number;
}

type Update<T> = T | ((current: T) => T);

export interface Catalog {
  state: Store<CatalogState>;
  load(): Promise<void>;
  bumpRevision(): void;
  setFolders(update: Update<FolderEntry[]>): void;
  setTimeBuckets(buckets: TimeBucket[]): void;
  setLocationBuckets(buckets: LocationBucket[]): void;
  // The folder's missing mark follows what the disk says now.
  checkFolder(path: string): void;
  // The time tree after `delayMs`, the place tree at once; an answer after the stop is dropped.
  readTimeBuckets(delayMs: number): () => void;
  readLocationBuckets(): () => void;
  clearPreviewFailures(): void;
  // The saved places and the place tree read again together; a failure is passed on.
  refreshSavedPlaces(): Promise<void>;
}

export function createCatalog(
  api: BackendApi,
  showStatus: (text: string, kind?: 'error') => void,
  showFailure: (text: string) => void,
): Catalog {
  const state = createStore<CatalogState>({
    displayName: 'Hauptkatalog',
    savedPath: null,
    stats: zeroStats,
    previewFailureCount: 0,
    folders: [],
    savedPlaces: [],
    timeBuckets: [],
    locationBuckets: [],
    reloadRevision: 0,
  });
  const patch = (change: Partial<CatalogState>) => state.update((s) => ({ ...s, ...change }));
  const setFolders = (update: Update<FolderEntry[]>) =>
    state.update((s) => {
      const folders = typeof update === 'function' ? update(s.folders) : update;
      return folders === s.folders ? s : { ...s, folders };
    });
  let generation = 0;

  return {
    state,
    async load() {
      const current = ++generation;
      const [info, stats, failures] = await Promise.all([
        unlessMissing('catalog_info', api.catalogInfo()),
        unlessMissing('catalog_stats', api.stats()),
        unlessMissing('catalog_cleanup', api.catalogCleanup('failures')),
      ]);
      patch({ previewFailureCount: failures?.assetIds.length ?? 0 });
      if (info)
        patch({
          displayName: catalogDisplayName(info.name, info.saved_path),
          savedPath: info.saved_path ?? null,
        });
      const totals = stats ?? (await api.assetStats('', allScope));
      state.update((s) => ({ ...s, stats: totals, reloadRevision: s.reloadRevision + 1 }));
      // The saved places follow without being waited for; a failed list leaves the old one.
      api.listManualLocations().then(
        (places) => current === generation && patch({ savedPlaces: places }),
        () => undefined,
      );
      // The statistics bring a first folder tree; the navigation (or, until it is built, the folder
      // list) replaces it with the counted one.
      try {
        if (stats?.navigation?.folders) setFolders(stats.navigation.folders);
        const navigation = await unlessMissing('catalog_navigation', api.catalogNavigation());
        const list = navigation?.folders ?? (await unlessMissing('list_folders', api.listFolders()));
        // A later load may have answered first: its folders are the newer ones.
        if (list && current === generation) setFolders(list);
      } catch (error) {
        showFailure(`Ordner und Sammlungen konnten nicht geladen werden: ${errorText(error)}`);
      }
    },
    bumpRevision: () => state.update((s) => ({ ...s, reloadRevision: s.reloadRevision + 1 })),
    setFolders,
    setTimeBuckets: (timeBuckets) => patch({ timeBuckets }),
    setLocationBuckets: (locationBuckets) => patch({ locationBuckets }),
    checkFolder(path) {
      unlessMissing('folder_is_available', api.folderIsAvailable(path)).then(
        (available) => {
          if (typeof available !== 'boolean') return;
          setFolders((list) =>
            list.map((f) =>
              f.path === path && f.is_missing === available ? { ...f, is_missing: !available } : f,
            ),
          );
        },
        () => undefined,
      );
    },
    readTimeBuckets(delayMs) {
      let current = true;
      const timer = setTimeout(() => {
        api.listTimeBuckets().then(
          (timeBuckets) => current && patch({ timeBuckets }),
          (error) => current && showStatus(timeTreeFailure(error), 'error'),
        );
      }, delayMs);
      return () => {
        current = false;
        clearTimeout(timer);
      };
    },
    readLocationBuckets() {
      let current = true;
      api.listLocationBuckets().then(
        (locationBuckets) => current && patch({ locationBuckets }),
        (error) => current && showStatus(errorText(error), 'error'),
      );
      return () => {
        current = false;
      };
    },
    clearPreviewFailures: () => patch({ previewFailureCount: 0 }),
    async refreshSavedPlaces() {
      const [savedPlaces, locationBuckets] = await Promise.all([
        api.listManualLocations(),
        api.listLocationBuckets(),
      ]);
      patch({ savedPlaces, locationBuckets });
    },
  };
}
