// The shown list: pages of the current list query, loaded on demand, and the only way anything reads
// the list. A new query drops every page; a refresh keeps the shown pages until their replacements
// arrive; each load is tagged with a generation, so a page asked for an older list is dropped.
import type { AssetRecord } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { pageSize } from '../../model/gridGeometry';
import { listQueryKey, type ListQuery } from './listQuery';

export type PageListener = (page: number, assets: readonly AssetRecord[]) => void;

export interface AssetList {
  readonly query: ListQuery | null;
  // Counts up with every new query and refresh; the grid's diagnostics log it beside each page.
  readonly generation: number;
  // Counts up when pages went stale without a new query or refresh (invalidate).
  readonly staleness: number;
  // A query with a new key starts a new list; the same key changes nothing. True when it was new.
  setQuery(query: ListQuery): boolean;
  refresh(): void;
  // Asks for the pages not loaded or loading in this generation; answers the pages it asked for.
  load(pages: readonly number[]): number[];
  // The record at the index as far as it is loaded (a stale page stays shown until replaced).
  itemAt(index: number): AssetRecord | undefined;
  // The record at the index only when its page was read for the list as it stands now.
  currentItemAt(index: number): AssetRecord | undefined;
  // The record at the index, read from the back end with one request; null past the end.
  item(index: number): Promise<AssetRecord | null>;
  // `count` records from `first`, in list order.
  items(first: number, count: number): Promise<AssetRecord[]>;
  // Every id of the list, in its sort order or (unordered) in the back end's.
  ids(ordered?: boolean): Promise<number[]>;
  // The loaded pages holding any of these ids load again; the rest stay as they are.
  invalidate(ids: Iterable<number>): void;
  // Told after each page that arrived for the current list.
  onPage(listener: PageListener): () => void;
  // Told when pages went stale (invalidate), so a view asks for them again.
  onStale(listener: () => void): () => void;
}

export function createAssetList(api: BackendApi): AssetList {
  let query: ListQuery | null = null;
  let key = '';
  let generation = 0;
  let staleness = 0;
  let pages = new Map<number, AssetRecord[]>();
  let loading = new Map<number, number>();
  let loaded = new Map<number, number>();
  // The single-record reads under way.
  const reading = new Map<string, Promise<AssetRecord | null>>();
  const listeners = new Set<PageListener>();
  const staleListeners = new Set<() => void>();

  const current = (): ListQuery => {
    if (!query) throw new Error('Die Liste hat noch keine Abfrage');
    return query;
  };

  return {
    get query() {
      return query;
    },
    get generation() {
      return generation;
    },
    get staleness() {
      return staleness;
    },
    setQuery(next) {
      const nextKey = listQueryKey(next);
      if (query && nextKey === key) return false;
      query = next;
      key = nextKey;
      generation++;
      pages = new Map();
      loading = new Map();
      loaded = new Map();
      return true;
    },
    refresh() {
      generation++;
      loading = new Map();
      loaded = new Map();
    },
    load(wanted) {
      const q = current();
      const asked: number[] = [];
      const atGeneration = generation;
      for (const page of wanted) {
        if (loading.get(page) === atGeneration || loaded.get(page) === atGeneration) continue;
        loading.set(page, atGeneration);
        asked.push(page);
        api.listAssets(page * pageSize, pageSize, q.query, q.scope, q.sortOrder).then(
          (assets) => {
            if (generation !== atGeneration) return;
            loading.delete(page);
            loaded.set(page, atGeneration);
            pages.set(page, assets);
            for (const listener of [...listeners]) listener(page, assets);
          },
          () => {
            if (generation === atGeneration) loading.delete(page);
          },
        );
      }
      return asked;
    },
    itemAt(index) {
      return pages.get(Math.floor(index / pageSize))?.[index % pageSize];
    },
    currentItemAt(index) {
      const page = Math.floor(index / pageSize);
      return loaded.get(page) === generation ? pages.get(page)?.[index % pageSize] : undefined;
    },
    async item(index) {
      const q = current();
      // Asks for the same record of the same list in one turn of the page share one read (a step of the
      // cursor is followed by the navigation, the info panel and the window asking for it). A later ask
      // reads again: something may have been stored in between.
      const ask = `${generation}:${staleness}:${index}`;
      const running = reading.get(ask);
      if (running) return running;
      const read = api.listAssets(index, 1, q.query, q.scope, q.sortOrder).then(([asset]) => asset ?? null);
      reading.set(ask, read);
      const forget = () => reading.get(ask) === read && reading.delete(ask);
      setTimeout(forget, 0);
      read.then(forget, forget);
      return read;
    },
    items(first, count) {
      const q = current();
      return api.listAssets(first, count, q.query, q.scope, q.sortOrder);
    },
    ids(ordered = true) {
      const q = current();
      return api.listAssetIds(q.query, q.scope, ordered ? q.sortOrder : null);
    },
    invalidate(ids) {
      const wanted = new Set(ids);
      let any = false;
      for (const [page, assets] of pages) {
        if (loaded.get(page) === generation && assets.some((a) => wanted.has(a.id))) {
          loaded.delete(page);
          any = true;
        }
      }
      if (!any) return;
      staleness++;
      for (const listener of [...staleListeners]) listener();
    },
    onPage(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    onStale(listener) {
      staleListeners.add(listener);
      return () => staleListeners.delete(listener);
    },
  };
}
