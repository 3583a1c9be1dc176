// The window's iPhone source, read as React state, with what its filters show.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import {
  catalogPercent,
  iphoneMonths,
  iphoneRecords,
  iphoneTotals,
  iphoneYears,
  shownIPhoneRecords,
} from '../../model/iphone';
import { createIPhoneSource, type IPhoneOptions } from '../../state/iphone';

export interface IPhoneSourceOptions extends IPhoneOptions {
  query: string;
  aspectRatios: readonly string[];
  selection: ReadonlySet<number>;
}

export function useIPhoneSource(options: IPhoneSourceOptions) {
  const latest = useRef(options);
  latest.current = options;
  const [model] = useState(() => createIPhoneSource(() => latest.current));
  useEffect(() => () => model.dispose(), [model]);
  const s = useSyncExternalStore(model.state.subscribe, model.state.get);
  const { query, aspectRatios, selection } = options;
  const { listing, year, month, hideDownloaded } = s;

  const records = useMemo(() => iphoneRecords(listing?.files ?? []), [listing]);
  const shown = useMemo(
    () => shownIPhoneRecords(records, { query, hideDownloaded, year, month, aspectRatios }),
    [records, query, hideDownloaded, year, month, aspectRatios],
  );
  const years = useMemo(() => iphoneYears(records), [records]);
  const months = useMemo(() => iphoneMonths(records, year), [records, year]);
  const totals = useMemo(() => iphoneTotals(shown), [shown]);
  const selected = useMemo(() => shown.filter((r) => selection.has(r.id)), [shown, selection]);

  return {
    listing,
    loading: s.loading,
    error: s.error,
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
    progress: s.progress,
    downloading: s.downloading,
    start: model.start,
    stop: model.stop,
    setYear: model.setYear,
    setMonth: model.setMonth,
    toggleHideDownloaded: model.toggleHideDownloaded,
    download: model.download,
    remove: model.remove,
  };
}

export type IPhoneSource = ReturnType<typeof useIPhoneSource>;
