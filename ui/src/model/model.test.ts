import { describe, expect, test } from 'vitest';
import { filesCount, formatBytes, formatHours, formatProgressCounts } from './format';
import { geometry, pageCount, pagesForRows, visibleRows } from './gridGeometry';
import { shownWidths } from './layout';
import { deriveScope, scopeKey, type BrowseState } from './scope';
import {
  forcedSort,
  groupOf,
  isAscending,
  offeredGroups,
  pickGroup,
  reverseSort,
  sortGroups,
  sortOrders,
} from './sort';

describe('grid geometry', () => {
  test.each([
    [2000, 1, 'grid', 5, 190],
    [2000, 0.65, 'grid', 14, 124],
    [2000, 1.01, 'grid', 9, 192],
    [100, 1, 'grid', 1, 190],
    [2000, 1, 'list', 1, 54],
  ] as const)(
    '%i px at zoom %f in %s mode: %i columns, rows %i px',
    (width, zoom, mode, columns, rowHeight) => {
      const g = geometry(width, zoom, mode);
      expect(g.columns).toBe(columns);
      expect(g.rowHeight).toBe(rowHeight);
    },
  );

  test('401 assets make three pages; page 2 is wanted only when its rows come within three rows of view', () => {
    expect(pageCount(401)).toBe(3);
    const g = geometry(1000, 1, 'list'); // one column: row r is asset r
    const wanted = (scrollTop: number) => {
      const rows = visibleRows(scrollTop, 540, g, 401)!;
      return pagesForRows(rows, g.columns, 401);
    };
    // Rows 0..9 visible plus 3: page 0 only.
    expect(wanted(0)).toEqual([0]);
    // Asset 400 is row 400; the last visible row must reach 397 for it to be wanted.
    expect(wanted(396 * 54 - 540)).toEqual([1]);
    expect(wanted(397 * 54 - 540)).toEqual([1, 2]);
    expect(visibleRows(0, 600, g, 0)).toBeNull();
  });
});

describe('pane widths', () => {
  test.each([
    [1120, null, null, 190, 210],
    [1600, null, null, 250, 270],
    [1300, null, null, 234, 260],
    [1200, 900, null, 668, 200],
    [1440, 300, 400, 300, 400],
  ])('window %i with stored %s/%s shows %i and %i', (w, source, target, shownSource, shownTarget) => {
    expect(shownWidths(w, { source, target })).toEqual({ source: shownSource, target: shownTarget });
  });
});

describe('sort orders', () => {
  test('every key has a reverse that leads back, and a group', () => {
    expect(sortOrders).toHaveLength(26);
    for (const [key] of sortOrders) {
      expect(reverseSort(reverseSort(key))).toBe(key);
      expect(isAscending(key)).not.toBe(isAscending(reverseSort(key)));
    }
    expect(sortGroups).toHaveLength(13);
    expect(groupOf('rating_desc').label).toBe('Bewertung');
    expect(isAscending('manual')).toBe(true);
    expect(isAscending('rating_desc')).toBe(false);
  });

  test('picking a group keeps the direction', () => {
    const name = sortGroups.find((g) => g.label === 'Dateiname')!;
    expect(pickGroup(name, 'captured_desc')).toBe('name_desc');
    expect(pickGroup(name, 'manual')).toBe('name_asc');
  });

  test.each([
    ['selection_order', 'source', 'folders', false, 'captured_desc'],
    ['selection_order_desc', 'collection', 'selection', false, 'captured_desc'],
    ['selection_order', 'source', 'selection', false, 'selection_order'],
    ['name_asc', 'source', 'time', false, 'captured_asc'],
    ['captured_desc', 'source', 'time', false, 'captured_desc'],
    ['name_asc', 'source', 'selection', true, 'selection_order'],
    ['name_asc', 'source', 'selection', false, 'name_asc'],
  ] as const)('%s in %s/%s (similar %s) becomes %s', (key, view, mode, similar, expected) => {
    expect(forcedSort(key, view, mode, similar)).toBe(expected);
  });

  test('offered groups depend on the mode', () => {
    expect(offeredGroups('source', 'time').map((g) => g.label)).toEqual(['Aufnahmezeit']);
    expect(offeredGroups('source', 'selection')[0].label).toBe('Trefferreihenfolge');
    expect(offeredGroups('source', 'folders').map((g) => g.label)).not.toContain('Trefferreihenfolge');
  });
});

describe('scope', () => {
  const base: BrowseState = {
    viewMode: 'source',
    sourceMode: 'folders',
    activeCollectionId: null,
    activeFolderPath: '/bilder',
    activeTimeKey: '2024',
    activeLocationKey: 'de',
    includeSubfolders: true,
    includeCollectionSubfolders: false,
    selection: new Set([9, 3]),
    searchResultIds: null,
    collectionUnionIds: null,
    aspectRatioStates: {},
    mediaTypeStates: {},
  };

  test('an empty selection gives an empty id list, not the whole catalogue', () => {
    expect(deriveScope({ ...base, sourceMode: 'selection', selection: new Set() }).assetIds).toEqual([]);
    expect(deriveScope({ ...base, sourceMode: 'selection' }).assetIds).toEqual([3, 9]);
  });

  test('an aspect filter in a folder turns subfolders off in the scope only; filters outside their place are dropped', () => {
    const s = deriveScope({
      ...base,
      aspectRatioStates: { '16:9': 'filter', '3:2': 'mark' },
      mediaTypeStates: { video: 'filter', audio: 'filter' },
    });
    expect(s).toMatchObject({
      folderPath: '/bilder',
      includeSubfolders: false,
      aspectRatios: ['16:9'],
      mediaTypes: ['audio', 'video'],
    });
    const all = deriveScope({
      ...base,
      activeFolderPath: null,
      aspectRatioStates: { '16:9': 'filter' },
      mediaTypeStates: { image: 'filter' },
    });
    expect(all).toMatchObject({ includeSubfolders: true, aspectRatios: [], mediaTypes: ['image'] });
    const time = deriveScope({ ...base, sourceMode: 'time', mediaTypeStates: { image: 'filter' } });
    expect(time).toMatchObject({ folderPath: null, timeKey: '2024', mediaTypes: [] });
  });

  test('collection view and the scope keys', () => {
    const c = deriveScope({ ...base, viewMode: 'collection', activeCollectionId: null });
    expect(c).toMatchObject({
      collectionAll: true,
      collectionId: null,
      folderPath: null,
      includeSubfolders: false,
    });
    expect(scopeKey({ ...base, viewMode: 'collection' }, c, 'manual', 'x')).toBe(
      'collection:all:direct:manual:x:::',
    );
    const f = deriveScope(base);
    expect(scopeKey(base, f, 'name_asc', '')).toBe('source:folders:/bilder:sub:name_asc::::');
    const sel = { ...base, sourceMode: 'selection' as const };
    expect(scopeKey(sel, deriveScope(sel), 'captured_desc', '')).toBe(
      'source:selection:selection:sub:captured_desc::3,9::',
    );
  });
});

test.each([
  [0, '0 B'],
  [1023, '1.023 B'],
  [1536, '1,5 KB'],
  [5 * 1024 ** 5, '5.120 TB'],
])('%i bytes read %s', (bytes, text) => expect(formatBytes(bytes)).toBe(text));

test.each([
  [0, '0:00 h'],
  [3599.6, '1:00 h'],
  [-5, '0:00 h'],
  [7325, '2:02 h'],
])('%f seconds read %s', (seconds, text) => expect(formatHours(seconds)).toBe(text));

test.each([
  [1, '1 Datei'],
  [0, '0 Dateien'],
  [2106, '2.106 Dateien'],
])('%i files read %s', (n, text) => expect(filesCount(n)).toBe(text));

test.each([
  ['Erzeuge fehlende Vorschaubilder – 1204 von 2106', 'Erzeuge fehlende Vorschaubilder – 1.204 von 2.106'],
  ['2106 Dateien gefunden', '2.106 Dateien gefunden'],
  ['Vorschaubilder fertig: 2106 erzeugt, 1000 Fehler', 'Vorschaubilder fertig: 2.106 erzeugt, 1.000 Fehler'],
  // Digits of names and years stay as they are.
  ['Importiere Urlaub 2024/IMG_20240101.jpg', 'Importiere Urlaub 2024/IMG_20240101.jpg'],
])('the counts of %j read %j', (message, text) => expect(formatProgressCounts(message)).toBe(text));
