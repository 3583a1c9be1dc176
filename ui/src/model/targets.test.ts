import { describe, expect, test } from 'vitest';
import { isSelectable, type BrowseState } from './scope';
import type { SourceMode, ViewMode } from './sort';
import {
  editTarget,
  goneSuffix,
  listTarget,
  ratingLabel,
  removedLabel,
  renamedFileName,
  trashQuestion,
} from './targets';

const browse = (viewMode: ViewMode, sourceMode: SourceMode, searchResult = false): BrowseState => ({
  viewMode,
  sourceMode,
  activeCollectionId: viewMode === 'collection' ? 4 : null,
  activeFolderPath: null,
  activeTimeKey: null,
  activeLocationKey: null,
  includeSubfolders: true,
  includeCollectionSubfolders: false,
  selection: new Set(),
  searchResultIds: searchResult ? [1, 2] : null,
  collectionUnionIds: null,
  aspectRatioStates: {},
  mediaTypeStates: {},
});

describe('the list target', () => {
  const selection = new Set([7, 8]);
  // view, mode, search result, selection, given asset, focused index → target
  test.each([
    ['collection', 'folders', false, selection, 7, 0, { kind: 'ids', ids: [7, 8] }],
    ['source', 'folders', false, selection, 7, 0, { kind: 'ids', ids: [7, 8] }],
    ['source', 'time', false, selection, 7, 0, { kind: 'ids', ids: [7, 8] }],
    ['source', 'selection', false, selection, 8, 0, { kind: 'ids', ids: [7, 8] }],
    ['source', 'iphone', false, selection, 8, 0, { kind: 'ids', ids: [7, 8] }],
    ['source', 'search', true, selection, 7, 0, { kind: 'ids', ids: [7, 8] }],
    // A plain search list and the places keep no selection of their own: the asset alone.
    ['source', 'search', false, selection, 7, 0, { kind: 'ids', ids: [7] }],
    ['source', 'places', false, selection, 7, 0, { kind: 'ids', ids: [7] }],
    // Given an asset outside the selection: that asset alone.
    ['source', 'folders', false, selection, 9, 0, { kind: 'ids', ids: [9] }],
    // No asset: the selection where the list keeps one, else the focused item, else nothing.
    ['source', 'folders', false, selection, null, 3, { kind: 'ids', ids: [7, 8] }],
    ['source', 'places', false, selection, null, 3, { kind: 'focused', index: 3 }],
    ['source', 'folders', false, new Set<number>(), null, 3, { kind: 'focused', index: 3 }],
    ['source', 'folders', false, new Set<number>(), null, 10, { kind: 'none' }],
    ['source', 'folders', false, new Set<number>(), null, null, { kind: 'none' }],
  ] as const)(
    '%s · %s · result %s · %o · asset %s · focus %s',
    (view, mode, result, sel, asset, focus, want) => {
      const selectable = isSelectable(browse(view, mode, result));
      expect(
        listTarget({ selectable, selection: sel, assetId: asset, focusedIndex: focus, total: 10 }),
      ).toEqual(want);
    },
  );

  test('the edit target prefers the selection wherever it is, then the given asset', () => {
    expect(editTarget(new Set([3, 4]), 9)).toEqual([3, 4]);
    expect(editTarget(new Set(), 9)).toEqual([9]);
    expect(editTarget(new Set(), null)).toEqual([]);
  });
});

describe('the texts of the asset actions', () => {
  test.each([
    [0, '', '3 Dateien aus Katalog entfernt'],
    [
      1,
      ' · 1 Eintrag war bereits nicht mehr im Katalog',
      '3 Dateien aus Katalog entfernt · 1 Eintrag war bereits nicht mehr im Katalog',
    ],
    [
      2,
      ' · 2 Einträge waren bereits nicht mehr im Katalog',
      '3 Dateien aus Katalog entfernt · 2 Einträge waren bereits nicht mehr im Katalog',
    ],
  ])('%i ids already gone', (gone, suffix, label) => {
    expect(goneSuffix(gone)).toBe(suffix);
    expect(removedLabel(3, gone)).toBe(label);
  });

  test('one file and several are counted in their own words', () => {
    expect(removedLabel(1, 0)).toBe('1 Datei aus Katalog entfernt');
    expect(ratingLabel([{ old: 2 }], 5)).toBe('Bewertung geändert: 2 → 5');
    expect(ratingLabel([{ old: 2 }, { old: 0 }], 5)).toBe('Bewertung für 2 Dateien geändert');
    const one = trashQuestion(1, 'Dateimanager');
    const two = trashQuestion(2, 'Dateimanager');
    expect([one.title, one.confirmLabel, two.title, two.confirmLabel]).toEqual([
      '1 Datei in Papierkorb legen?',
      'Datei entfernen',
      '2 Dateien in Papierkorb legen?',
      'Dateien entfernen',
    ]);
    expect(one.message).toMatch(/^Die ausgewählte Datei wird von der Platte entfernt\./);
    expect(two.message).toMatch(/^Die ausgewählten Dateien werden von der Platte entfernt\./);
    expect(two.message).toContain('im Dateimanager-Papierkorb wiederhergestellt werden');
  });

  test.each([
    ['IMG_1.jpg', ' Strand ', 'Strand.jpg'],
    ['archiv.tar.gz', 'neu', 'neu.gz'],
    ['.profil', 'neu', 'neu'],
    ['ohne', 'neu', 'neu'],
    ['IMG_1.jpg', '   ', null],
  ])('renaming %s to %j gives %s', (old, input, name) => {
    expect(renamedFileName(old, input)).toBe(name);
  });
});
