// One factory per undoable action: each takes the back-end client and the window's hooks and answers
// the entry that reverses and repeats the action. The data an entry needs is taken before the change
// by the caller (old ratings, row snapshots, keyword snapshots, old orders, the moves made).
import type { BackendApi } from '../../platform/backendApi';
import type {
  AssetCatalogSnapshot,
  AssetFileMove,
  AssetKeywordSnapshot,
  CollectionEntry,
} from '../../platform/commands';
import { formatCount } from '../../model/format';
import { ratingLabel, removedLabel } from '../../model/targets';
import type { UndoEntry } from './undo';

export interface UndoHooks {
  // The shown lists read again (reloadRevision grows).
  reload: () => void;
  loadCatalog: () => Promise<void>;
  // The collection tree read again, the shown list with it.
  reloadCollections: () => Promise<void>;
  // After a collection went away, the window shows all collections.
  showAllCollections: () => void;
  activateCollection: (id: number) => void;
}

// Ratings go out with a few calls in flight, not all at once: thousands of parallel calls would stall
// the bridge, one at a time would make a large selection slow.
export const ratingCallsInFlight = 8;

export async function runLimited<T>(items: readonly T[], limit: number, task: (item: T) => Promise<unknown>) {
  let next = 0;
  let failure: { error: unknown } | null = null;
  const worker = async () => {
    while (next < items.length && !failure) {
      const item = items[next++];
      try {
        await task(item);
      } catch (error) {
        failure ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
  if (failure) throw (failure as { error: unknown }).error;
}

export interface RatingChange {
  id: number;
  old: number;
}

export function ratingEntry(
  api: BackendApi,
  hooks: UndoHooks,
  changes: readonly RatingChange[],
  value: number,
): UndoEntry {
  const apply = async (rating: (c: RatingChange) => number) => {
    // The focused record is read again with the list.
    await runLimited(changes, ratingCallsInFlight, (c) => api.setRating(c.id, rating(c)));
    hooks.reload();
  };
  return {
    label: ratingLabel(changes, value),
    undo: () => apply((c) => c.old),
    redo: () => apply(() => value),
  };
}

// The viewer's rating of its one item.
export function viewerRatingEntry(
  api: BackendApi,
  hooks: UndoHooks,
  id: number,
  old: number,
  value: number,
): UndoEntry {
  return ratingEntry(api, hooks, [{ id, old }], value);
}

// Removal from the catalogue: undo brings the rows back from the snapshots taken at the first removal;
// a redo removes the same ids again, and a later undo still uses those first snapshots. The removal
// deleted the rows' cached thumbnails, so the restored rows are handed to the thumbnail backfill.
export function removalEntry(
  api: BackendApi,
  hooks: UndoHooks,
  snapshots: readonly AssetCatalogSnapshot[],
  gone: number,
): UndoEntry {
  const rows = [...snapshots];
  return {
    label: removedLabel(rows.length, gone),
    undo: async () => {
      await api.restoreAssetsToCatalog(rows);
      await hooks.loadCatalog();
      // The rows are back either way; their pictures only come later if the backfill cannot start now.
      await api.startThumbnailBackfill().catch(() => undefined);
    },
    redo: async () => {
      await api.removeAssetsFromCatalog(rows.map((s) => s.id));
      await hooks.loadCatalog();
    },
  };
}

const swapped = (m: AssetFileMove): AssetFileMove => ({
  asset_id: m.asset_id,
  old_path: m.new_path,
  new_path: m.old_path,
});

// Files moved by asset id: undo moves each back, redo again.
export function fileMovesEntry(
  api: BackendApi,
  hooks: UndoHooks,
  label: string,
  moves: readonly AssetFileMove[],
): UndoEntry {
  const forward = [...moves];
  const run = async (list: AssetFileMove[]) => {
    await api.moveAssetFiles(list);
    await hooks.loadCatalog();
  };
  return { label, undo: () => run(forward.map(swapped)), redo: () => run(forward) };
}

const lastPart = (path: string) => path.slice(path.lastIndexOf('/') + 1);

export function renameFileEntry(api: BackendApi, hooks: UndoHooks, move: AssetFileMove): UndoEntry {
  const label = `Medium umbenannt: „${lastPart(move.old_path)}“ → „${lastPart(move.new_path)}“`;
  return fileMovesEntry(api, hooks, label, [move]);
}

export function keywordSetEntry(
  api: BackendApi,
  hooks: UndoHooks,
  before: readonly AssetKeywordSnapshot[],
  assetIds: readonly number[],
  keywords: string,
  append: boolean,
): UndoEntry {
  return {
    label: append ? 'Schlagworte ergänzt' : 'Schlagworte ersetzt',
    undo: async () => {
      await api.restoreAssetKeywordSnapshots([...before]);
      hooks.reload();
    },
    redo: async () => {
      await api.setAssetKeywords([...assetIds], keywords, append);
      hooks.reload();
    },
  };
}

export function keywordModifyEntry(
  api: BackendApi,
  hooks: UndoHooks,
  before: readonly AssetKeywordSnapshot[],
  assetIds: readonly number[],
  previous: string,
  replacement: string,
  label: 'Schlagwort geändert' | 'Schlagworte entfernt' | 'Schlagworte ergänzt',
): UndoEntry {
  return {
    label,
    undo: async () => {
      await api.restoreAssetKeywordSnapshots([...before]);
      hooks.reload();
    },
    redo: async () => {
      await api.modifyAssetKeywords([...assetIds], previous, replacement);
      hooks.reload();
    },
  };
}

// A stored order set back and forth, each step followed by the window's reload.
function orderEntry(
  label: string,
  set: (order: number[]) => Promise<unknown>,
  reload: () => Promise<void>,
  before: readonly number[],
  after: readonly number[],
): UndoEntry {
  const apply = async (order: readonly number[]) => {
    await set([...order]);
    await reload();
  };
  return { label, undo: () => apply(before), redo: () => apply(after) };
}

export const collectionShuffleEntry = (
  api: BackendApi,
  hooks: UndoHooks,
  nodeId: number,
  before: readonly number[],
  after: readonly number[],
) =>
  orderEntry(
    'Sammlung zufällig sortiert',
    (order) => api.setCollectionAssetOrder(nodeId, order),
    hooks.reloadCollections,
    before,
    after,
  );

export const collectionOrderEntry = (
  api: BackendApi,
  hooks: UndoHooks,
  nodeId: number,
  before: readonly number[],
  after: readonly number[],
) =>
  orderEntry(
    'Reihenfolge geändert',
    (order) => api.setCollectionAssetOrder(nodeId, order),
    hooks.loadCatalog,
    before,
    after,
  );

export const folderOrderEntry = (
  api: BackendApi,
  hooks: UndoHooks,
  folderPath: string,
  before: readonly number[],
  after: readonly number[],
) =>
  orderEntry(
    'Eigene Reihenfolge geändert',
    (order) => api.setFolderAssetOrder(folderPath, order),
    hooks.loadCatalog,
    before,
    after,
  );

// Assets taken out of a collection go back in, at their old places.
export function collectionRemoveEntry(
  api: BackendApi,
  hooks: UndoHooks,
  nodeId: number,
  removed: readonly number[],
  orderBefore: readonly number[],
): UndoEntry {
  return {
    label: `${formatCount(removed.length)} Medien aus Sammlung entfernt`,
    undo: async () => {
      await api.addAssetsToCollection(nodeId, [...removed]);
      await api.setCollectionAssetOrder(nodeId, [...orderBefore]);
      await hooks.reloadCollections();
    },
    redo: async () => {
      await api.removeAssetsFromCollection(nodeId, [...removed]);
      await hooks.reloadCollections();
    },
  };
}

// Only the ids that were not in the collection before: undo must not take out what was already there.
export function collectionAddEntry(
  api: BackendApi,
  hooks: UndoHooks,
  nodeId: number,
  name: string,
  added: readonly number[],
): UndoEntry | null {
  if (added.length === 0) return null;
  return {
    label: `${formatCount(added.length)} Medien zu „${name}“ hinzugefügt`,
    undo: async () => {
      await api.removeAssetsFromCollection(nodeId, [...added]);
      await hooks.reloadCollections();
    },
    redo: async () => {
      await api.addAssetsToCollection(nodeId, [...added]);
      await hooks.reloadCollections();
    },
  };
}

// A created collection: undo deletes it, redo creates it again (under a new id, which later steps use).
export function collectionCreateEntry(
  api: BackendApi,
  hooks: UndoHooks,
  id: number,
  name: string,
  parentId: number | null,
  added: readonly number[],
): UndoEntry {
  const state = { id };
  return {
    label:
      added.length > 0
        ? `Sammlung „${name}“ mit ${formatCount(added.length)} Medien angelegt`
        : `Sammlung „${name}“ angelegt`,
    undo: async () => {
      await api.deleteCollection(state.id);
      hooks.showAllCollections();
      await hooks.loadCatalog();
    },
    redo: async () => {
      state.id = await api.createCollection(name, parentId);
      if (added.length > 0) await api.addAssetsToCollection(state.id, [...added]);
      await hooks.loadCatalog();
      hooks.activateCollection(state.id);
    },
  };
}

export function collectionRenameEntry(
  api: BackendApi,
  hooks: UndoHooks,
  nodeId: number,
  oldName: string,
  newName: string,
): UndoEntry {
  const rename = async (name: string) => {
    await api.renameCollection(nodeId, name);
    await hooks.loadCatalog();
  };
  return {
    label: `Sammlung umbenannt: „${oldName}“ → „${newName}“`,
    undo: () => rename(oldName),
    redo: () => rename(newName),
  };
}

export interface CollectionMove {
  id: number;
  oldParent: number | null;
}

// Recorded only when a parent changes or the placement is not "inside"; undo puts each collection
// back into its old parent, last there.
export function collectionMoveEntry(
  api: BackendApi,
  hooks: UndoHooks,
  moves: readonly CollectionMove[],
  parentId: number | null,
  targetId: number | null,
  placement: 'before' | 'after' | 'inside',
): UndoEntry | null {
  const changed = moves.some((m) => m.oldParent !== parentId) || placement !== 'inside';
  if (moves.length === 0 || !changed) return null;
  return {
    label: moves.length === 1 ? 'Sammlung verschoben' : `${formatCount(moves.length)} Sammlungen verschoben`,
    undo: async () => {
      for (const m of moves) await api.moveCollectionAt(m.id, m.oldParent, null, 'inside');
      await hooks.loadCatalog();
    },
    redo: async () => {
      for (const m of moves) await api.moveCollectionAt(m.id, parentId, targetId, placement);
      await hooks.loadCatalog();
    },
  };
}

// A collection with everything below it, as far as a deletion has to bring it back.
export interface CollectionTree {
  name: string;
  order: number[];
  children: CollectionTree[];
}

// Reads a collection's subtree before it is deleted: each node's name, asset order and children,
// the children by position, then name.
export async function collectionSubtree(
  api: BackendApi,
  all: readonly CollectionEntry[],
  id: number,
): Promise<CollectionTree> {
  const node = all.find((c) => c.id === id);
  if (!node) throw 'Sammlung nicht gefunden';
  const children = all
    .filter((c) => c.parent_id === id)
    .sort((a, b) => a.position - b.position || a.name.localeCompare(b.name));
  return {
    name: node.name,
    order: await api.listCollectionAssetOrder(id),
    children: await Promise.all(children.map((c) => collectionSubtree(api, all, c.id))),
  };
}

export function collectionDeleteEntry(
  api: BackendApi,
  hooks: UndoHooks,
  tree: CollectionTree,
  parentId: number | null,
  id: number,
): UndoEntry {
  const state = { id };
  const build = async (node: CollectionTree, parent: number | null): Promise<number> => {
    const created = await api.createCollection(node.name, parent);
    if (node.order.length > 0) await api.addAssetsToCollection(created, node.order);
    for (const child of node.children) await build(child, created);
    return created;
  };
  return {
    label: `Sammlung „${tree.name}“ gelöscht`,
    undo: async () => {
      state.id = await build(tree, parentId);
      await hooks.loadCatalog();
      hooks.activateCollection(state.id);
    },
    redo: async () => {
      await api.deleteCollection(state.id);
      hooks.showAllCollections();
      await hooks.loadCatalog();
    },
  };
}
