// The iPhone source of the main window: the listing with its generation, polling and retries, the
// filters, and downloading the chosen items into a folder that is then imported.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { AssetRecord, FolderEntry, ImportProgress, Json } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { errorText } from '../../model/errors';
import { readText, storageKeys, writeText } from '../../platform/storage';
import type { Answer, AskBase } from '../dialogs/ConfirmDialog';
import {
  catalogPercent,
  downloadStatus,
  iphoneItemId,
  iphoneMonths,
  iphoneRecords,
  iphoneTotals,
  iphoneYears,
  isInSourceFolder,
  readListing,
  shownIPhoneRecords,
  type IPhoneListing,
} from '../../model/iphone';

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

export interface IPhoneSourceOptions {
  api: BackendApi;
  query: string;
  aspectRatios: readonly string[];
  selection: ReadonlySet<number>;
  folders: readonly FolderEntry[];
  deselect: (ids: number[]) => void;
  showStatus: (text: string) => void;
  ask: (request: AskBase) => Promise<Answer>;
  clearSelection: () => void;
  applyImport: (progress: ImportProgress) => void;
}

export function useIPhoneSource({
  api,
  query,
  aspectRatios,
  selection,
  folders,
  deselect,
  showStatus,
  ask,
  clearSelection,
  applyImport,
}: IPhoneSourceOptions) {
  const [listing, setListing] = useState<IPhoneListing | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [year, setYearState] = useState(() => readText(storageKeys.iphoneYear) ?? '');
  const [month, setMonthState] = useState(() => readText(storageKeys.iphoneMonth) ?? '');
  const [hideDownloaded, setHideDownloaded] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const lingerTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const downloading = useRef(false);
  const [downloadRunning, setDownloadRunning] = useState(false);

  const setYear = (value: string) => {
    setYearState(value);
    setMonthState('');
    writeText(storageKeys.iphoneYear, value);
    writeText(storageKeys.iphoneMonth, '');
  };
  const setMonth = (value: string) => {
    setMonthState(value);
    writeText(storageKeys.iphoneMonth, value);
  };

  const stop = useCallback(() => {
    generation.current++;
    clearTimeout(timer.current);
    timer.current = undefined;
  }, []);

  const request = useCallback(
    (current: number, failures: number) => {
      api.iphoneListFiles().then(
        (answer) => {
          if (current !== generation.current) return;
          const next = readListing(answer);
          setListing(next);
          setLoading(false);
          setError(null);
          // The device hands its catalogue over bit by bit: ask again until it is all there.
          if (catalogPercent(next) < 100)
            timer.current = setTimeout(() => request(current, 0), partialListingRepeatMs);
        },
        (failure) => {
          if (current !== generation.current) return;
          if (failures < listingRetries) {
            timer.current = setTimeout(() => request(current, failures + 1), listingRetryMs);
            return;
          }
          setListing(null);
          setLoading(false);
          setError(errorText(failure));
        },
      );
    },
    [api],
  );

  // Entering the iPhone source: a fresh listing, a little later so that quick tab changes cost nothing.
  const start = useCallback(() => {
    stop();
    const current = generation.current;
    setLoading(true);
    setError(null);
    timer.current = setTimeout(() => request(current, 0), listingDelayMs);
  }, [request, stop]);

  useEffect(
    () => () => {
      stop();
      clearTimeout(lingerTimer.current);
    },
    [stop],
  );

  const records = useMemo(() => iphoneRecords(listing?.files ?? []), [listing]);
  const shown = useMemo(
    () => shownIPhoneRecords(records, { query, hideDownloaded, year, month, aspectRatios }),
    [records, query, hideDownloaded, year, month, aspectRatios],
  );
  const years = useMemo(() => iphoneYears(records), [records]);
  const months = useMemo(() => iphoneMonths(records, year), [records, year]);
  const totals = useMemo(() => iphoneTotals(shown), [shown]);
  const selected = useMemo(() => shown.filter((r) => selection.has(r.id)), [shown, selection]);

  // One item per call, so that each loaded file is remembered and a failure costs only that file.
  const download = async (items: readonly AssetRecord[]) => {
    const ids = items
      .map((r) => ({ record: r, itemId: iphoneItemId(r.path) }))
      .filter((x): x is { record: AssetRecord; itemId: string } => x.itemId !== null);
    if (ids.length === 0 || downloading.current) return;
    downloading.current = true;
    setDownloadRunning(true);
    try {
      let destination: string | null;
      try {
        destination = await api.chooseFolder(readText(storageKeys.iphoneDownloadFolder));
      } catch (failure) {
        showStatus(errorText(failure));
        return;
      }
      if (!destination) return;
      writeText(storageKeys.iphoneDownloadFolder, destination);
      clearTimeout(lingerTimer.current);
      const total = ids.length;
      let loaded = 0;
      let failed = 0;
      let lastError = '';
      setProgress({ done: 0, total, downloaded: 0 });
      for (const [i, { record, itemId }] of ids.entries()) {
        const file = listing?.files?.find((f) => f.id === itemId);
        try {
          const count = await api.iphoneDownloadFiles(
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
            deselect([record.id]);
          } else {
            failed++;
          }
        } catch (failure) {
          failed++;
          lastError = errorText(failure);
        }
        setProgress({ done: i + 1, total, downloaded: loaded });
      }
      showStatus(downloadStatus(loaded, failed) + (lastError && loaded === 0 ? ` ${lastError}` : ''));
      lingerTimer.current = setTimeout(() => setProgress(null), downloadProgressLingerMs);
      if (loaded > 0) {
        // A refresh reports a folder outside every source folder only from inside its job, so the
        // choice between refresh and import is made here.
        try {
          if (isInSourceFolder(folders, destination)) await api.refreshFolder(destination);
          else await api.startImport(destination);
        } catch (failure) {
          showStatus(errorText(failure));
          return;
        }
        try {
          applyImport(await api.importProgress());
        } catch {
          // The import reports itself by its events.
        }
      }
    } finally {
      downloading.current = false;
      setDownloadRunning(false);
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
    const answer = await ask({
      title,
      message: `${countText(ids.length)} wird direkt auf dem iPhone gelöscht. Der lokale Katalog bleibt unverändert.`,
      confirmLabel,
      danger: true,
    });
    if (answer !== 'confirm') return;
    try {
      const deleted = Number(await api.iphoneDeleteFiles(ids)) || 0;
      const gone = new Set(ids);
      setListing((l) => (l?.files ? { ...l, files: l.files.filter((f) => !gone.has(f.id)) } : l));
      clearSelection();
      showStatus(`${countText(deleted)} auf dem iPhone gelöscht.`);
    } catch (failure) {
      showStatus(errorText(failure));
    }
  };

  return {
    listing,
    loading,
    error,
    deviceName: listing?.deviceName ?? null,
    percent: catalogPercent(listing),
    records,
    shown,
    totals,
    years,
    months,
    year,
    month,
    hideDownloaded,
    selected,
    progress,
    downloading: downloadRunning,
    start,
    stop,
    setYear,
    setMonth,
    toggleHideDownloaded: () => setHideDownloaded((v) => !v),
    download,
    remove,
  };
}

export type IPhoneSource = ReturnType<typeof useIPhoneSource>;
