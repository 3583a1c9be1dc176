import { afterEach, describe, expect, test, vi } from 'vitest';
import type { FolderEntry } from '../../platform/commands';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { folderEntry, stats } from '../../test/fixtures';
import { catalogDisplayName, createCatalog, timeTreeFailure } from './catalog';

function setup(handlers: Handlers) {
  const platform = memoryPlatform(handlers);
  const status: string[] = [];
  const failures: string[] = [];
  const catalog = createCatalog(
    createBackendApi(platform),
    (t) => status.push(t),
    (t) => failures.push(t),
  );
  return { platform, catalog, status, failures };
}

afterEach(() => vi.useRealTimers());

describe('loading', () => {
  test('commands not built yet are skipped: the totals of the whole list and the plain folder list stand in', async () => {
    const { catalog, failures } = setup({
      asset_stats: () => stats(7),
      list_folders: () => [folderEntry('/a', null, 0)],
      list_manual_locations: () => [],
    });
    await catalog.load();
    const s = catalog.state.get();
    expect(s).toMatchObject({ displayName: 'Hauptkatalog', previewFailureCount: 0, reloadRevision: 1 });
    expect(s.stats.asset_count).toBe(7);
    expect(s.folders.map((f) => f.path)).toEqual(['/a']);
    expect(failures).toEqual([]);
  });

  test('the name comes from the saved file; the folders of an older load that answers last are dropped', async () => {
    const answers: ((list: FolderEntry[]) => void)[] = [];
    const { catalog } = setup({
      catalog_info: () => ({ name: 'Katalog', saved_path: '/k/Reise 2024.sqlite' }) as never,
      catalog_stats: () => stats(3),
      catalog_cleanup: () => ({ assetIds: [4, 5] }) as never,
      catalog_navigation: () =>
        new Promise((resolve) => answers.push((folders) => resolve({ folders } as never))),
      list_manual_locations: () => [],
    });
    const first = catalog.load();
    const second = catalog.load();
    while (answers.length < 2) await new Promise((r) => setTimeout(r, 0));
    answers[1]([folderEntry('/neu', null, 0)]);
    await second;
    answers[0]([folderEntry('/alt', null, 0)]);
    await first;
    expect(catalog.state.get()).toMatchObject({
      displayName: 'Reise 2024',
      savedPath: '/k/Reise 2024.sqlite',
      previewFailureCount: 2,
      reloadRevision: 2,
    });
    expect(catalog.state.get().folders.map((f) => f.path)).toEqual(['/neu']);
  });

  test('a failed folder list is a failure of the whole catalogue and keeps the old tree', async () => {
    let fail = false;
    const { catalog, failures } = setup({
      catalog_stats: () => stats(1),
      list_folders: () => (fail ? Promise.reject('gesperrt') : [folderEntry('/a', null, 0)]),
      list_manual_locations: () => [],
    });
    await catalog.load();
    fail = true;
    await catalog.load();
    expect(failures).toEqual(['Ordner und Sammlungen konnten nicht geladen werden: gesperrt']);
    expect(catalog.state.get().folders.map((f) => f.path)).toEqual(['/a']);
  });

  test.each([
    [undefined, '/x/Archiv.sqlite3', 'Archiv'],
    ['Mein Katalog', null, 'Mein Katalog'],
    [undefined, '/x/.sqlite', 'Hauptkatalog'],
  ])('display name of %s at %s is %s', (name, path, shown) => {
    expect(catalogDisplayName(name, path)).toBe(shown);
  });
});

describe('trees and folders', () => {
  test('the time tree is read after its delay; a stop before or during the read drops the answer', async () => {
    vi.useFakeTimers();
    let buckets = 0;
    const { catalog, status, platform } = setup({
      list_time_buckets: () =>
        (buckets++ === 0 ? [{ key: '2024', label: '2024', count: 1 }] : Promise.reject('x')) as never,
    });
    const stopEarly = catalog.readTimeBuckets(200);
    vi.advanceTimersByTime(199);
    stopEarly();
    vi.advanceTimersByTime(10);
    expect(platform.calls.filter((c) => c.cmd === 'list_time_buckets')).toHaveLength(0);
    catalog.readTimeBuckets(200);
    await vi.advanceTimersByTimeAsync(200);
    expect(catalog.state.get().timeBuckets.map((b) => b.key)).toEqual(['2024']);
    catalog.readTimeBuckets(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(status).toEqual([timeTreeFailure('x')]);
  });

  test('a checked folder changes its missing mark only when the disk disagrees', async () => {
    const { catalog } = setup({ folder_is_available: ({ path }) => path !== '/weg' });
    catalog.setFolders([folderEntry('/weg', null, 0), folderEntry('/da', null, 0, 1, { is_missing: true })]);
    const before = catalog.state.get().folders;
    catalog.checkFolder('/weg');
    catalog.checkFolder('/da');
    await new Promise((r) => setTimeout(r, 0));
    const after = catalog.state.get().folders;
    expect(after.map((f) => f.is_missing)).toEqual([true, false]);
    expect(after).not.toBe(before);
  });
});
