// The iPhone source of the main window: the listing with its generation, polling and retries, the
// filters, and downloading the chosen items into a folder that is then imported.
import type { AssetRecord, FolderEntry, ImportProgress, Json } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { readText, storageKeys, writeText } from '../../platform/storage';
import { errorText } from '../../model/errors';
import {
  catalogPercent,
  downloadStatus,
  iphoneItemId,
  isInSourceFolder,
  readListing,
  type IPhoneListing,
} from '../../model/iphone';
import type { Answer, AskBase } from '../window/dialogs';
import { createStore, type Store } from '../store';

export const listingDelayMs = 120;
export const partialListingRepeatMs = 1200;
export const listingRetryMs = 900;
export const listingRetries = 4;
export const downloadProgressLingerMs = 3500;

const countText = (n: number) => `${n} Datei${n === 1 ? '' : 'en'}`;

export interface DownloadProgress {
  done: number;
  total: number;
  downloaded: number;
}

export interface IPhoneState {
  listing: IPhoneListing | null;
  loading: boolean;
  error: string | null;
  year: string;
  month: string;
  hideDownloaded: boolean;
  progress: DownloadProgress | null;
  downloading: boolean;
}

export interface IPhoneOptions {
  api: BackendApi;
  folders: readonly FolderEntry[];
  deselect: (ids: number[]) => void;
  showStatus: (text: string, kind?: 'error') => void;
  ask: (request: AskBase) => Promise<Answer>;
  clearSelection: () => void;
  applyImport: (progress: ImportProgress) => void;
}

export interface IPhoneSource {
  state: Store<IPhoneState>;
  // Entering the source: a fresh listing, a little later so that quick tab changes cost nothing.
  start(): void;
  // Leaving it: the listing's answers and repeats still under way are dropped.
  stop(): void;
  setYear(value: string): void;
  setMonth(value: string): void;
  toggleHideDownloaded(): void;
  download(items: readonly AssetRecord[]): Promise<void>;
  remove(items: readonly AssetRecord[], title?: string, confirmLabel?: string): Promise<void>;
  // Stops the listing and the lingering progress for good.
  dispose(): void;
}

// `options` is read at each use, so the window's latest folders and callbacks serve every step.
export function createIPhoneSource(options: () => IPhoneOptions): IPhoneSource {
  const state = createStore<IPhoneState>({
    listing: null,
    loading: false,
    error: null,
    year: readText(storageKeys.iphoneYear) ?? '',
    month: readText(storageKeys.iphoneMonth) ?? '',
    hideDownloaded: false,
    progress: null,
    downloading: false,
  });
  const set = (change: Partial<IPhoneState>) => state.update((s) => ({ ...s, ...change }));
  const setListing = (change: (l: IPhoneListing | null) => IPhoneListing | null) =>
    state.update((s) => ({ ...s, listing: change(s.listing) }));
  let generation = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let lingerTimer: ReturnType<typeof setTimeout> | undefined;
  let downloading = false;

  const stop = () => {
    generation++;
    clearTimeout(timer);
    timer = undefined;
  };

  const request = (current: number, failures: number) => {
    options()
      .api.iphoneListFiles()
      .then(
        (answer) => {
          if (current !== generation) return;
          const next = readListing(answer);
          set({ listing: next, loading: false, error: null });
          // The device hands its catalogue over bit by bit: ask again until it is all there.
          if (catalogPercent(next) < 100)
            timer = setTimeout(() => request(current, 0), partialListingRepeatMs);
        },
        (failure) => {
          if (current !== generation) return;
          if (failures < listingRetries) {
            timer = setTimeout(() => request(current, failures + 1), listingRetryMs);
            return;
          }
          set({ listing: null, loading: false, error: errorText(failure) });
        },
      );
  };

  // One item per call, so that each loaded file is remembered and a failure costs only that file.
  const download = async (items: readonly AssetRecord[]) => {
    const ids = items
      .map((r) => ({ record: r, itemId: iphoneItemId(r.path) }))
      .filter((x): x is { record: AssetRecord; itemId: string } => x.itemId !== null);
    if (ids.length === 0 || downloading) return;
    const o = options();
    downloading = true;
    set({ downloading: true });
    try {
      let destination: string | null;
      try {
        destination = await o.api.chooseFolder(readText(storageKeys.iphoneDownloadFolder));
      } catch (failure) {
        o.showStatus(errorText(failure), 'error');
        return;
      }
      if (!destination) return;
      writeText(storageKeys.iphoneDownloadFolder, destination);
      clearTimeout(lingerTimer);
      const total = ids.length;
      let loaded = 0;
      let failed = 0;
      let lastError = '';
      set({ progress: { done: 0, total, downloaded: 0 } });
      for (const [i, { record, itemId }] of ids.entries()) {
        const file = state.get().listing?.files?.find((f) => f.id === itemId);
        try {
          const count = await o.api.iphoneDownloadFiles(
            [itemId],
            destination,
            file ? [file as unknown as Json] : [],
          );
          if (Number(count) > 0) {
            loaded++;
            setListing((l) =>
              l?.files
                ? { ...l, files: l.files.map((f) => (f.id === itemId ? { ...f, downloaded: true } : f)) }
                : l,
            );
            options().deselect([record.id]);
          } else {
            failed++;
          }
        } catch (failure) {
          failed++;
          lastError = errorText(failure);
        }
        set({ progress: { done: i + 1, total, downloaded: loaded } });
      }
      const now = options();
      now.showStatus(downloadStatus(loaded, failed) + (lastError && loaded === 0 ? ` ${lastError}` : ''));
      lingerTimer = setTimeout(() => set({ progress: null }), downloadProgressLingerMs);
      if (loaded > 0) {
        // A refresh reports a folder outside every source folder only from inside its job, so the
        // choice between refresh and import is made here.
        try {
          if (isInSourceFolder(now.folders, destination)) await now.api.refreshFolder(destination);
          else await now.api.startImport(destination);
        } catch (failure) {
          now.showStatus(errorText(failure), 'error');
          return;
        }
        try {
          options().applyImport(await now.api.importProgress());
        } catch {
          // The import reports itself by its events.
        }
      }
    } finally {
      downloading = false;
      set({ downloading: false });
    }
  };

  // Deleting on the phone itself, after a question; the catalogue keeps what was downloaded before.
  const remove = async (
    items: readonly AssetRecord[],
    title = 'Auswahl auf dem iPhone löschen',
    confirmLabel = 'Auswahl löschen',
  ) => {
    const ids = items.map((r) => iphoneItemId(r.path)).filter((id): id is string => id !== null);
    if (ids.length === 0) return;
    const o = options();
    const answer = await o.ask({
      title,
      message: `${countText(ids.length)} wird direkt auf dem iPhone gelöscht. Der lokale Katalog bleibt unverändert.`,
      confirmLabel,
      danger: true,
    });
    if (answer !== 'confirm') return;
    try {
      const deleted = Number(await o.api.iphoneDeleteFiles(ids)) || 0;
      const gone = new Set(ids);
      setListing((l) => (l?.files ? { ...l, files: l.files.filter((f) => !gone.has(f.id)) } : l));
      options().clearSelection();
      options().showStatus(`${countText(deleted)} auf dem iPhone gelöscht.`);
    } catch (failure) {
      options().showStatus(errorText(failure), 'error');
    }
  };

  return {
    state,
    start() {
      stop();
      const current = generation;
      set({ loading: true, error: null });
      timer = setTimeout(() => request(current, 0), listingDelayMs);
    },
    stop,
    setYear(value) {
      set({ year: value, month: '' });
      writeText(storageKeys.iphoneYear, value);
      writeText(storageKeys.iphoneMonth, '');
    },
    setMonth(value) {
      set({ month: value });
      writeText(storageKeys.iphoneMonth, value);
    },
    toggleHideDownloaded: () => state.update((s) => ({ ...s, hideDownloaded: !s.hideDownloaded })),
    download,
    remove,
    dispose() {
      stop();
      clearTimeout(lingerTimer);
    },
  };
}
