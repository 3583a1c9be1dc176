// What the collection tree does to the catalogue: create, rename, delete, move and fill collections,
// each with its undo entry; export them, send them to TrackLoom, shuffle their stored order and start
// the audio analyses over them. Every outcome is told in the status line; a failed create, rename or
// delete also in the message box.
import type { BackendApi } from '../../platform/backendApi';
import type { ImportProgress } from '../../platform/commands';
import { shuffled, topmostIds, type Placement } from '../../model/collectionTree';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import type { CollectionSide } from './collectionSide';
import { exportCollection, slideshowExportedStatus } from './collectionTransfer';
import type { Dialogs } from '../window/dialogs';
import type { UndoHistory } from '../window/undo';
import {
  collectionAddEntry,
  collectionCreateEntry,
  collectionDeleteEntry,
  collectionMoveEntry,
  collectionRenameEntry,
  collectionShuffleEntry,
  collectionSubtree,
  type UndoHooks,
} from '../window/undoEntries';

export interface CollectionActionDeps {
  api: BackendApi;
  side: CollectionSide;
  history: UndoHistory;
  hooks: UndoHooks;
  ask: Dialogs['ask'];
  askText: Dialogs['askText'];
  showStatus: (text: string, kind?: 'error') => void;
  showFailure: (text: string) => void;
  // The assets selected in the grid now.
  assetSelection: () => readonly number[];
  applyJob: (key: 'loudness', record: ImportProgress) => void;
  // The label of the undo shortcut, as the menu shows it.
  undoKeyLabel: string;
  random?: () => number;
}

export type CollectionActions = ReturnType<typeof createCollectionActions>;

export function createCollectionActions(d: CollectionActionDeps) {
  const { api, side, history, hooks, showStatus } = d;
  const nodes = () => side.state.get().nodes;
  const nameOf = (id: number) => side.nodeById(id)?.name ?? 'Sammlung';
  // The tree read again, with the grid while it shows the collections.
  const refreshShown = () => side.refresh(side.state.get().viewMode === 'collection');

  return {
    // Throws the failure after showing it, so the form that asked stays open.
    async create(parentId: number | null, typed: string): Promise<void> {
      const name = typed.trim();
      if (!name) return;
      const assets = [...d.assetSelection()];
      try {
        const id = await api.createCollection(name, parentId);
        if (assets.length > 0) await api.addAssetsToCollection(id, assets);
        history.record(collectionCreateEntry(api, hooks, id, name, parentId, assets));
        await hooks.loadCatalog();
        side.activate(id);
      } catch (error) {
        d.showFailure(errorText(error));
        throw error;
      }
    },

    async rename(id: number, typed: string): Promise<void> {
      const node = side.nodeById(id);
      const name = typed.trim();
      if (!node || !name || name === node.name) return;
      try {
        await api.renameCollection(id, name);
      } catch (error) {
        d.showFailure(errorText(error));
        throw error;
      }
      history.record(collectionRenameEntry(api, hooks, id, node.name, name));
      showStatus(`Sammlung umbenannt: ${name}`);
      await hooks.loadCatalog();
    },

    async remove(id: number): Promise<void> {
      const node = side.nodeById(id);
      if (!node) return;
      const answer = await d.ask({
        title: 'Sammlung wirklich löschen ?',
        message: `> ${node.name}<`,
        confirmLabel: 'Löschen',
        danger: true,
      });
      if (answer !== 'confirm') return;
      try {
        // What the undo rebuilds is read before anything goes.
        const tree = await collectionSubtree(api, nodes(), id);
        await api.deleteCollection(id);
        history.record(collectionDeleteEntry(api, hooks, tree, node.parent_id, id));
        hooks.showAllCollections();
        showStatus(`Sammlung gelöscht: ${node.name}`);
        await hooks.loadCatalog();
      } catch (error) {
        d.showFailure(errorText(error));
      }
    },

    async move(
      ids: readonly number[],
      parentId: number | null,
      targetId: number | null,
      placement: Placement,
    ) {
      const all = nodes();
      const moves = topmostIds(all, ids).map((id) => ({
        id,
        oldParent: all.find((n) => n.id === id)?.parent_id ?? null,
      }));
      if (moves.length === 0) return;
      const done: typeof moves = [];
      try {
        for (const m of moves) {
          await api.moveCollectionAt(m.id, parentId, targetId, placement);
          done.push(m);
        }
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
      // What moved before a failure can be undone too.
      const entry = collectionMoveEntry(api, hooks, done, parentId, targetId, placement);
      if (entry) history.record(entry);
      await hooks.loadCatalog().catch(() => undefined);
    },

    // Assets dropped on a collection; only those not there before can be undone.
    async addAssets(id: number, assetIds: readonly number[]): Promise<void> {
      const name = nameOf(id);
      try {
        const before = new Set(await api.listAssetIds('', side.collectionScope(id), 'manual'));
        const added = await api.addAssetsToCollection(id, [...assetIds]);
        const entry = collectionAddEntry(
          api,
          hooks,
          id,
          name,
          assetIds.filter((a) => !before.has(a)),
        );
        if (entry) history.record(entry);
        showStatus(
          added > 0
            ? `${formatCount(added)} Medien zu „${name}“ hinzugefügt`
            : `Die Medien sind bereits in „${name}“`,
        );
        await refreshShown();
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },

    exportCollection: (id: number) =>
      exportCollection(
        {
          api,
          selectedCollectionId: () => id,
          collections: nodes,
          askText: d.askText,
          showStatus,
          reloadCollections: () => side.refresh(),
        },
        id,
      ),

    async exportSlideshow(id: number) {
      try {
        showStatus(slideshowExportedStatus(await api.exportCollectionSlideshow(id, false)));
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },

    async publish(id: number) {
      try {
        const r = await api.trackLoomPublishCollection(id);
        showStatus(`TrackLoom-Playlist „${r.name}“ gesendet · ${formatCount(r.tracks)} Titel`);
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },

    // The audio analyses over the collection and everything below it, in name order.
    async analyse(id: number, kind: 'silence' | 'loudness') {
      const label = kind === 'silence' ? 'Audioblenden-Analyse' : 'Lautheitsanalyse';
      try {
        const ids = await api.listAssetIds('', side.collectionScope(id), 'name_asc');
        if (kind === 'silence') await api.startPartySilenceAnalysis(ids);
        else {
          await api.startLoudnessAnalysis(ids);
          d.applyJob('loudness', await api.loudnessProgress());
        }
        showStatus(`${label} für „${nameOf(id)}“ läuft im Hintergrund.`);
      } catch (error) {
        showStatus(`${label}: ${errorText(error)}`, 'error');
      }
    },

    async shuffle(id: number) {
      const name = nameOf(id);
      const answer = await d.ask({
        title: `„${name}“ zufällig sortieren?`,
        message:
          'Die gespeicherte Reihenfolge der Sammlung wird neu gemischt. Ein anschließender TrackLoom-Export ' +
          `übernimmt diese Reihenfolge. Mit ${d.undoKeyLabel} lässt sie sich wiederherstellen.`,
        confirmLabel: 'Zufällig sortieren',
      });
      if (answer !== 'confirm') return;
      try {
        const before = await api.listCollectionAssetOrder(id);
        if (before.length < 2) {
          showStatus('Diese Sammlung hat zu wenige Titel zum Sortieren.');
          return;
        }
        const after = shuffled(before, d.random);
        await api.setCollectionAssetOrder(id, after);
        history.record(collectionShuffleEntry(api, hooks, id, before, after));
        await side.refresh(true);
        showStatus(`„${name}“ zufällig sortiert`);
      } catch (error) {
        showStatus(`Zufällig sortieren: ${errorText(error)}`, 'error');
      }
    },
  };
}
