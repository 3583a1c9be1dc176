import { describe, expect, test } from 'vitest';
import type { CollectionEntry } from '../platform/commands';
import {
  collectionRows,
  displayOrder,
  dropOnRow,
  parseAssetDrag,
  rangeIds,
  readIdList,
  shuffled,
  topmostIds,
  unionInOrder,
} from './collectionTree';

const node = (id: number, parent: number | null, name: string, position = 0): CollectionEntry => ({
  id,
  parent_id: parent,
  name,
  position,
  asset_count: 0,
});

// Reisen (1) ─┬─ Strand (2) ── Bucht (3)
//             └─ Berge (4)
// Arbeit (5)
const nodes = [
  node(5, null, 'Arbeit', 1),
  node(1, null, 'Reisen', 0),
  node(4, 1, 'Berge', 1),
  node(2, 1, 'Strand', 0),
  node(3, 2, 'Bucht', 0),
];

describe('the rows of the tree', () => {
  test('siblings go by position, then by name; collapsed rows hide their children, hidden rows are gone', () => {
    const names = (collapsed: number[], hidden: number[]) =>
      collectionRows(nodes, new Set(collapsed), new Set(hidden)).map(
        (r) => `${'  '.repeat(r.depth)}${r.node.name}${r.hasChildren ? (r.expanded ? ' ▾' : ' ▸') : ''}`,
      );
    expect(names([], [])).toEqual(['Reisen ▾', '  Strand ▾', '    Bucht', '  Berge', 'Arbeit']);
    expect(names([2], [])).toEqual(['Reisen ▾', '  Strand ▸', '  Berge', 'Arbeit']);
    expect(names([], [4, 5])).toEqual(['Reisen ▾', '  Strand ▾', '    Bucht']);
    // A row whose only child is hidden has nothing to open.
    expect(names([], [3])).toEqual(['Reisen ▾', '  Strand', '  Berge', 'Arbeit']);
    const tied = [node(7, null, 'b'), node(8, null, 'a'), node(9, 42, 'verwaist')];
    expect(collectionRows(tied, new Set(), new Set()).map((r) => r.node.name)).toEqual([
      'a',
      'b',
      'verwaist',
    ]);
  });

  test('Shift ranges follow the display order: through open rows, past collapsed ones, over hidden ones', () => {
    const order = (collapsed: number[]) => displayOrder(nodes, new Set(collapsed));
    expect(order([])).toEqual([1, 2, 3, 4, 5]);
    expect(order([2])).toEqual([1, 2, 4, 5]);
    expect(rangeIds(order([]), 5, 2)).toEqual([2, 3, 4, 5]);
    // The child of a collapsed row is not between its neighbours.
    expect(rangeIds(order([2]), 2, 5)).toEqual([2, 4, 5]);
    // An anchor folded away leaves the pressed row alone.
    expect(rangeIds(order([2]), 3, 5)).toEqual([5]);
  });
});

describe('a collection dragged over the tree', () => {
  const strand = nodes.find((n) => n.id === 2)!;
  const at = (dragged: number[], target: CollectionEntry, y: number) =>
    dropOnRow(nodes, dragged, target, 100, 40, y);

  test.each([
    ['10 %', 104, { parentId: 1, targetId: 2, placement: 'before' }],
    ['just below 28 %', 111, { parentId: 1, targetId: 2, placement: 'before' }],
    ['50 %', 120, { parentId: 2, targetId: 2, placement: 'inside' }],
    ['70 %', 128, { parentId: 2, targetId: 2, placement: 'inside' }],
    ['90 %', 136, { parentId: 1, targetId: 2, placement: 'after' }],
  ])('at %s of a row', (_label, y, expected) => {
    expect(at([5], strand, y)).toEqual(expected);
  });

  test('over itself or anything below it there is no target', () => {
    const bucht = nodes.find((n) => n.id === 3)!;
    expect(at([1], strand, 120)).toBeNull();
    expect(at([1], bucht, 104)).toBeNull();
    expect(at([2], strand, 136)).toBeNull();
    expect(at([5, 2], bucht, 120)).toBeNull();
  });

  test('a parent dragged with its child moves alone; unrelated ones each move', () => {
    expect(topmostIds(nodes, [2, 1, 3])).toEqual([1]);
    expect(topmostIds(nodes, [3, 4])).toEqual([3, 4]);
    expect(topmostIds(nodes, [3, 5, 2])).toEqual([5, 2]);
  });

  test('damaged data with a parent cycle neither hangs nor moves into itself', () => {
    const cycle = [node(1, 2, 'a'), node(2, 1, 'b'), node(3, null, 'c')];
    expect(dropOnRow(cycle, [3], cycle[0], 0, 10, 5)).toEqual({
      parentId: 1,
      targetId: 1,
      placement: 'inside',
    });
    // Inside a cycle every node lies below itself: nothing of it moves.
    expect(topmostIds(cycle, [1, 3])).toEqual([3]);
  });
});

describe('assets handed over by drag and drop', () => {
  test.each([
    ['our own type', '[1,2,2,3]', '', [1, 2, 3]],
    ['text behind the prefix', '', 'lumora-assets:[1,2]', [1, 2]],
    ['plain text of another program', '', '[1,2]', null],
    ['a non-number', '[1,"x"]', '', null],
    ['a fraction', '[1.5]', '', null],
    ['NaN written out', '', 'lumora-assets:[NaN]', null],
    ['a huge number', '[1e300]', '', null],
    ['nested arrays', '[[1],[2]]', '', null],
    ['an object', '{"ids":[1]}', '', null],
    ['an empty list', '[]', '', null],
    ['broken JSON', '[1,', '', null],
  ])('%s', (_label, typed, text, expected) => {
    expect(parseAssetDrag(typed, text)).toEqual(expected);
  });

  test('at most 100,000 ids; a million is no asset drag', () => {
    const ids = (n: number) => JSON.stringify(Array.from({ length: n }, (_, i) => i + 1));
    expect(parseAssetDrag(ids(100_000), null)).toHaveLength(100_000);
    expect(parseAssetDrag(ids(1_000_000), null)).toBeNull();
  });
});

test('the remembered collapsed ids keep only finite numbers', () => {
  expect([...readIdList('[3,"4",null,5.5,1e999]')]).toEqual([3, 5.5]);
  expect([...readIdList('kaputt')]).toEqual([]);
  expect([...readIdList('{"a":1}')]).toEqual([]);
  expect([...readIdList(null)]).toEqual([]);
});

test('a union keeps the first place of every id; a shuffle keeps every id once', () => {
  expect(unionInOrder([[3, 1], [1, 4, 3], [2]])).toEqual([3, 1, 4, 2]);
  const order = Array.from({ length: 50 }, (_, i) => i);
  let seed = 7;
  const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
  const mixed = shuffled(order, random);
  expect(mixed).not.toEqual(order);
  expect([...mixed].sort((a, b) => a - b)).toEqual(order);
  expect(order[0]).toBe(0);
});
