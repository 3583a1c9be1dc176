import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import { readText, storageKeys } from '../../platform/storage';
import { stats } from '../../test/fixtures';
import { createBrowseView, listTitle, queryDebounceMs } from './browse';
import { readSourcePane } from './sourcePane';

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

const view = (handlers = {}) => createBrowseView(createBackendApi(memoryPlatform(handlers)));

test('the query follows the search text 180 ms after its last change; an action sets both at once', () => {
  vi.useFakeTimers();
  const v = view();
  v.changeSearchText('u');
  vi.advanceTimersByTime(queryDebounceMs - 1);
  v.changeSearchText('ur');
  vi.advanceTimersByTime(queryDebounceMs - 1);
  expect(v.state.get()).toMatchObject({ searchText: 'ur', query: '' });
  vi.advanceTimersByTime(1);
  expect(v.state.get().query).toBe('ur');
  expect(readText(storageKeys.query)).toBe('ur');
  v.changeSearchText('urlaub');
  v.searchNow('');
  // The pending change of the typed text does not come back later.
  vi.advanceTimersByTime(queryDebounceMs * 2);
  expect(v.state.get()).toMatchObject({ searchText: '', query: '' });
});

test('the same values answer the same scope object; a chip filter or the sort makes a new key', () => {
  const v = view();
  const pane = { ...readSourcePane(), activeFolderPath: '/fotos' };
  const first = v.listQuery(pane, new Set());
  expect(v.listQuery({ ...pane }, new Set()).scope).toBe(first.scope);
  v.set.aspectRatioStates({ '3:2': 'filter' });
  const filtered = v.listQuery(pane, new Set());
  expect(filtered.scope.aspectRatios).toEqual(['3:2']);
  expect(filtered.key).not.toBe(first.key);
  v.set.sortOrder('name_desc');
  expect(v.listQuery(pane, new Set()).key).not.toBe(filtered.key);
});

test('zoom, display, sort and the similar distance are remembered; zoom stays in its bounds', () => {
  const v = view();
  const stop = v.persist();
  for (let i = 0; i < 20; i++) v.zoomBy(0.12);
  v.set.displayMode('list');
  v.set.sortOrder('name_asc');
  v.set.similarThreshold(30);
  expect(readText(storageKeys.gridZoom)).toBe('1.8');
  expect(readText(storageKeys.gridDisplay)).toBe('list');
  expect(readText(storageKeys.sortSource)).toBe('name_asc');
  expect(readText(storageKeys.similarDistance)).toBe('30');
  stop();
  expect(view().state.get()).toMatchObject({
    zoom: 1.8,
    displayMode: 'list',
    sortOrder: 'name_asc',
    similarThreshold: 30,
  });
});

test('the totals of a list the window left are dropped', async () => {
  const answers: ((s: ReturnType<typeof stats>) => void)[] = [];
  const v = view({ asset_stats: () => new Promise((r) => answers.push(r)) });
  const { scope } = v.listQuery(readSourcePane(), new Set());
  const stopOld = v.readTotals('alt', scope);
  v.readTotals('neu', scope);
  stopOld();
  answers[0](stats(5));
  answers[1](stats(9));
  await new Promise((r) => setTimeout(r, 0));
  expect(v.state.get()).toMatchObject({ totalCount: 9, statsLoaded: true });
});

test.each([
  [{ sourceMode: 'iphone' }, 'iPhone'],
  [{ sourceMode: 'search' }, 'Suche'],
  [{ sourceMode: 'time', activeTimeKey: '2024' }, '2024 (Jahr)'],
  [{ sourceMode: 'time', activeTimeKey: '1999' }, '1999'],
  [{ sourceMode: 'places', activeLocationKey: null }, 'Alle Orte'],
  [{ sourceMode: 'folders', activeFolderPath: '/a/b' }, 'b'],
  [{ sourceMode: 'folders', activeFolderPath: null }, 'Alle Ordner'],
] as const)('the title of %o is %s', (pane, title) => {
  const trees = {
    folders: [{ path: '/a/b', name: 'b' }],
    timeBuckets: [{ key: '2024', label: '2024 (Jahr)' }],
    locationBuckets: [],
  };
  expect(listTitle({ ...readSourcePane(), ...pane }, view().state.get(), trees, null)).toBe(title);
});
