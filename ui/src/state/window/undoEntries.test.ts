import { describe, expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import type { AssetCatalogSnapshot, CollectionEntry } from '../../platform/commands';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { UndoHistory, undoStackLimit, type UndoEntry } from './undo';
import {
  collectionAddEntry,
  collectionCreateEntry,
  collectionDeleteEntry,
  collectionMoveEntry,
  collectionOrderEntry,
  collectionRemoveEntry,
  collectionRenameEntry,
  collectionShuffleEntry,
  collectionSubtree,
  fileMovesEntry,
  folderOrderEntry,
  keywordModifyEntry,
  keywordSetEntry,
  ratingCallsInFlight,
  ratingEntry,
  removalEntry,
  renameFileEntry,
  runLimited,
  type UndoHooks,
} from './undoEntries';

const ok = () => null;
const answering: Handlers = {
  set_rating: ok,
  restore_assets_to_catalog: ok,
  start_thumbnail_backfill: ok,
  remove_assets_from_catalog: () => [],
  move_asset_files: ({ moves }) => moves,
  restore_asset_keyword_snapshots: ok,
  set_asset_keywords: ok,
  modify_asset_keywords: ok,
  set_collection_asset_order: ok,
  set_folder_asset_order: ok,
  add_assets_to_collection: ({ assetIds }) => assetIds.length,
  remove_assets_from_collection: ({ assetIds }) => assetIds.length,
  delete_collection: ok,
  rename_collection: ok,
  move_collection_at: ok,
};

// The client on a platform that logs its calls, and hooks that log what the window was told.
function setup(extra: Handlers = {}) {
  const platform = memoryPlatform({ ...answering, ...extra });
  const api = createBackendApi(platform);
  const told: string[] = [];
  const hooks: UndoHooks = {
    reload: () => told.push('reload'),
    loadCatalog: async () => void told.push('load'),
    reloadCollections: async () => void told.push('collections'),
    showAllCollections: () => told.push('all collections'),
    activateCollection: (id) => told.push(`activate ${id}`),
  };
  const steps = async (entry: UndoEntry, kind: 'undo' | 'redo') => {
    platform.calls.length = 0;
    told.length = 0;
    await entry[kind]();
    return [...platform.calls.map((c) => [c.cmd, c.args]), ...told];
  };
  return { api, hooks, steps, platform };
}

const snapshot = (id: number) => ({ id, path: `/f/${id}.jpg` }) as AssetCatalogSnapshot;
const move = { asset_id: 5, old_path: '/f/a.jpg', new_path: '/f/b.jpg' };
const back = { asset_id: 5, old_path: '/f/b.jpg', new_path: '/f/a.jpg' };

describe('each undo entry walks its commands', () => {
  const { api, hooks, steps } = setup();
  test.each([
    [
      'rating of several',
      ratingEntry(
        api,
        hooks,
        [
          { id: 1, old: 0 },
          { id: 2, old: 4 },
        ],
        3,
      ),
      'Bewertung für 2 Dateien geändert',
      [['set_rating', { id: 1, rating: 0 }], ['set_rating', { id: 2, rating: 4 }], 'reload'],
      [['set_rating', { id: 1, rating: 3 }], ['set_rating', { id: 2, rating: 3 }], 'reload'],
    ],
    [
      'moved files',
      fileMovesEntry(api, hooks, '1 Dateien verschoben', [move]),
      '1 Dateien verschoben',
      [['move_asset_files', { moves: [back] }], 'load'],
      [['move_asset_files', { moves: [move] }], 'load'],
    ],
    [
      'a renamed file',
      renameFileEntry(api, hooks, move),
      'Medium umbenannt: „a.jpg“ → „b.jpg“',
      [['move_asset_files', { moves: [back] }], 'load'],
      [['move_asset_files', { moves: [move] }], 'load'],
    ],
    [
      'replaced keywords',
      keywordSetEntry(api, hooks, [{ id: 1, keywords: 'alt' }], [1], 'neu', false),
      'Schlagworte ersetzt',
      [['restore_asset_keyword_snapshots', { snapshots: [{ id: 1, keywords: 'alt' }] }], 'reload'],
      [['set_asset_keywords', { assetIds: [1], keywords: 'neu', append: false }], 'reload'],
    ],
    [
      'a changed keyword',
      keywordModifyEntry(api, hooks, [{ id: 1, keywords: 'a' }], [1], 'a', 'b', 'Schlagwort geändert'),
      'Schlagwort geändert',
      [['restore_asset_keyword_snapshots', { snapshots: [{ id: 1, keywords: 'a' }] }], 'reload'],
      [['modify_asset_keywords', { assetIds: [1], previous: 'a', replacement: 'b' }], 'reload'],
    ],
    [
      'a shuffled collection',
      collectionShuffleEntry(api, hooks, 4, [1, 2], [2, 1]),
      'Sammlung zufällig sortiert',
      [['set_collection_asset_order', { nodeId: 4, assetIds: [1, 2] }], 'collections'],
      [['set_collection_asset_order', { nodeId: 4, assetIds: [2, 1] }], 'collections'],
    ],
    [
      'a reorder in a collection',
      collectionOrderEntry(api, hooks, 4, [1, 2], [2, 1]),
      'Reihenfolge geändert',
      [['set_collection_asset_order', { nodeId: 4, assetIds: [1, 2] }], 'load'],
      [['set_collection_asset_order', { nodeId: 4, assetIds: [2, 1] }], 'load'],
    ],
    [
      "a reorder in a folder's own order",
      folderOrderEntry(api, hooks, '/f', [1, 2], [2, 1]),
      'Eigene Reihenfolge geändert',
      [['set_folder_asset_order', { folderPath: '/f', assetIds: [1, 2] }], 'load'],
      [['set_folder_asset_order', { folderPath: '/f', assetIds: [2, 1] }], 'load'],
    ],
    [
      'assets taken out of a collection go back to their places',
      collectionRemoveEntry(api, hooks, 4, [2], [1, 2, 3]),
      '1 Medien aus Sammlung entfernt',
      [
        ['add_assets_to_collection', { nodeId: 4, assetIds: [2] }],
        ['set_collection_asset_order', { nodeId: 4, assetIds: [1, 2, 3] }],
        'collections',
      ],
      [['remove_assets_from_collection', { nodeId: 4, assetIds: [2] }], 'collections'],
    ],
    [
      'assets added to a collection',
      collectionAddEntry(api, hooks, 4, 'Urlaub', [2, 3])!,
      '2 Medien zu „Urlaub“ hinzugefügt',
      [['remove_assets_from_collection', { nodeId: 4, assetIds: [2, 3] }], 'collections'],
      [['add_assets_to_collection', { nodeId: 4, assetIds: [2, 3] }], 'collections'],
    ],
    [
      'a renamed collection',
      collectionRenameEntry(api, hooks, 4, 'Alt', 'Neu'),
      'Sammlung umbenannt: „Alt“ → „Neu“',
      [['rename_collection', { nodeId: 4, name: 'Alt' }], 'load'],
      [['rename_collection', { nodeId: 4, name: 'Neu' }], 'load'],
    ],
    [
      'moved collections go back inside their old parents',
      collectionMoveEntry(
        api,
        hooks,
        [
          { id: 4, oldParent: 1 },
          { id: 5, oldParent: null },
        ],
        2,
        7,
        'before',
      )!,
      '2 Sammlungen verschoben',
      [
        ['move_collection_at', { nodeId: 4, parentId: 1, targetId: null, placement: 'inside' }],
        ['move_collection_at', { nodeId: 5, parentId: null, targetId: null, placement: 'inside' }],
        'load',
      ],
      [
        ['move_collection_at', { nodeId: 4, parentId: 2, targetId: 7, placement: 'before' }],
        ['move_collection_at', { nodeId: 5, parentId: 2, targetId: 7, placement: 'before' }],
        'load',
      ],
    ],
  ])('%s', async (_what, entry, label, undo, redo) => {
    expect(entry.label).toBe(label);
    expect(await steps(entry, 'undo')).toEqual(undo);
    expect(await steps(entry, 'redo')).toEqual(redo);
  });

  test('nothing to record: no new members, or a move that changed no parent and placed inside', () => {
    expect(collectionAddEntry(api, hooks, 4, 'Urlaub', [])).toBeNull();
    expect(collectionMoveEntry(api, hooks, [{ id: 4, oldParent: 2 }], 2, null, 'inside')).toBeNull();
    expect(collectionMoveEntry(api, hooks, [{ id: 4, oldParent: 2 }], 2, 9, 'after')).not.toBeNull();
  });
});

describe('entries whose steps keep their own data', () => {
  test('a second undo of a removal after its redo restores the first snapshots again', async () => {
    // The redo's removal answers snapshots of its own; the entry keeps the ones of the first removal.
    const { api, hooks, steps } = setup({ remove_assets_from_catalog: () => [snapshot(99)] });
    const entry = removalEntry(api, hooks, [snapshot(1), snapshot(2)], 1);
    expect(entry.label).toBe('2 Dateien aus Katalog entfernt · 1 Eintrag war bereits nicht mehr im Katalog');
    // The removal deleted their thumbnails: the backfill renders them again.
    const restore = [
      ['restore_assets_to_catalog', { snapshots: [snapshot(1), snapshot(2)] }],
      ['start_thumbnail_backfill', {}],
      'load',
    ];
    expect(await steps(entry, 'undo')).toEqual(restore);
    expect(await steps(entry, 'redo')).toEqual([
      ['remove_assets_from_catalog', { assetIds: [1, 2] }],
      'load',
    ]);
    expect(await steps(entry, 'undo')).toEqual(restore);
  });

  test('a created collection comes back under a new id, which the next undo deletes', async () => {
    let next = 30;
    const { api, hooks, steps } = setup({ create_collection: () => ++next });
    const entry = collectionCreateEntry(api, hooks, 12, 'Urlaub', 3, [5, 6]);
    expect(entry.label).toBe('Sammlung „Urlaub“ mit 2 Medien angelegt');
    expect(await steps(entry, 'undo')).toEqual([
      ['delete_collection', { nodeId: 12 }],
      'all collections',
      'load',
    ]);
    expect(await steps(entry, 'redo')).toEqual([
      ['create_collection', { name: 'Urlaub', parentId: 3 }],
      ['add_assets_to_collection', { nodeId: 31, assetIds: [5, 6] }],
      'load',
      'activate 31',
    ]);
    expect(await steps(entry, 'undo')).toEqual([
      ['delete_collection', { nodeId: 31 }],
      'all collections',
      'load',
    ]);
  });

  test('a deleted collection is rebuilt depth first with its stored orders; redo deletes the rebuilt root', async () => {
    const tree: CollectionEntry[] = [
      { id: 10, parent_id: 1, name: 'Reise', position: 0, asset_count: 2 },
      { id: 12, parent_id: 10, name: 'Tag 2', position: 1, asset_count: 1 },
      { id: 11, parent_id: 10, name: 'Tag 1', position: 0, asset_count: 0 },
      { id: 13, parent_id: 12, name: 'Abend', position: 0, asset_count: 1 },
      { id: 14, parent_id: 1, name: 'Anderes', position: 1, asset_count: 1 },
    ];
    const orders: Record<number, number[]> = { 10: [3, 1], 11: [], 12: [7], 13: [8], 14: [9] };
    let next = 100;
    const { api, hooks, steps } = setup({
      list_collection_asset_order: ({ nodeId }) => orders[nodeId],
      create_collection: () => ++next,
    });
    const saved = await collectionSubtree(api, tree, 10);
    const entry = collectionDeleteEntry(api, hooks, saved, 1, 10);
    expect(entry.label).toBe('Sammlung „Reise“ gelöscht');
    expect(await steps(entry, 'undo')).toEqual([
      ['create_collection', { name: 'Reise', parentId: 1 }],
      ['add_assets_to_collection', { nodeId: 101, assetIds: [3, 1] }],
      ['create_collection', { name: 'Tag 1', parentId: 101 }],
      ['create_collection', { name: 'Tag 2', parentId: 101 }],
      ['add_assets_to_collection', { nodeId: 103, assetIds: [7] }],
      ['create_collection', { name: 'Abend', parentId: 103 }],
      ['add_assets_to_collection', { nodeId: 104, assetIds: [8] }],
      'load',
      'activate 101',
    ]);
    expect(await steps(entry, 'redo')).toEqual([
      ['delete_collection', { nodeId: 101 }],
      'all collections',
      'load',
    ]);
  });

  test('ratings go out with a bounded number of calls in flight, and the first failure is passed on', async () => {
    let inFlight = 0;
    let most = 0;
    const seen: number[] = [];
    await expect(
      runLimited(
        Array.from({ length: 40 }, (_, i) => i),
        ratingCallsInFlight,
        async (i) => {
          inFlight++;
          most = Math.max(most, inFlight);
          await new Promise((r) => setTimeout(r, 1));
          inFlight--;
          seen.push(i);
          if (i === 20) throw 'kaputt';
        },
      ),
    ).rejects.toBe('kaputt');
    expect(most).toBe(ratingCallsInFlight);
    // After the failure no new call starts; those already running end.
    expect(seen.length).toBeLessThan(40);
  });
});

describe('the stacks', () => {
  test('keep their newest entries only: the 101st drops the oldest', async () => {
    const shown: string[] = [];
    const h = new UndoHistory({ showStatus: (t) => shown.push(t), blocked: () => false });
    const undone: string[] = [];
    for (let i = 1; i <= undoStackLimit + 1; i++)
      h.record({ label: `E${i}`, undo: async () => void undone.push(`E${i}`), redo: async () => undefined });
    expect(h.sizes).toEqual({ undo: undoStackLimit, redo: 0 });
    for (let i = 0; i < undoStackLimit + 1; i++) await h.undo();
    expect(undone[0]).toBe(`E${undoStackLimit + 1}`);
    expect(undone[undone.length - 1]).toBe('E2');
    expect(shown[shown.length - 1]).toBe('Nichts rückgängig zu machen');
  });
});
