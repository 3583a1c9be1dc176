import { beforeEach, describe, expect, test } from 'vitest';
import type { FolderEntry, TimeBucket } from '../../platform/commands';
import { readText, storageKeys } from '../../platform/storage';
import { normalizePlaceKey } from '../../model/places';
import { createSourcePane } from './sourcePane';

const folder = (path: string, parent: string | null): FolderEntry => ({
  path,
  parent_path: parent,
  name: path.split('/').pop() ?? path,
  depth: path.split('/').length - 2,
  asset_count: 1,
  is_missing: false,
  is_trash: false,
});
const tree = [
  folder('/b', null),
  folder('/b/2024', '/b'),
  folder('/b/2024/rom', '/b/2024'),
  folder('/b/2025', '/b'),
  folder('/v', null),
];

beforeEach(() => localStorage.clear());

describe('folding the folder tree', () => {
  test('the first list of a profile folds all but the way to the active folder; later ones only open that way', () => {
    localStorage.setItem(storageKeys.activeFolderPath, '/b/2024/rom');
    const pane = createSourcePane();
    pane.foldersArrived(tree);
    const first = pane.state.get().collapsedFolders;
    expect(first.has('/b') || first.has('/b/2024')).toBe(false);
    expect(first.has('/v')).toBe(true);
    expect(readText(storageKeys.folderDefaultCollapse)).toBe('1');
    // The user folds the way itself: the next list opens it again and keeps every other fold.
    pane.toggleFolder('/b');
    pane.toggleFolder('/v');
    pane.foldersArrived(tree);
    const later = pane.state.get().collapsedFolders;
    expect(later.has('/b')).toBe(false);
    expect(later.has('/v')).toBe(false);
    expect(later.has('/b/2025')).toBe(true);
    // Nothing folded on the way: the same set, no new value for the views.
    pane.foldersArrived(tree);
    expect(pane.state.get().collapsedFolders).toBe(later);
    pane.foldersArrived([]);
    expect(pane.state.get().collapsedFolders).toBe(later);
  });

  test('the menu actions hide, show, fold the children and fold all, each with its status', () => {
    const pane = createSourcePane();
    expect(pane.hideOtherFolders(tree, '/b/2024')).toBe('Nur aktueller Ordner mit Unterordnern wird gezeigt');
    expect(pane.state.get().hiddenFolders.has('/v')).toBe(true);
    expect(pane.showAllFolders(tree, '/b/2024')).toBe('Alle Ordner werden gezeigt');
    expect(pane.state.get().hiddenFolders.size).toBe(0);
    expect(pane.collapseChildren(tree, tree[4])).toBe('Keine Unterordner');
    expect(pane.collapseChildren(tree, tree[0])).toBe('Direkte Unterordner eingeklappt: b');
    expect([...pane.state.get().collapsedFolders].sort()).toContain('/b/2025');
    expect(pane.collapseAllFolders(tree)).toBe('Alle Source-Ordner eingeklappt');
    expect(pane.state.get().collapsedFolders.size).toBe(tree.length);
  });
});

test('the active time stays open only while the time tree is shown', () => {
  const buckets: TimeBucket[] = [
    { key: '2025', parent_key: null, label: '2025', asset_count: 2, level: 'year' },
    { key: '2025-03', parent_key: '2025', label: 'März', asset_count: 2, level: 'month' },
    { key: '2025-03-10', parent_key: '2025-03', label: '10.', asset_count: 2, level: 'day' },
  ];
  const pane = createSourcePane();
  pane.collapseTimes(['2025', '2025-03']);
  pane.set.activeTimeKey('2025-03-10');
  pane.keepActiveTimeOpen(buckets);
  expect(pane.state.get().collapsedTimeKeys.has('2025')).toBe(true);
  pane.set.sourceMode('time');
  pane.keepActiveTimeOpen(buckets);
  expect(pane.state.get().collapsedTimeKeys.has('2025')).toBe(false);
  expect(pane.state.get().collapsedTimeKeys.has('2025-03')).toBe(false);
});

test('what is remembered is written when it changes and read by the next window; hidden folders are not', () => {
  const land = normalizePlaceKey('Deutschland')!;
  const pane = createSourcePane();
  const stop = pane.persist();
  pane.set.activeFolderPath('/b/2024');
  pane.set.includeSubfolders(false);
  pane.set.activeLocationKey(land);
  pane.togglePlace(land);
  pane.set.hiddenFolders(new Set(['/v']));
  pane.set.sourceMode('places');
  stop();
  pane.set.activeFolderPath('/v');
  const next = createSourcePane().state.get();
  expect(next).toMatchObject({
    sourceMode: 'folders',
    activeFolderPath: '/b/2024',
    includeSubfolders: false,
    activeLocationKey: land,
  });
  expect([...next.collapsedLocationKeys]).toEqual([land]);
  expect(next.hiddenFolders.size).toBe(0);
  expect(readText(storageKeys.sourceMode)).toBe('places');
});
