import { describe, expect, test } from 'vitest';
import type { FolderEntry, TimeBucket } from '../platform/commands';
import {
  ancestorPaths,
  dayKey,
  expandTimeKey,
  folderOfFile,
  folderTreeRows,
  hideOtherFolders,
  neighbourOfLevel,
  revealedCollapse,
  timeTreeRows,
  trashFolderKey,
} from './trees';
import { folderEntry as folder } from '../test/fixtures';

const trash: FolderEntry = {
  path: trashFolderKey,
  parent_path: null,
  name: 'Papierkorb',
  depth: 0,
  asset_count: 0,
  is_missing: false,
  is_trash: true,
};

// Two roots (one sorting before "Papierkorb" by name), a nested tree, a prefix sibling "Urlaub 2".
const folders: FolderEntry[] = [
  folder('/m/Zebra', null, 0),
  folder('/m/Bilder', null, 0),
  folder('/m/Bilder/Urlaub', '/m/Bilder', 1),
  folder('/m/Bilder/Urlaub/Tag 1', '/m/Bilder/Urlaub', 2),
  folder('/m/Bilder/Urlaub 2', '/m/Bilder', 1),
  folder('/m/Bilder/Arbeit', '/m/Bilder', 1),
  trash,
];
const paths = (rows: { item: { path: string } }[]) => rows.map((r) => r.item.path);

describe('folder tree rows', () => {
  test('roots by name with the trash last, children by name, depth as indentation', () => {
    const rows = folderTreeRows(folders, new Set(), new Set());
    expect(paths(rows)).toEqual([
      '/m/Bilder',
      '/m/Bilder/Arbeit',
      '/m/Bilder/Urlaub',
      '/m/Bilder/Urlaub/Tag 1',
      '/m/Bilder/Urlaub 2',
      '/m/Zebra',
      trashFolderKey,
    ]);
    expect(rows.map((r) => r.indent)).toEqual([8, 24, 24, 40, 24, 8, 8]);
    expect(rows.map((r) => r.hasChildren)).toEqual([true, false, true, false, false, false, false]);
  });

  test('siblings in German order: umlauts beside their letter, case not before the letter', () => {
    const names = ['Zebra', 'Öl', 'Birne', 'apfel', 'Äpfel', 'oben', 'ähnlich'];
    const siblings = names.map((n) => folder(`/m/Bilder/${n}`, '/m/Bilder', 1));
    const rows = folderTreeRows([folder('/m/Bilder', null, 0), ...siblings], new Set(), new Set());
    expect(rows.slice(1).map((r) => r.item.name)).toEqual([
      'ähnlich',
      'apfel',
      'Äpfel',
      'Birne',
      'oben',
      'Öl',
      'Zebra',
    ]);
  });

  test.each([
    [
      'a collapsed folder hides its subtree only',
      new Set(['/m/Bilder/Urlaub']),
      new Set<string>(),
      ['/m/Bilder', '/m/Bilder/Arbeit', '/m/Bilder/Urlaub', '/m/Bilder/Urlaub 2', '/m/Zebra', trashFolderKey],
    ],
    [
      'a hidden folder takes its subtree with it',
      new Set<string>(),
      new Set(['/m/Bilder/Urlaub']),
      ['/m/Bilder', '/m/Bilder/Arbeit', '/m/Bilder/Urlaub 2', '/m/Zebra', trashFolderKey],
    ],
  ])('%s', (_name, collapsed, hidden, expected) => {
    expect(paths(folderTreeRows(folders, collapsed, hidden))).toEqual(expected);
  });

  test('"Andere Ordner ausblenden" keeps the folder, its subtree and its ancestors open, and not the prefix sibling', () => {
    const { hidden, collapsed } = hideOtherFolders(
      folders,
      '/m/Bilder/Urlaub',
      new Set(['/m/Bilder', '/m/Bilder/Urlaub', '/m/Zebra']),
    );
    expect([...hidden].sort()).toEqual(
      ['/m/Bilder/Arbeit', '/m/Bilder/Urlaub 2', '/m/Zebra', trashFolderKey].sort(),
    );
    expect([...collapsed]).toEqual(['/m/Zebra']);
    expect(paths(folderTreeRows(folders, collapsed, hidden))).toEqual([
      '/m/Bilder',
      '/m/Bilder/Urlaub',
      '/m/Bilder/Urlaub/Tag 1',
    ]);
  });

  test('revealing a folder collapses everything but its ancestors', () => {
    const collapsed = revealedCollapse(folders, '/m/Bilder/Urlaub/Tag 1');
    expect(collapsed.has('/m/Bilder')).toBe(false);
    expect(collapsed.has('/m/Bilder/Urlaub')).toBe(false);
    expect(collapsed.has('/m/Zebra')).toBe(true);
    expect(paths(folderTreeRows(folders, collapsed, new Set()))).toContain('/m/Bilder/Urlaub/Tag 1');
  });

  test.each([
    ['/m/Bilder/Urlaub/Tag 1', ['/m', '/m/Bilder', '/m/Bilder/Urlaub']],
    ['/m', []],
    [trashFolderKey, []],
  ])('ancestors of %s', (path, expected) => {
    expect(ancestorPaths(path)).toEqual(expected);
  });

  test.each([
    ['/m/Bilder/Urlaub/Tag 1/a.jpg', '/m/Bilder/Urlaub/Tag 1'],
    ['/m/Bilder/Urlaub 2/b.jpg', '/m/Bilder/Urlaub 2'],
    ['/m/Bilder/Urlaub 3/c.jpg', '/m/Bilder'],
    ['/anderswo/d.jpg', null],
  ])('the folder of %s is %s', (file, expected) => {
    expect(folderOfFile(folders, file)?.path ?? null).toBe(expected);
  });
});

const bucket = (key: string, label = key): TimeBucket => ({
  key,
  label,
  level: key.length === 4 ? 'year' : key.length === 7 ? 'month' : 'day',
  parent_key: key.length === 4 ? null : key.slice(0, key.length === 7 ? 4 : 7),
  asset_count: 1,
});
const buckets = [
  '2026',
  '2025',
  '2026-03',
  '2026-01',
  '2025-12',
  '2026-03-15',
  '2026-03-02',
  '2026-01-09',
  '2025-12-31',
].map((k) => bucket(k));
const keys = (rows: { item: { key: string } }[]) => rows.map((r) => r.item.key);

describe('time tree', () => {
  test('years, months and days nest in the order received, with their indentation', () => {
    const rows = timeTreeRows(buckets, new Set(), new Set());
    expect(keys(rows)).toEqual([
      '2026',
      '2026-03',
      '2026-03-15',
      '2026-03-02',
      '2026-01',
      '2026-01-09',
      '2025',
      '2025-12',
      '2025-12-31',
    ]);
    expect(rows.slice(0, 3).map((r) => r.indent)).toEqual([0, 24, 42]);
  });

  test('expanding a day opens its year and month and closes every other year and month', () => {
    const collapsed = expandTimeKey(buckets, '2026-01-09', new Set(['2026', '2026-01']));
    expect([...collapsed].sort()).toEqual(['2025', '2025-12', '2026-03']);
    expect(keys(timeTreeRows(buckets, collapsed, new Set()))).toEqual([
      '2026',
      '2026-03',
      '2026-01',
      '2026-01-09',
      '2025',
    ]);
  });

  test.each([
    ['next day across months', '2026-03-02', 1, new Set<string>(), '2026-01-09'],
    ['previous day', '2026-03-02', -1, new Set<string>(), '2026-03-15'],
    ['a day below a hidden month is skipped', '2026-03-02', 1, new Set(['2026-01']), '2025-12-31'],
    ['the last of its level has no next', '2025', 1, new Set<string>(), null],
  ])('Shift+arrow: %s', (_name, key, direction, hidden, expected) => {
    expect(neighbourOfLevel(buckets, hidden, key, direction as 1 | -1)?.key ?? null).toBe(expected);
  });

  test.each([
    ['a taken date wins over the modification date', Date.UTC(2026, 2, 15, 12) / 1000, 0, '2026-03-15'],
    [
      'without a taken date the modification date counts',
      null,
      Date.UTC(2025, 11, 31, 12) / 1000,
      '2025-12-31',
    ],
    ['no date at all', null, null, null],
    ['a date no calendar shows', 1e17, null, null],
  ])('day key: %s', (_name, captured, modified, expected) => {
    expect(dayKey(captured, modified)).toBe(expected);
  });
});
