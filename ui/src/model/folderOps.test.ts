import { describe, expect, test } from 'vitest';
import type { FolderEntry } from '../platform/commands';
import {
  canDropFolder,
  missingSearchDetail,
  parentFolder,
  rebasePath,
  relinkCounts,
  renamedFolderName,
  watchMark,
} from './folderOps';
import { trashFolderKey } from './trees';

const folder = (path: string, extra: Partial<FolderEntry> = {}): FolderEntry => ({
  path,
  parent_path: parentFolder(path),
  name: path.split('/').pop() ?? path,
  depth: 0,
  asset_count: 0,
  is_missing: false,
  is_trash: false,
  ...extra,
});

describe('paths that follow a renamed or moved folder', () => {
  test.each([
    ['/a/b', '/a/b', '/a/z', '/a/z'],
    ['/a/b/c/d', '/a/b', '/a/z', '/a/z/c/d'],
    // a sibling whose name only begins like the folder stays where it is
    ['/a/bc', '/a/b', '/a/z', '/a/bc'],
    ['/a', '/a/b', '/a/z', '/a'],
    ['/x/b', '/a/b', '/a/z', '/x/b'],
  ])('%s with %s → %s', (path, from, to, expected) => {
    expect(rebasePath(path, from, to)).toBe(expected);
  });

  test('the parent of a top-level folder is none', () => {
    expect(parentFolder('/a/b/c')).toBe('/a/b');
    expect(parentFolder('/a')).toBeNull();
  });
});

describe('watch marks', () => {
  const watches = [
    { path: '/r/deep', recursive: true },
    { path: '/r/flat', recursive: false },
  ];
  test.each([
    ['/r/deep', 'own'],
    ['/r/deep/x/y', 'inherited'],
    ['/r/flat', 'own'],
    ['/r/flat/x', null],
    ['/r/deeper', null],
    ['/r', null],
    [trashFolderKey, null],
  ])('%s', (path, mark) => {
    expect(watchMark(path, watches)).toBe(mark);
  });
});

describe('where a dragged folder may land', () => {
  const dragged = folder('/A/B');
  test.each([
    ['itself', folder('/A/B'), false],
    ['a folder inside it', folder('/A/B/C'), false],
    ['the folder it already lies in', folder('/A'), false],
    ['the trash', folder(trashFolderKey, { is_trash: true, parent_path: null }), false],
    ['no row', null, false],
    ['a sibling whose name begins like it', folder('/A/BC'), true],
    ['another tree', folder('/X/Y'), true],
  ])('onto %s', (_what, target, allowed) => {
    expect(canDropFolder(dragged, target)).toBe(allowed);
  });
  test('the trash row is never dragged', () => {
    expect(canDropFolder(folder(trashFolderKey, { is_trash: true }), folder('/X'))).toBe(false);
  });
});

test.each([
  ['  Neu  ', 'Alt', 'Neu'],
  ['Alt', 'Alt', null],
  [' Alt ', 'Alt', null],
  ['   ', 'Alt', null],
])('typed name %j for %s', (typed, current, result) => {
  expect(renamedFolderName(typed, current)).toBe(result);
});

describe('texts of the searches', () => {
  const plan = {
    folder: '/a',
    search_folder: '/b',
    missing: 1234,
    ambiguous: 2,
    not_found: 3,
    unavailable: 0,
    matches: [{ asset_id: 1, old_path: '/a/x', new_path: '/b/x' }],
  };
  test('the plan counts, with the unchecked originals only when there are any', () => {
    expect(relinkCounts(plan).join('')).toBe(
      '1.234 fehlende Dateien · 1 eindeutig zuordenbar · 2 mehrdeutig oder Ziel bereits katalogisiert · 3 ohne Treffer',
    );
    expect(relinkCounts({ ...plan, unavailable: 5 })[2]).toMatch(/ · 5 ursprüngliche Pfade nicht prüfbar$/);
  });
  test('the missing-file panel', () => {
    expect(missingSearchDetail({ processed: 1500, total: 2000, missing: 3, unavailable: 0 })).toBe(
      '1.500 von 2.000 · 3 fehlen',
    );
    expect(missingSearchDetail({ processed: 1, total: 2, missing: 0, unavailable: 4 })).toBe(
      '1 von 2 · 0 fehlen · 4 nicht prüfbar',
    );
  });
});
