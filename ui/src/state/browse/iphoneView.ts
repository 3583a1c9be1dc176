// What the iPhone source shows of the device's listing: its records under the window's search text,
// the chosen year and month, the aspect-ratio filter and the downloaded mark; the years and months to
// choose from, the totals and the selected items. Each part is made again only when its inputs change.
import type { AssetRecord } from '../../platform/commands';
import {
  catalogPercent,
  iphoneMonths,
  iphoneRecords,
  iphoneTotals,
  iphoneYears,
  shownIPhoneRecords,
} from '../../model/iphone';
import type { IPhoneState } from './iphone';

function memo<A extends readonly unknown[], R>(make: (...args: A) => R): (...args: A) => R {
  let last: { args: A; value: R } | null = null;
  return (...args) => {
    if (last && args.every((a, i) => Object.is(a, last!.args[i]))) return last.value;
    last = { args, value: make(...args) };
    return last.value;
  };
}

export function createIPhoneView() {
  const records = memo((listing: IPhoneState['listing']) => iphoneRecords(listing?.files ?? []));
  const ratios = memo((text: string) => (text ? text.split('\u0000') : []));
  const shown = memo(
    (all: AssetRecord[], query: string, hideDownloaded: boolean, year: string, month: string, r: string[]) =>
      shownIPhoneRecords(all, { query, hideDownloaded, year, month, aspectRatios: r }),
  );
  const years = memo(iphoneYears);
  const months = memo(iphoneMonths);
  const totals = memo(iphoneTotals);
  const selected = memo((items: AssetRecord[], selection: ReadonlySet<number>) =>
    items.filter((r) => selection.has(r.id)),
  );
  return (s: IPhoneState, query: string, aspectRatios: readonly string[], selection: ReadonlySet<number>) => {
    const all = records(s.listing);
    const items = shown(all, query, s.hideDownloaded, s.year, s.month, ratios(aspectRatios.join('\u0000')));
    return {
      listing: s.listing,
      deviceName: s.listing?.deviceName ?? null,
      percent: catalogPercent(s.listing),
      records: all,
      shown: items,
      years: years(all),
      months: months(all, s.year),
      totals: totals(items),
      selected: selected(items, selection),
    };
  };
}

export type IPhoneView = ReturnType<ReturnType<typeof createIPhoneView>>;
