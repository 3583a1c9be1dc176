// What the window does to assets on a key, a grid menu entry or a drag inside the grid: rating,
// removal from the catalogue, the Trash and back, turning pictures, renaming, reordering and taking
// assets out of the shown collection. Each back-end step comes first; the window's state changes only after it worked,
// and the undoable ones record their entry then.
import type { AssetRecord, AssetScope } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { fileManagerName } from '../../platform/texts';
import { errorText } from '../../model/errors';
import { fileStem } from '../../model/assetNames';
import { formatCount } from '../../model/format';
import { allScope, isSelectable, type BrowseState } from '../../model/scope';
import type { SortKey } from '../../model/sort';
import {
  goneSuffix,
  listTarget,
  removalQuestionAbove,
  removingText,
  renamedFileName,
  rotatedText,
  trashedText,
  trashQuestion,
} from '../../model/targets';
import { trashFolderKey } from '../../model/trees';
import type { AssetList } from '../browse/assetList';
import type { Answer, AskBase } from '../window/dialogs';
import type { Selection } from '../browse/selection';
import type { UndoHistory } from '../window/undo';
import {
  collectionOrderEntry,
  collectionRemoveEntry,
  folderOrderEntry,
  ratingCallsInFlight,
  ratingEntry,
  removalEntry,
  renameFileEntry,
  runLimited,
  type RatingChange,
  type UndoHooks,
} from '../window/undoEntries';

export interface AssetActionsDeps {
  api: BackendApi;
  list: AssetList;
  sel: Selection;
  history: UndoHistory;
  hooks: UndoHooks;
  // The shown list as it stands: its browsing state, query, scope and sort order, and its length.
  shown: () => { browse: BrowseState; query: string; scope: AssetScope; sortOrder: SortKey; total: number };
  setSortOrder: (sort: SortKey) => void;
  // The sub-collection switch of the collection view goes off for a reorder.
  includeCollectionSubfolders: (on: boolean) => void;
  reveal: () => void;
  refreshGrid: () => void;
  dropThumbnails: (ids: readonly number[]) => void;
  // The wait shown over the window while pictures turn: their number, or null when done.
  setRotating: (count: number | null) => void;
  ask: (request: AskBase) => Promise<Answer>;
  askText: (request: {
    title: string;
    message: string;
    confirmLabel: string;
    value: string;
  }) => Promise<string | null>;
  showStatus: (text: string, kind?: 'error') => void;
  showFailure: (text: string) => void;
  refreshSavedPlaces: () => Promise<void>;
}

export interface TargetRequest {
  // The asset a menu names; none for the keys.
  asset?: AssetRecord | null;
  // Only this asset, not the selection it is part of.
  onlyThis?: boolean;
  ids?: readonly number[];
}

// Old ratings are read a page of records at a time instead of one lookup per id.
export const ratingReadPage = 200;

const unique = (ids: readonly number[]) => [...new Set(ids)];

export function createAssetActions(d: AssetActionsDeps) {
  const { api, sel } = d;
  const fail = (error: unknown) => d.showStatus(errorText(error), 'error');

  // The ids an action on the list applies to; an empty list when there are none.
  const targets = async (r: TargetRequest = {}): Promise<number[]> => {
    if (r.ids) return unique(r.ids);
    if (r.asset && r.onlyThis) return [r.asset.id];
    const { browse, total } = d.shown();
    const { selection, focusedIndex } = sel.state.get();
    const t = listTarget({
      selectable: isSelectable(browse),
      selection,
      assetId: r.asset?.id ?? null,
      focusedIndex,
      total,
    });
    if (t.kind === 'ids') return t.ids;
    if (t.kind === 'none') return [];
    const item = await d.list.item(t.index);
    return item ? [item.id] : [];
  };

  const readRecords = async (ids: readonly number[]): Promise<AssetRecord[]> => {
    const out: AssetRecord[] = [];
    for (let i = 0; i < ids.length; i += ratingReadPage) {
      const page = ids.slice(i, i + ratingReadPage);
      const scope = { ...allScope, assetIds: page };
      out.push(...(await api.listAssets(0, page.length, '', scope, 'name_asc')));
    }
    return out;
  };

  const activeCollection = (): number | null => {
    const { browse } = d.shown();
    return browse.viewMode === 'collection' && !browse.collectionUnionIds ? browse.activeCollectionId : null;
  };

  let ratingRuns = false;
  let rotationRuns = false;

  return {
    targets,

    // A digit key: the focused item, or the selection it belongs to.
    async setRating(value: number) {
      const { browse } = d.shown();
      const { focusedIndex, selection } = sel.state.get();
      if (
        (browse.viewMode === 'source' && browse.sourceMode === 'iphone') ||
        focusedIndex === null ||
        ratingRuns
      )
        return;
      const focused = d.list.itemAt(focusedIndex);
      if (!focused || focused.id < 0) return;
      const ids = selection.has(focused.id) && selection.size > 1 ? [...selection] : [focused.id];
      ratingRuns = true;
      try {
        // The focused item alone is known from a page read for the list as it stands; after a change
        // the list is read again before the next key can rely on it.
        const current = d.list.currentItemAt(focusedIndex);
        const records =
          ids.length === 1 && current?.id === ids[0]
            ? [current]
            : await readRecords(ids.filter((id) => id >= 0));
        const changes: RatingChange[] = records
          .filter((a) => a.id >= 0 && a.rating !== value)
          .map((a) => ({ id: a.id, old: a.rating }));
        if (changes.length === 0) return;
        const done: RatingChange[] = [];
        try {
          await runLimited(changes, ratingCallsInFlight, async (c) => {
            await api.setRating(c.id, value);
            done.push(c);
          });
        } finally {
          // What did change can be undone even when a later call failed.
          if (done.length > 0) {
            d.list.refresh();
            d.history.record(ratingEntry(api, d.hooks, done, value));
            d.hooks.reload();
          }
        }
      } catch (error) {
        fail(error);
      } finally {
        ratingRuns = false;
      }
    },

    async removeFromCatalog(r: TargetRequest = {}, askAbove = true) {
      if (d.shown().browse.viewMode === 'source' && d.shown().browse.sourceMode === 'iphone') return;
      const ids = await targets(r);
      if (ids.length === 0) return;
      if (askAbove && ids.length > removalQuestionAbove) {
        const answer = await d.ask({
          title: `${formatCount(ids.length)} Dateien aus dem Katalog entfernen?`,
          message:
            'Die Dateien bleiben auf der Platte; nur ihre Einträge im Katalog werden entfernt. Rückgängig ist das nur bis zum nächsten Neuladen des Fensters möglich.',
          confirmLabel: 'Aus Katalog entfernen',
          danger: true,
        });
        if (answer !== 'confirm') return;
      }
      d.showStatus(removingText(ids.length));
      let snapshots;
      try {
        snapshots = await api.removeAssetsFromCatalog(ids);
      } catch (error) {
        fail(error);
        return;
      }
      sel.set(new Set());
      const gone = ids.length - snapshots.length;
      if (snapshots.length > 0) d.history.record(removalEntry(api, d.hooks, snapshots, gone));
      else d.showStatus(`Auswahl bereinigt${goneSuffix(gone)}`);
      await d.hooks.loadCatalog().catch(fail);
    },

    async trash(r: TargetRequest = {}) {
      if (d.shown().browse.viewMode === 'source' && d.shown().browse.sourceMode === 'iphone') return;
      const ids = await targets(r);
      if (ids.length === 0) return;
      const question = trashQuestion(ids.length, fileManagerName());
      const answer = await d.ask({ ...question, danger: true });
      if (answer !== 'confirm') return;
      try {
        await api.trashAssets(ids);
      } catch (error) {
        // Some files may have moved before the failure: the catalogue is read again first.
        await d.hooks.loadCatalog().catch(() => undefined);
        d.showFailure(errorText(error));
        return;
      }
      const gone = new Set(ids);
      sel.set((s) => (ids.some((id) => s.has(id)) ? new Set([...s].filter((id) => !gone.has(id))) : s));
      sel.setAnchor(null);
      sel.setFocus(null);
      d.showStatus(trashedText(ids.length));
      await d.hooks.loadCatalog().catch(fail);
    },

    async restoreFromTrash(asset: AssetRecord) {
      try {
        await api.restoreTrashedAssets([asset.id]);
      } catch (error) {
        fail(error);
        return;
      }
      sel.set(new Set());
      d.showStatus('Datei zurückgelegt');
      await d.hooks.loadCatalog().catch(fail);
    },

    // Ctrl+L / Ctrl+R and the viewer: the list target turned one picture after another; the first
    // failure ends the run. True when every picture turned.
    async rotate(direction: 'left' | 'right', r: TargetRequest = {}): Promise<boolean> {
      const { browse } = d.shown();
      if ((browse.viewMode === 'source' && browse.sourceMode === 'iphone') || rotationRuns) return false;
      rotationRuns = true;
      try {
        const ids = (await targets(r)).filter((id) => id >= 0);
        if (ids.length === 0) return false;
        d.setRotating(ids.length);
        const turned: number[] = [];
        try {
          for (const id of ids) {
            await api.rotateAsset(id, direction);
            d.dropThumbnails([id]);
            turned.push(id);
          }
        } catch (error) {
          fail(error);
        }
        const { focusedIndex } = sel.state.get();
        const focused = focusedIndex === null ? undefined : d.list.currentItemAt(focusedIndex);
        if (focused && turned.includes(focused.id)) d.list.refresh();
        d.setRotating(null);
        if (turned.length === ids.length) d.showStatus(rotatedText(turned.length));
        // Pictures turned before a failure are new on disk too.
        if (turned.length > 0) d.hooks.reload();
        return turned.length === ids.length;
      } catch (error) {
        d.setRotating(null);
        fail(error);
        return false;
      } finally {
        rotationRuns = false;
      }
    },

    async rename(asset: AssetRecord) {
      const input = await d.askText({
        title: 'Medium umbenennen',
        message: 'Neuer Dateiname (die Dateiendung bleibt erhalten):',
        confirmLabel: 'Umbenennen',
        value: fileStem(asset.filename),
      });
      if (input === null) return;
      const name = renamedFileName(asset.filename, input);
      if (name === null) {
        d.showStatus('Bitte einen Dateinamen eingeben.', 'error');
        return;
      }
      if (name === asset.filename) return;
      try {
        const move = await api.renameAssetFile(asset.id, name);
        d.history.record(renameFileEntry(api, d.hooks, move));
        d.dropThumbnails([asset.id]);
        d.refreshGrid();
        d.showStatus(`Medium umbenannt: ${name}`);
        await d.hooks.loadCatalog();
      } catch (error) {
        d.showFailure(errorText(error));
      }
    },

    // A drag inside the grid: the ids go before or after the target, in the folder's own order or the
    // collection's stored order. Any other list has no order of its own to change.
    async reorder(ids: readonly number[], targetId: number, placeAfter: boolean) {
      const moved = unique(ids).filter((id) => id !== targetId);
      if (moved.length === 0) return;
      const { browse, query, scope, sortOrder } = d.shown();
      const folder = browse.activeFolderPath;
      try {
        if (
          browse.viewMode === 'source' &&
          browse.sourceMode === 'folders' &&
          folder &&
          folder !== trashFolderKey
        ) {
          const sub = browse.includeSubfolders;
          const before = await api.listFolderAssetOrder(folder, sub);
          // A folder shown in another order first keeps that order as its own.
          const initial = sortOrder === 'manual' ? null : await api.listAssetIds(query, scope, sortOrder);
          await api.reorderFolderAssets(folder, moved, targetId, placeAfter, sub, initial);
          d.setSortOrder('manual');
          const after = await api.listFolderAssetOrder(folder, sub);
          const entry = folderOrderEntry(api, d.hooks, folder, before, after);
          // The switch to the folder's own order is part of the step: undo shows the folder sorted as
          // it was again (its stored order alone would list it by id, which the user never saw).
          d.history.record(
            sortOrder === 'manual'
              ? entry
              : {
                  ...entry,
                  undo: async () => {
                    await entry.undo();
                    d.setSortOrder(sortOrder);
                  },
                  redo: async () => {
                    await entry.redo();
                    d.setSortOrder('manual');
                  },
                },
          );
          sel.set(new Set(moved));
          sel.remembered.assetId = moved[0];
          sel.remembered.restoreId = moved[0];
          d.showStatus('Eigene Reihenfolge gespeichert');
          await d.hooks.loadCatalog();
          d.reveal();
          return;
        }
        const collection = activeCollection();
        if (collection === null) return;
        if (browse.includeCollectionSubfolders) d.includeCollectionSubfolders(false);
        const before = await api.listCollectionAssetOrder(collection);
        if (sortOrder !== 'manual') {
          const direct = { ...scope, includeSubfolders: false };
          await api.setCollectionAssetOrder(collection, await api.listAssetIds(query, direct, sortOrder));
          d.setSortOrder('manual');
        }
        await api.reorderAssets(collection, moved, targetId, placeAfter);
        const after = await api.listCollectionAssetOrder(collection);
        d.history.record(collectionOrderEntry(api, d.hooks, collection, before, after));
        d.showStatus('Reihenfolge gespeichert');
        await d.hooks.loadCatalog();
      } catch (error) {
        fail(error);
      }
    },

    async removeFromCollection(r: TargetRequest = {}) {
      const collection = activeCollection();
      if (collection === null) {
        d.showStatus('Bitte zuerst eine konkrete Sammlung auswählen');
        return;
      }
      try {
        const ids = await targets(r);
        const order = await api.listCollectionAssetOrder(collection);
        const members = new Set(order);
        const removed = ids.filter((id) => members.has(id));
        if (removed.length === 0) {
          d.showStatus('Auswahl ist nicht in dieser Sammlung');
          return;
        }
        await api.removeAssetsFromCollection(collection, removed);
        d.history.record(collectionRemoveEntry(api, d.hooks, collection, removed, order));
        sel.set(new Set());
        await d.hooks.reloadCollections();
      } catch (error) {
        fail(error);
      }
    },

    // The saved places of the preferences: a new name, or a new name for one of them.
    async createSavedPlace(name: string) {
      const trimmed = name.trim();
      if (trimmed === '') return;
      try {
        await api.createManualLocation(trimmed);
        await d.refreshSavedPlaces();
        d.showStatus(`Ort vorbereitet: ${trimmed}`);
      } catch (error) {
        fail(error);
      }
    },

    async renameSavedPlace(previous: string, replacement: string) {
      const trimmed = replacement.trim();
      if (trimmed === '' || trimmed === previous) return;
      try {
        await api.renameManualLocation(previous, trimmed);
        await d.refreshSavedPlaces();
      } catch (error) {
        fail(error);
      }
    },

    // The Delete key: out of the shown collection there, else out of the catalogue.
    deleteKey() {
      return activeCollection() !== null ? this.removeFromCollection() : this.removeFromCatalog();
    },
  };
}

export type AssetActions = ReturnType<typeof createAssetActions>;
