// The choices of the window that shape the shown list beside the source pane: the search text and the
// query it becomes, the sort order, the chips, the similar-image reference, a search result of the
// window, zoom and display; the totals of the list shown; and the list query made of all of them.
import type { AssetRecord, AssetScope, CatalogStats } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { readClamped, readText, storageKeys, writeText } from '../../platform/storage';
import { clampZoom, type DisplayMode } from '../../model/gridGeometry';
import type { ChipState } from '../../model/mediaKinds';
import { deriveScope, scopeKey, type BrowseState } from '../../model/scope';
import { forcedSort, type SortKey, type ViewMode } from '../../model/sort';
import { rememberSort, rememberedSort } from '../window/preferences';
import type { SourcePaneState } from './sourcePane';
import { createStore, fieldSetters, type FieldSetters, type Store } from '../store';
import { zeroStats } from '../catalogue/catalog';

export const queryDebounceMs = 180;
export type Chips = Partial<Record<string, ChipState>>;

export interface BrowseViewState {
  searchVisible: boolean;
  searchText: string;
  // The search text 180 ms after its last change, or at once when an action sets both.
  query: string;
  sortOrder: SortKey;
  mediaTypeStates: Chips;
  aspectRatioStates: Chips;
  similarReference: AssetRecord | null;
  similarThreshold: number;
  zoom: number;
  displayMode: DisplayMode;
  // The ids a search of the window found (missing files), shown in search mode under their title.
  searchResult: { ids: number[]; title: string } | null;
  knownMissing: ReadonlySet<number>;
  // Counts up when the focus is to be found again and shown.
  revealToken: number;
  // Counts up when previews changed: the grid draws again without reloading the window.
  gridRefresh: number;
  // The totals of the list shown (the iPhone's come from its listing).
  totalCount: number;
  scopeStats: CatalogStats;
  statsLoaded: boolean;
}

export function readBrowseView(): BrowseViewState {
  return {
    searchVisible: false,
    searchText: '',
    query: '',
    sortOrder: forcedSort(rememberedSort('source', null), 'source', 'folders', false),
    mediaTypeStates: {},
    aspectRatioStates: {},
    similarReference: null,
    similarThreshold: readClamped(storageKeys.similarDistance, 8, 48, 26),
    zoom: readClamped(storageKeys.gridZoom, 0.65, 1.8, 1, 2),
    displayMode: readText(storageKeys.gridDisplay) === 'list' ? 'list' : 'grid',
    searchResult: null,
    knownMissing: new Set(),
    revealToken: 0,
    gridRefresh: 0,
    totalCount: 0,
    scopeStats: zeroStats,
    statsLoaded: false,
  };
}

// What the shown list is, with the browsing state it came from and the key of its remembered place.
export interface WindowQuery {
  browse: BrowseState;
  query: string;
  scope: AssetScope;
  sortOrder: SortKey;
  key: string;
}

// What the collection side decides of the shown list.
export interface CollectionChoice {
  viewMode: ViewMode;
  activeCollectionId: number | null;
  includeSubcollections: boolean;
  unionIds: number[] | null;
}

const sourceSide: CollectionChoice = {
  viewMode: 'source',
  activeCollectionId: null,
  includeSubcollections: true,
  unionIds: null,
};

export interface BrowseView {
  state: Store<BrowseViewState>;
  set: FieldSetters<BrowseViewState>;
  // The text typed: remembered, and the query follows it after the pause.
  changeSearchText(text: string): void;
  // Search text and query at once, with no pause.
  searchNow(text: string): void;
  zoomBy(delta: number): void;
  // The clicked or focused file's missing mark follows what the disk says now.
  markMissing(id: number, gone: boolean): void;
  reveal(): void;
  refreshGrid(): void;
  // The list query of the source pane and these choices; the same values answer the same scope object.
  listQuery(pane: SourcePaneState, selection: ReadonlySet<number>, side?: CollectionChoice): WindowQuery;
  // Reads the totals of the list; answers the function that drops a late answer.
  readTotals(query: string, scope: AssetScope): () => void;
  persist(): () => void;
}

const fields = Object.keys(readBrowseView()) as (keyof BrowseViewState)[];

export function createBrowseView(
  api: BackendApi,
  initial: BrowseViewState = readBrowseView(),
  collectionChoice: () => CollectionChoice = () => sourceSide,
): BrowseView {
  const state = createStore(initial);
  const set = fieldSetters(state, fields);
  let debounce: ReturnType<typeof setTimeout> | undefined;
  let lastScope: { json: string; scope: AssetScope } | null = null;
  const changeSearchText = (text: string) => {
    writeText(storageKeys.query, text);
    if (state.get().searchText === text) return;
    set.searchText(text);
    clearTimeout(debounce);
    debounce = setTimeout(() => set.query(text), queryDebounceMs);
  };

  return {
    state,
    set,
    changeSearchText,
    searchNow(text) {
      changeSearchText(text);
      set.query(text);
    },
    zoomBy: (delta) => set.zoom((z) => clampZoom(z + delta)),
    markMissing: (id, gone) =>
      set.knownMissing((known) => {
        if (gone === known.has(id)) return known;
        const next = new Set(known);
        if (gone) next.add(id);
        else next.delete(id);
        return next;
      }),
    reveal: () => set.revealToken((t) => t + 1),
    refreshGrid: () => set.gridRefresh((r) => r + 1),
    listQuery(pane, selection, side = collectionChoice()) {
      const s = state.get();
      const browse: BrowseState = {
        viewMode: side.viewMode,
        sourceMode: pane.sourceMode,
        activeCollectionId: side.activeCollectionId,
        activeFolderPath: pane.activeFolderPath,
        activeTimeKey: pane.activeTimeKey,
        activeLocationKey: pane.activeLocationKey,
        includeSubfolders: pane.includeSubfolders,
        includeCollectionSubfolders: side.includeSubcollections,
        selection,
        selectionInHitOrder: s.similarReference !== null,
        searchResultIds: s.searchResult?.ids ?? null,
        collectionUnionIds: side.unionIds,
        aspectRatioStates: s.aspectRatioStates,
        mediaTypeStates: s.mediaTypeStates,
      };
      const derived = deriveScope(browse);
      const json = JSON.stringify(derived);
      if (lastScope?.json !== json) lastScope = { json, scope: derived };
      const scope = lastScope.scope;
      return {
        browse,
        query: s.query,
        scope,
        sortOrder: s.sortOrder,
        key: scopeKey(browse, scope, s.sortOrder, s.query),
      };
    },
    readTotals(query, scope) {
      let current = true;
      api.assetStats(query, scope).then(
        (totals) => {
          if (!current) return;
          state.update((s) => ({
            ...s,
            totalCount: totals.asset_count,
            scopeStats: totals,
            statsLoaded: true,
          }));
        },
        () => undefined,
      );
      return () => {
        current = false;
      };
    },
    persist() {
      writeText(storageKeys.viewMode, 'source');
      let seen: BrowseViewState | null = null;
      const write = () => {
        const s = state.get();
        const changed = (key: keyof BrowseViewState) => !seen || !Object.is(seen[key], s[key]);
        if (changed('sortOrder')) {
          // Each collection keeps its own order; the source trees share one.
          const side = collectionChoice();
          if (side.viewMode === 'collection')
            rememberSort('collection', side.activeCollectionId, s.sortOrder);
          else rememberSort('source', null, s.sortOrder);
        }
        if (changed('zoom')) writeText(storageKeys.gridZoom, String(s.zoom));
        if (changed('displayMode')) writeText(storageKeys.gridDisplay, s.displayMode);
        if (changed('similarThreshold')) writeText(storageKeys.similarDistance, String(s.similarThreshold));
        if (changed('searchVisible')) writeText(storageKeys.searchVisible, String(s.searchVisible));
        seen = s;
      };
      write();
      const off = state.subscribe(write);
      return () => {
        off();
        clearTimeout(debounce);
      };
    },
  };
}

// The title over the grid: the device, the selection, the search result, or the open place, day or
// folder of the source pane.
export function listTitle(
  pane: SourcePaneState,
  view: BrowseViewState,
  trees: {
    folders: readonly { path: string; name: string }[];
    timeBuckets: readonly { key: string; label: string }[];
    locationBuckets: readonly { key: string; label: string }[];
  },
  deviceName: string | null,
): string {
  const { sourceMode, activeLocationKey, activeTimeKey, activeFolderPath } = pane;
  if (sourceMode === 'iphone') return deviceName ?? 'iPhone';
  if (sourceMode === 'selection') return 'Auswahl';
  if (sourceMode === 'search') return view.searchResult?.title ?? 'Suche';
  if (sourceMode === 'places')
    return activeLocationKey
      ? (trees.locationBuckets.find((b) => b.key === activeLocationKey)?.label ?? 'Orte')
      : 'Alle Orte';
  if (sourceMode === 'time')
    return activeTimeKey
      ? (trees.timeBuckets.find((b) => b.key === activeTimeKey)?.label ?? activeTimeKey)
      : 'Alle Zeiten';
  return activeFolderPath
    ? (trees.folders.find((f) => f.path === activeFolderPath)?.name ?? activeFolderPath)
    : 'Alle Ordner';
}
