// The collection side of the window: the tree of collections with its counts, which collection the grid
// shows (or the union of several selected ones), and what the tree remembers: its collapsed rows across
// starts, its hidden rows, the selection of rows and the open create and rename forms for the session.
import type { BackendApi } from '../../platform/backendApi';
import type { CollectionEntry } from '../../platform/commands';
import { readNullableText, readSwitch, storageKeys, writeText } from '../../platform/storage';
import { errorText } from '../../model/errors';
import { allScope } from '../../model/scope';
import type { ViewMode } from '../../model/sort';
import { displayOrder, existingIds, rangeIds, readIdList, unionInOrder } from '../../model/collectionTree';
import { createStore, fieldSetters, type FieldSetters } from '../store';
import { unlessMissing } from '../catalogue/catalog';
import { runLimited } from '../window/undoEntries';

// The orders of a union are read a few at a time.
export const unionReadsInFlight = 4;

export interface CollectionSideState {
  viewMode: ViewMode;
  activeCollectionId: number | null;
  includeSubcollections: boolean;
  nodes: CollectionEntry[];
  // Assets in any collection.
  assetCount: number;
  // The ids the grid shows while several collections are selected.
  unionIds: number[] | null;
  collapsed: ReadonlySet<number>;
  hidden: ReadonlySet<number>;
  selected: ReadonlySet<number>;
  anchor: number | null;
  // The open create form (its parent; null: the top level) and rename form.
  createForm: { parentId: number | null } | null;
  renameForm: { id: number } | null;
}

export function readCollectionSide(): CollectionSideState {
  const active = Number(readNullableText(storageKeys.activeCollectionId) ?? '');
  return {
    viewMode: 'source',
    activeCollectionId: Number.isSafeInteger(active) && active > 0 ? active : null,
    includeSubcollections: readSwitch(storageKeys.includeCollectionSubfolders),
    nodes: [],
    assetCount: 0,
    unionIds: null,
    collapsed: readIdList(readNullableText(storageKeys.collapsedCollectionIds)),
    hidden: new Set(),
    selected: new Set(),
    anchor: null,
    createForm: null,
    renameForm: null,
  };
}

export interface CollectionSideDeps {
  api: BackendApi;
  showStatus: (text: string, kind?: 'error') => void;
  // The grid's lists read again (the catalogue's reload revision grows); answers the new revision.
  reloadGrid: () => number;
  revision: () => number;
  // Before a collection is shown: the search result goes, the stored sort order of the collection is
  // applied.
  beforeShow: (collectionId: number | null) => void;
  // The union replaces the grid's list: its selection and cursor go.
  clearAssetSelection: () => void;
}

export type CollectionSide = ReturnType<typeof createCollectionSide>;

export function createCollectionSide(d: CollectionSideDeps, initial = readCollectionSide()) {
  const state = createStore<CollectionSideState>(initial);
  const set: FieldSetters<CollectionSideState> = fieldSetters(
    state,
    Object.keys(initial) as (keyof CollectionSideState)[],
  );
  const now = () => state.get();
  let refreshed = -1;
  let pending: Promise<void> = Promise.resolve();
  let refreshRequest = 0;
  let unionRequest = 0;
  let pruned = false;

  const collectionScope = (id: number | null) => ({
    ...allScope,
    collectionId: id,
    collectionAll: id === null,
    includeSubfolders: true,
  });

  // The tree and the count read again; with `reloadGrid` the grid's lists too.
  const refresh = (reloadGrid = false) => {
    refreshed = reloadGrid ? d.reloadGrid() : d.revision();
    pending = read();
    return pending;
  };
  const read = async () => {
    const request = ++refreshRequest;
    // A back end without collections answers "not found": the tree stays empty.
    const [listed, counted] = await Promise.all([
      unlessMissing('list_collections', d.api.listCollections()),
      unlessMissing('count_assets', d.api.countAssets('', collectionScope(null))),
    ]);
    const nodes = listed ?? [];
    const assetCount = counted ?? 0;
    if (request !== refreshRequest) return;
    state.update((s) => {
      // The same tree read again changes nothing, so nothing is drawn again.
      const same = s.assetCount === assetCount && JSON.stringify(s.nodes) === JSON.stringify(nodes);
      const next = same ? { ...s } : { ...s, nodes, assetCount };
      // Collapsed ids of collections that are gone are dropped once, on the first list.
      if (!pruned) {
        pruned = true;
        const kept = existingIds(s.collapsed, nodes);
        if (kept.size !== s.collapsed.size) next.collapsed = kept;
      }
      const known = new Set(nodes.map((n) => n.id));
      if (s.activeCollectionId !== null && !known.has(s.activeCollectionId)) next.activeCollectionId = null;
      if ([...s.selected].some((id) => !known.has(id)))
        next.selected = new Set([...s.selected].filter((id) => known.has(id)));
      const changed = (Object.keys(next) as (keyof CollectionSideState)[]).some((k) => next[k] !== s[k]);
      return changed ? next : s;
    });
  };

  // Several selected collections: the grid shows every asset of them, each once, in the order first met.
  const readUnion = async (ids: readonly number[]) => {
    const request = ++unionRequest;
    if (ids.length < 2) {
      set.unionIds(null);
      return;
    }
    const orders = new Map<number, number[]>();
    try {
      await runLimited(ids, unionReadsInFlight, async (id) => {
        const order = await d.api.listCollectionAssetOrder(id);
        if (request === unionRequest) orders.set(id, order);
      });
    } catch (error) {
      if (request === unionRequest) d.showStatus(errorText(error), 'error');
      return;
    }
    if (request !== unionRequest) return;
    d.clearAssetSelection();
    set.viewMode('collection');
    set.unionIds(unionInOrder(ids.map((id) => orders.get(id) ?? [])));
  };

  const select = (ids: ReadonlySet<number>) => {
    set.selected(ids);
    void readUnion([...ids]);
  };

  const activate = (id: number | null) => {
    ++unionRequest;
    d.beforeShow(id);
    state.update((s) => ({ ...s, unionIds: null, viewMode: 'collection', activeCollectionId: id }));
  };

  return {
    state,
    set,
    refresh,
    // Only when a load of the catalogue came after the last reading.
    refreshIfStale: () => (refreshed === d.revision() ? pending : refresh()),
    activate,
    // A source tree was chosen: the grid leaves the collections.
    showSource() {
      ++unionRequest;
      state.update((s) =>
        s.viewMode === 'source' && s.unionIds === null ? s : { ...s, viewMode: 'source', unionIds: null },
      );
    },
    toggleSubcollections: () => set.includeSubcollections((v) => !v),
    toggleCollapsed: (id: number) =>
      set.collapsed((c) => {
        const next = new Set(c);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    collapse: (ids: readonly number[]) => set.collapsed((c) => new Set([...c, ...ids])),
    select,
    // A press on a row: with Shift and an anchor the range in display order becomes the selection;
    // otherwise the pressed row joins nothing and becomes the anchor. Answers the ids a drag would move.
    press(id: number, shift: boolean): number[] | null {
      const s = now();
      if (shift && s.anchor !== null) {
        const range = rangeIds(displayOrder(s.nodes, s.collapsed), s.anchor, id);
        select(new Set(range));
        return null;
      }
      set.anchor(id);
      if (s.selected.has(id)) return [...s.selected];
      select(new Set([id]));
      return [id];
    },
    // A click without a drag: the row alone is selected, and shown.
    choose(id: number) {
      set.anchor(id);
      select(new Set([id]));
      activate(id);
    },
    nodeById: (id: number | null) => (id === null ? undefined : now().nodes.find((n) => n.id === id)),
    collectionScope,
    persist() {
      let seen: CollectionSideState | null = null;
      const write = () => {
        const s = now();
        const changed = (key: keyof CollectionSideState) => !seen || !Object.is(seen[key], s[key]);
        if (changed('activeCollectionId'))
          writeText(
            storageKeys.activeCollectionId,
            s.activeCollectionId === null ? '' : String(s.activeCollectionId),
          );
        if (changed('includeSubcollections'))
          writeText(storageKeys.includeCollectionSubfolders, String(s.includeSubcollections));
        if (seen && changed('collapsed'))
          writeText(storageKeys.collapsedCollectionIds, JSON.stringify([...s.collapsed]));
        seen = s;
      };
      write();
      return state.subscribe(write);
    },
  };
}
