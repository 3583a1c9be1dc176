import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { storageKeys } from '../../platform/storage';
import { asset } from '../../test/fixtures';
import { settle, windowModel } from '../../test/windowModel';
import { similarAgainMs } from './navigation';

const setup = windowModel;

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('opening folders, days and places', () => {
  test('another folder clears the selection and takes the stored sort; the same folder or a move keeps it', async () => {
    localStorage.setItem(storageKeys.sortSource, 'name_asc');
    const { w, now, platform } = setup({ folder_is_available: () => false });
    w.sel.set(new Set([1, 2]));
    w.nav.activateFolder('/fotos/urlaub', true);
    expect(now().sel.selection).toEqual(new Set([1, 2]));
    w.nav.activateFolder('/fotos');
    expect(now().sel.selection.size).toBe(0);
    expect(now().pane).toMatchObject({ sourceMode: 'folders', activeFolderPath: '/fotos' });
    expect(now().view.sortOrder).toBe('name_asc');
    // The disk says the folder is gone: its row is marked missing.
    await settle();
    expect(w.catalog.state.get().folders.find((f) => f.path === '/fotos')?.is_missing).toBe(true);
    expect(platform.calls.filter((c) => c.cmd === 'folder_is_available')).toHaveLength(2);
  });

  test('the time tree opens on the day of the focused asset and keeps only the selected items of that day', async () => {
    const day = Date.UTC(2024, 4, 17, 12) / 1000;
    const { w, now, showList } = setup({
      list_assets: () => [asset(7, { captured_at: day })],
      list_asset_ids: ({ timeKey }) => (timeKey ? [7, 8] : [7, 8, 9]),
    });
    showList();
    w.sel.set(new Set([7, 9]));
    w.sel.setFocus(0);
    await w.nav.chooseMode('time');
    expect(now().pane.sourceMode).toBe('time');
    expect(now().pane.activeTimeKey).toMatch(/^2024-05-17/);
    expect(now().sel.selection).toEqual(new Set([7]));
    expect(now().view.sortOrder).toBe('captured_asc');
    expect(w.sel.remembered.restoreId).toBe(7);
  });

  test('a switch that another one overtook while it loaded changes nothing', async () => {
    let answer: (buckets: never[]) => void = () => undefined;
    const { w, now } = setup({ list_location_buckets: () => new Promise((r) => (answer = r)) });
    const places = w.nav.chooseMode('places');
    w.nav.activateTime(null);
    answer([]);
    await places;
    expect(now().pane.sourceMode).toBe('time');
  });
});

describe('results of the window', () => {
  test('similar images: the reference first, the hits after it, in hit order; none found says so', async () => {
    let hits = [asset(3), asset(1), asset(2)];
    const { w, now, said } = setup({
      find_similar_assets: () => hits.map((a, i) => ({ asset: a, distance: i })),
    });
    await w.nav.findSimilar(asset(1));
    expect([...now().sel.selection]).toEqual([1, 3, 2]);
    expect(now().pane.sourceMode).toBe('selection');
    expect(now().view.sortOrder).toBe('selection_order');
    expect(said.at(-1)).toBe('2 ähnliche Bilder gefunden (Schwelle 26)');
    hits = [];
    await w.nav.findSimilar(asset(4));
    expect(said.at(-1)).toBe('Keine ähnlichen Bilder gefunden (Schwelle 26)');
    expect([...now().sel.selection]).toEqual([1, 3, 2]);
  });

  test('while a reference stands, a new threshold searches again after it stayed, and so does the reference leaving the selection', async () => {
    const { w, platform } = setup({
      find_similar_assets: () => [{ asset: asset(2), distance: 1 }],
    });
    const stop = w.nav.followSimilar();
    await w.nav.findSimilar(asset(1));
    const searches = () => platform.calls.filter((c) => c.cmd === 'find_similar_assets').length;
    vi.useFakeTimers();
    w.view.set.similarThreshold(30);
    await vi.advanceTimersByTimeAsync(similarAgainMs - 1);
    w.view.set.similarThreshold(31);
    await vi.advanceTimersByTimeAsync(similarAgainMs - 1);
    expect(searches()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(searches()).toBe(2);
    expect((platform.calls.at(-1)!.args as { maxDistance: number }).maxDistance).toBe(31);
    w.sel.set(new Set([2]));
    await vi.advanceTimersByTimeAsync(0);
    expect(searches()).toBe(3);
    stop();
  });

  test('a check result is a search result with the cursor handed to the new list', () => {
    const { w, now } = setup();
    w.view.set.mediaTypeStates({ video: 'filter' });
    w.sel.set(new Set([9]));
    w.nav.showResult({ ids: [4, 5], title: 'Doppelte Dateien' });
    expect(now().pane.sourceMode).toBe('search');
    expect(now().view).toMatchObject({
      searchResult: { ids: [4, 5], title: 'Doppelte Dateien' },
      sortOrder: 'name_asc',
    });
    expect(now().view.mediaTypeStates).toEqual({});
    expect(now().sel.selection.size).toBe(0);
    // The list changes: the handed cursor wins over the cleared one, once.
    w.nav.listChanged();
    expect(now().sel.focusedIndex).toBe(0);
    w.nav.listChanged();
    expect(now().sel.focusedIndex).toBeNull();
  });

  test('missing files found become the selection; files joined again leave the result and their mark', () => {
    const { w, now } = setup();
    w.nav.showMissing([4, 5, 6], false);
    expect(now().view.searchResult).toEqual({ ids: [4, 5, 6], title: 'Nicht mehr vorhandene Dateien' });
    expect(now().sel.selection).toEqual(new Set([4, 5, 6]));
    w.nav.forgetMissing([5]);
    expect(now().view.searchResult?.ids).toEqual([4, 6]);
    expect(now().view.knownMissing).toEqual(new Set([4, 6]));
  });

  test('showing an asset in its folder opens the folder, selects it and finds it again; outside the tree it says so', () => {
    const { w, now, said } = setup();
    w.view.searchNow('urlaub');
    w.nav.showInSourceFolder(asset(12));
    expect(now().pane).toMatchObject({ sourceMode: 'folders', activeFolderPath: '/fotos/urlaub' });
    expect(now().view).toMatchObject({ query: '', searchText: '' });
    expect(now().sel.selection).toEqual(new Set([12]));
    expect(w.sel.remembered.restoreId).toBe(12);
    expect(said.at(-1)).toBe('Im Source-Ordner ausgewählt: urlaub');
    w.nav.showInSourceFolder(asset(13, { path: '/anderswo/x.jpg' }));
    expect(said.at(-1)).toBe('Ordner ist nicht im Source-Baum');
  });
});

describe('finding the remembered asset again', () => {
  test.each([
    ['the remembered asset', 30, [], 29],
    ['else the first selected one', 99, [12], 11],
    ['else nothing', 99, [], null],
  ] as [string, number, number[], number | null][])('%s', async (_, remembered, selected, index) => {
    const { w, now, showList } = setup();
    showList();
    w.sel.set(new Set(selected));
    w.sel.setFocus(3);
    w.sel.remembered.restoreId = remembered;
    w.nav.restoreFocus();
    await settle();
    expect(now().sel.focusedIndex).toBe(index);
    if (index !== null) expect(now().view.totalCount).toBe(50);
  });

  test('only the newest restore is applied', async () => {
    const answers: ((ids: number[]) => void)[] = [];
    const { w, now, showList } = setup({ list_asset_ids: () => new Promise((r) => answers.push(r)) });
    showList();
    w.sel.remembered.restoreId = 5;
    w.nav.restoreFocus();
    w.sel.remembered.restoreId = 6;
    w.nav.restoreFocus();
    await settle();
    answers[1]([6, 5]);
    answers[0]([5, 6]);
    await settle();
    expect(now().sel.focusedIndex).toBe(0);
    expect(w.sel.remembered.assetId).toBe(6);
  });
});

describe('chips and selection gestures', () => {
  test('a filter chip filters only where the view allows it; a plain click marks anywhere', () => {
    const { w, now } = setup();
    w.nav.activateFolder('/fotos');
    w.nav.chip('ratio', '3:2', true);
    expect(now().view.aspectRatioStates).toEqual({ '3:2': 'filter' });
    w.pane.set.sourceMode('selection');
    w.nav.chip('ratio', '4:3', true);
    expect(now().view.aspectRatioStates).toEqual({ '3:2': 'filter' });
    w.nav.chip('ratio', '4:3', false);
    expect(now().view.aspectRatioStates).toEqual({ '3:2': 'filter', '4:3': 'mark' });
  });
});
