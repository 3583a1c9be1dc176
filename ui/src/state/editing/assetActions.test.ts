import { describe, expect, test } from 'vitest';
import type { AssetCatalogSnapshot } from '../../platform/commands';
import type { Handlers } from '../../platform/memory';
import { asset } from '../../test/fixtures';
import { settle, windowModel } from '../../test/windowModel';
import { ratingReadPage } from './assetActions';
import { ratingCallsInFlight } from '../window/undoEntries';

// A catalogue of `count` images whose ratings and rows the commands change.
function catalogue(count = 50, extra: Handlers = {}) {
  const ratings = new Map<number, number>();
  const gone = new Set<number>();
  const record = (id: number) => asset(id, { rating: ratings.get(id) ?? 0 });
  let inFlight = 0;
  let mostInFlight = 0;
  const handlers: Handlers = {
    list_assets: ({ offset, limit, assetIds }) => {
      const ids = assetIds ?? Array.from({ length: count }, (_, i) => i + 1);
      return ids
        .filter((id) => !gone.has(id))
        .slice(offset, offset + limit)
        .map(record);
    },
    set_rating: async ({ id, rating }) => {
      inFlight++;
      mostInFlight = Math.max(mostInFlight, inFlight);
      await new Promise((r) => setTimeout(r, 0));
      inFlight--;
      ratings.set(id, rating);
      return null;
    },
    remove_assets_from_catalog: ({ assetIds }) => {
      const present = assetIds.filter((id) => !gone.has(id));
      present.forEach((id) => gone.add(id));
      return present.map((id) => ({ id, path: `/fotos/urlaub/bild-${id}.jpg` }) as AssetCatalogSnapshot);
    },
    restore_assets_to_catalog: ({ snapshots }) => {
      snapshots.forEach((s) => gone.delete(s.id));
      return null;
    },
    ...extra,
  };
  const m = windowModel(handlers);
  m.showList();
  const calls = (cmd: string) =>
    m.platform.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
  const focus = async (index: number, selected: number[] = []) => {
    m.w.list.load([0, 1, 2, 3]);
    m.w.view.set.totalCount(count);
    await settle();
    m.w.sel.setFocus(index);
    m.w.sel.set(new Set(selected));
  };
  // The window's questions, answered by the test.
  const answer = (reply: 'confirm' | 'cancel') => {
    const asked = m.w.dialogs.state.get().confirm;
    if (!asked) throw new Error('no question');
    if (reply === 'confirm') asked.onConfirm();
    else asked.onCancel?.();
    return asked;
  };
  return { ...m, ratings, gone, calls, focus, answer, mostInFlight: () => mostInFlight };
}

describe('turning pictures', () => {
  // Each turn notes the wait shown over the window while it runs.
  const turning = (fail?: number) => {
    const waits: (number | null)[] = [];
    const c = catalogue(50, {
      rotate_asset: ({ id }) => {
        waits.push(c.w.overlays.state.get().rotating);
        if (id === fail) throw 'Bild konnte nicht gedreht werden: exit status: 1';
        return null;
      },
    });
    return { c, waits };
  };

  test('the selection turns one picture after another under a counting wait, each thumbnail dropped', async () => {
    const { c, waits } = turning();
    await c.focus(0, [1, 2, 3]);
    const revision = c.w.catalog.state.get().reloadRevision;
    expect(await c.w.actions.rotate('left')).toBe(true);
    expect(c.calls('rotate_asset')).toEqual([1, 2, 3].map((id) => ({ id, direction: 'left' })));
    expect(waits).toEqual([3, 3, 3]);
    expect(c.dropped).toEqual([[1], [2], [3]]);
    expect(c.w.overlays.state.get().rotating).toBeNull();
    expect(c.said.at(-1)).toBe('3 Bilder gedreht');
    expect(c.w.catalog.state.get().reloadRevision).toBeGreaterThan(revision);
  });

  test('the first failure ends the run in the status line; what turned before it is reloaded', async () => {
    const { c } = turning(2);
    await c.focus(0, [1, 2, 3]);
    const revision = c.w.catalog.state.get().reloadRevision;
    expect(await c.w.actions.rotate('right')).toBe(false);
    expect(c.calls('rotate_asset').map((a) => a.id)).toEqual([1, 2]);
    expect(c.said.at(-1)).toBe('Bild konnte nicht gedreht werden: exit status: 1');
    expect(c.w.overlays.state.get().rotating).toBeNull();
    expect(c.w.catalog.state.get().reloadRevision).toBeGreaterThan(revision);
  });

  test('a given asset outside the selection turns alone; the device list turns nothing', async () => {
    const { c } = turning();
    await c.focus(0, [1, 2]);
    expect(await c.w.actions.rotate('right', { asset: asset(7) })).toBe(true);
    expect(c.calls('rotate_asset').map((a) => a.id)).toEqual([7]);
    expect(c.said.at(-1)).toBe('1 Bild gedreht');
    c.w.pane.set.sourceMode('iphone');
    expect(await c.w.actions.rotate('right', { asset: asset(8) })).toBe(false);
    expect(c.calls('rotate_asset')).toHaveLength(1);
  });
});

describe('rating by digit', () => {
  test('the selection of the focused item skips those already rated so and records one entry', async () => {
    const c = catalogue();
    c.ratings.set(2, 3);
    c.ratings.set(4, 3);
    await c.focus(0, [1, 2, 3, 4, 5]);
    await c.w.actions.setRating(3);
    expect(c.calls('set_rating').map((a) => a.id)).toEqual([1, 3, 5]);
    expect(c.said.at(-1)).toBe('Bewertung für 3 Dateien geändert');
    expect(c.w.history.sizes.undo).toBe(1);
    await c.w.history.undo();
    expect([1, 2, 3, 4, 5].map((id) => c.ratings.get(id))).toEqual([0, 3, 0, 3, 0]);
    expect(c.said.at(-1)).toBe('Rückgängig: Bewertung für 3 Dateien geändert');
  });

  test.each([
    ['a focused item outside the selection alone', 0, [5, 6], 'Bewertung geändert: 0 → 4', [1]],
    ['a focused item that is the only one selected', 1, [2], 'Bewertung geändert: 0 → 4', [2]],
  ])('%s', async (_what, index, selected, label, rated) => {
    const c = catalogue();
    await c.focus(index, selected);
    await c.w.actions.setRating(4);
    expect(c.calls('set_rating').map((a) => a.id)).toEqual(rated);
    expect(c.said.at(-1)).toBe(label);
  });

  test('nothing to change records nothing; without a loaded focused item nothing happens', async () => {
    const c = catalogue();
    c.ratings.set(1, 2);
    await c.focus(0);
    await c.w.actions.setRating(2);
    c.w.sel.setFocus(null);
    await c.w.actions.setRating(5);
    expect(c.calls('set_rating')).toEqual([]);
    expect(c.w.history.sizes.undo).toBe(0);
  });

  test('a large selection reads old ratings a page at a time and keeps few calls in flight', async () => {
    const c = catalogue(450);
    await c.focus(
      0,
      Array.from({ length: 450 }, (_, i) => i + 1),
    );
    await c.w.actions.setRating(1);
    const reads = c.calls('list_assets').filter((a) => Array.isArray(a.assetIds));
    expect(reads.map((a) => (a.assetIds as number[]).length)).toEqual([ratingReadPage, ratingReadPage, 50]);
    expect(c.calls('asset_data')).toEqual([]);
    expect(c.calls('set_rating')).toHaveLength(450);
    expect(c.mostInFlight()).toBe(ratingCallsInFlight);
  });

  test('a failed call shows its text, and the ratings that did change stay undoable', async () => {
    const c = catalogue(50, {
      set_rating: ({ id }) => {
        if (id === 3) throw 'Datenbank gesperrt';
        return null;
      },
    });
    await c.focus(0, [1, 2, 3]);
    await c.w.actions.setRating(5);
    expect(c.w.status.state.get().text).toBe('Datenbank gesperrt');
    expect(c.w.history.sizes.undo).toBe(1);
  });
});

describe('removal from the catalogue', () => {
  test('ids already gone give the suffix; undo brings the rows back, redo removes them again', async () => {
    const c = catalogue();
    c.gone.add(3);
    await c.focus(0, [1, 2, 3]);
    await c.w.actions.removeFromCatalog();
    expect(c.calls('remove_assets_from_catalog')).toEqual([{ assetIds: [1, 2, 3] }]);
    expect(c.said).toContain('3 Dateien werden aus dem Katalog entfernt …');
    expect(c.said.at(-1)).toBe(
      '2 Dateien aus Katalog entfernt · 1 Eintrag war bereits nicht mehr im Katalog',
    );
    expect(c.w.sel.state.get().selection.size).toBe(0);
    await c.w.history.undo();
    expect([1, 2].map((id) => c.gone.has(id))).toEqual([false, false]);
    await c.w.history.redo();
    expect([1, 2].map((id) => c.gone.has(id))).toEqual([true, true]);
  });

  test('only gone ids clean the selection and record nothing', async () => {
    const c = catalogue();
    c.gone.add(1);
    c.gone.add(2);
    await c.focus(0, [1, 2]);
    await c.w.actions.removeFromCatalog();
    expect(c.said.at(-1)).toBe('Auswahl bereinigt · 2 Einträge waren bereits nicht mehr im Katalog');
    expect(c.w.history.sizes.undo).toBe(0);
  });

  test('the menu entry for this file alone leaves the rest of the selection out', async () => {
    const c = catalogue();
    await c.focus(0, [1, 2]);
    await c.w.actions.removeFromCatalog({ asset: asset(2), onlyThis: true });
    expect(c.calls('remove_assets_from_catalog')).toEqual([{ assetIds: [2] }]);
    expect(c.said.at(-1)).toBe('1 Datei aus Katalog entfernt');
  });

  test('a failure changes nothing in the window', async () => {
    const c = catalogue(50, {
      remove_assets_from_catalog: () => {
        throw 'Katalog ist schreibgeschützt';
      },
    });
    await c.focus(0, [1, 2]);
    await c.w.actions.removeFromCatalog();
    expect(c.w.status.state.get().text).toBe('Katalog ist schreibgeschützt');
    expect([...c.w.sel.state.get().selection]).toEqual([1, 2]);
    expect(c.w.history.sizes.undo).toBe(0);
  });

  test.each([
    [50, null, 1],
    [51, 'cancel', 0],
    [51, 'confirm', 1],
  ] as const)('%i files: question %s, removals %i', async (count, reply, removals) => {
    const c = catalogue(60);
    await c.focus(
      0,
      Array.from({ length: count }, (_, i) => i + 1),
    );
    const done = c.w.actions.removeFromCatalog();
    await settle();
    if (reply === null) expect(c.w.dialogs.state.get().confirm).toBeNull();
    else {
      const asked = c.answer(reply);
      expect([asked.title, asked.confirmLabel, asked.danger]).toEqual([
        `${count} Dateien aus dem Katalog entfernen?`,
        'Aus Katalog entfernen',
        true,
      ]);
    }
    await done;
    expect(c.calls('remove_assets_from_catalog')).toHaveLength(removals);
    if (removals === 0) expect(c.w.sel.state.get().selection.size).toBe(count);
  });

  test('the Delete key has nothing to remove in the iPhone tab', async () => {
    const c = catalogue();
    c.w.pane.set.sourceMode('iphone');
    c.w.sel.set(new Set([-1, -2]));
    await c.w.actions.deleteKey();
    await c.w.actions.trash();
    expect(c.calls('remove_assets_from_catalog')).toEqual([]);
    expect(c.calls('trash_assets')).toEqual([]);
  });
});

describe('the Trash', () => {
  test('asks with the danger button, then moves the files and forgets them in selection and focus', async () => {
    const c = catalogue(50, { trash_assets: ({ assetIds }) => assetIds.length });
    await c.focus(1, [1, 2, 7]);
    const done = c.w.actions.trash({ asset: asset(2) });
    await settle();
    const asked = c.answer('confirm');
    expect([asked.title, asked.confirmLabel, asked.danger]).toEqual([
      '3 Dateien in Papierkorb legen?',
      'Dateien entfernen',
      true,
    ]);
    await done;
    expect(c.calls('trash_assets')).toEqual([{ assetIds: [1, 2, 7] }]);
    expect(c.w.sel.state.get()).toMatchObject({ focusedIndex: null, rangeAnchor: null });
    expect(c.w.sel.state.get().selection.size).toBe(0);
    expect(c.said.at(-1)).toBe('3 Dateien entfernt');
    // The Trash records no undo step: its way back is "Zurücklegen".
    expect(c.w.history.sizes.undo).toBe(0);
  });

  test('cancelled, nothing moves; a failure reads the catalogue again before it tells', async () => {
    const c = catalogue(50, {
      trash_assets: () => {
        throw 'Keine Schreibrechte im Ordner /fotos/urlaub';
      },
    });
    await c.focus(0, []);
    let done = c.w.actions.trash();
    await settle();
    c.answer('cancel');
    await done;
    expect(c.calls('trash_assets')).toEqual([]);
    done = c.w.actions.trash();
    await settle();
    c.answer('confirm');
    await done;
    const order = c.platform.calls.map((x) => x.cmd);
    expect(order.lastIndexOf('asset_stats')).toBeGreaterThan(order.indexOf('trash_assets'));
    expect(c.w.status.state.get().message).toBe('Keine Schreibrechte im Ordner /fotos/urlaub');
  });

  test('"Zurücklegen" restores the file and empties the selection', async () => {
    const c = catalogue(50, { restore_trashed_assets: () => null });
    c.w.sel.set(new Set([4]));
    await c.w.actions.restoreFromTrash(asset(4, { is_trashed: true }));
    expect(c.calls('restore_trashed_assets')).toEqual([{ assetIds: [4] }]);
    expect(c.said.at(-1)).toBe('Datei zurückgelegt');
    expect(c.w.sel.state.get().selection.size).toBe(0);
  });
});

describe('renaming a file', () => {
  const renamed = ({ id, name }: { id: number; name: string }) => ({
    asset_id: id,
    old_path: `/fotos/urlaub/bild-${id}.jpg`,
    new_path: `/fotos/urlaub/${name}`,
  });

  test('keeps the extension, records the move and undoes it with the paths swapped', async () => {
    const c = catalogue(50, { rename_asset_file: renamed, move_asset_files: ({ moves }) => moves });
    const done = c.w.actions.rename(asset(3));
    await settle();
    const prompt = c.w.dialogs.state.get().prompt!;
    expect([prompt.title, prompt.value, prompt.confirmLabel]).toEqual([
      'Medium umbenennen',
      'bild-3',
      'Umbenennen',
    ]);
    prompt.onConfirm('  Strand ');
    await done;
    expect(c.calls('rename_asset_file')).toEqual([{ id: 3, name: 'Strand.jpg' }]);
    expect(c.said).toContain('Medium umbenannt: „bild-3.jpg“ → „Strand.jpg“');
    expect(c.said.at(-1)).toBe('Medium umbenannt: Strand.jpg');
    await c.w.history.undo();
    expect(c.calls('move_asset_files')).toEqual([
      {
        moves: [{ asset_id: 3, old_path: '/fotos/urlaub/Strand.jpg', new_path: '/fotos/urlaub/bild-3.jpg' }],
      },
    ]);
  });

  test('an empty name is refused without a call; a failure opens the message', async () => {
    const c = catalogue(50, {
      rename_asset_file: () => {
        throw 'Eine Datei mit diesem Namen existiert bereits.';
      },
    });
    let done = c.w.actions.rename(asset(3));
    await settle();
    c.w.dialogs.state.get().prompt!.onConfirm('   ');
    await done;
    expect(c.said.at(-1)).toBe('Bitte einen Dateinamen eingeben.');
    expect(c.calls('rename_asset_file')).toEqual([]);
    done = c.w.actions.rename(asset(3));
    await settle();
    c.w.dialogs.state.get().prompt!.onConfirm('bild-1');
    await done;
    expect(c.w.status.state.get().message).toBe('Eine Datei mit diesem Namen existiert bereits.');
    expect(c.w.history.sizes.undo).toBe(0);
  });
});

describe('reordering by drag', () => {
  const folderOrder = (c: ReturnType<typeof catalogue>) => c.calls('reorder_folder_assets');

  test("in a folder sorted by name the name order becomes the folder's own, and undo restores the old one", async () => {
    let order = [1, 2, 3];
    const c = catalogue(3, {
      list_asset_ids: () => [1, 2, 3],
      list_folder_asset_order: () => order,
      reorder_folder_assets: () => {
        order = [2, 3, 1];
        return null;
      },
      set_folder_asset_order: ({ assetIds }) => {
        order = assetIds;
        return null;
      },
    });
    c.w.pane.set.activeFolderPath('/fotos/urlaub');
    c.w.view.set.sortOrder('name_asc');
    await c.w.actions.reorder([1], 3, true);
    expect(folderOrder(c)).toEqual([
      {
        folderPath: '/fotos/urlaub',
        assetIds: [1],
        targetAssetId: 3,
        placeAfter: true,
        includeSubfolders: true,
        initialOrder: [1, 2, 3],
      },
    ]);
    expect(c.w.view.state.get().sortOrder).toBe('manual');
    expect([...c.w.sel.state.get().selection]).toEqual([1]);
    expect(c.said.at(-1)).toBe('Eigene Reihenfolge gespeichert');
    await c.w.history.undo();
    expect(order).toEqual([1, 2, 3]);
    // The switch to the folder's own order goes back with it, and comes again with a redo.
    expect(c.w.view.state.get().sortOrder).toBe('name_asc');
    await c.w.history.redo();
    expect([order, c.w.view.state.get().sortOrder]).toEqual([[2, 3, 1], 'manual']);
    // Already in its own order, the folder's order is not fixed again.
    await c.w.actions.reorder([3], 1, false);
    expect(folderOrder(c)[1].initialOrder).toBeNull();
  });

  test('a list without an order of its own is left as it is', async () => {
    const c = catalogue();
    c.w.pane.set.sourceMode('time');
    await c.w.actions.reorder([1], 2, false);
    c.w.pane.set.sourceMode('folders');
    c.w.pane.set.activeFolderPath(null);
    await c.w.actions.reorder([1], 2, false);
    expect(folderOrder(c)).toEqual([]);
    expect(c.w.history.sizes.undo).toBe(0);
  });
});

describe('the saved places', () => {
  test('a new name is trimmed, created and read again with the place tree; blank or unchanged names do nothing', async () => {
    const places = [{ name: 'Hütte' }] as never[];
    const c = catalogue(50, {
      create_manual_location: () => null,
      rename_manual_location: () => null,
      list_manual_locations: () => places,
      list_location_buckets: () => [],
    });
    await c.w.actions.createSavedPlace('  Hütte ');
    await c.w.actions.createSavedPlace('   ');
    await c.w.actions.renameSavedPlace('Hütte', ' Hütte ');
    await c.w.actions.renameSavedPlace('Hütte', 'Alm');
    expect(c.calls('create_manual_location')).toEqual([{ name: 'Hütte' }]);
    expect(c.calls('rename_manual_location')).toEqual([{ previous: 'Hütte', replacement: 'Alm' }]);
    expect(c.calls('list_location_buckets')).toHaveLength(2);
    expect(c.w.catalog.state.get().savedPlaces).toBe(places);
    expect(c.said).toContain('Ort vorbereitet: Hütte');
  });
});
