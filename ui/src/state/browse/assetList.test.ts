import { describe, expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import type { AssetRecord } from '../../platform/commands';
import { memoryPlatform } from '../../platform/memory';
import { allScope } from '../../model/scope';
import { asset } from '../../test/fixtures';
import { createAssetList } from './assetList';
import type { ListQuery } from './listQuery';

const total = 100_000;
const byQuery: ListQuery = { query: '', scope: allScope, sortOrder: 'captured_desc' };
const other: ListQuery = { ...byQuery, query: 'IMG' };

// A back end of `total` assets whose pages answer only when the test lets them.
function setup() {
  const waiting: { offset: number; limit: number; query: string; answer: () => void }[] = [];
  const platform = memoryPlatform({
    list_assets: ({ offset, limit, query }) =>
      new Promise<AssetRecord[]>((resolve) => {
        const records = Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) =>
          asset(offset + i + 1, { filename: `${query}${offset + i + 1}.jpg` }),
        );
        if (limit === 1) resolve(records);
        else waiting.push({ offset, limit, query, answer: () => resolve(records) });
      }),
    list_asset_ids: ({ sortOrder }) => (sortOrder === null ? [3, 1, 2] : [1, 2, 3]),
  });
  const list = createAssetList(createBackendApi(platform));
  const pageCalls = () =>
    platform.calls
      .filter((c) => c.cmd === 'list_assets')
      .map((c) => c.args as { offset: number; limit: number; query: string });
  const answerAll = async () => {
    for (const w of waiting.splice(0)) w.answer();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { list, pageCalls, answerAll };
}

describe('the shown list', () => {
  test('answers item 4,321 of 100,000 with one request for it', async () => {
    const { list, pageCalls } = setup();
    list.setQuery(byQuery);
    expect((await list.item(4321))?.id).toBe(4322);
    expect(pageCalls()).toEqual([expect.objectContaining({ offset: 4321, limit: 1, query: '' })]);
    expect(await list.item(total)).toBeNull();
  });

  test('asks for one record in one turn share a read; a later ask, a refresh or another list read again', async () => {
    const { list, pageCalls } = setup();
    list.setQuery(byQuery);
    const reads = () => pageCalls().filter((c) => c.limit === 1).length;
    const [a, b, c] = await Promise.all([list.item(7), list.item(7), list.item(8)]);
    expect([a?.id, b?.id, c?.id]).toEqual([8, 8, 9]);
    expect(reads()).toBe(2);
    // Something may have been stored since: the next turn asks the back end again.
    await new Promise((r) => setTimeout(r, 0));
    await list.item(7);
    expect(reads()).toBe(3);
    const before = list.item(7);
    list.refresh();
    const after = list.item(7);
    list.setQuery(other);
    expect((await list.item(7))?.filename).toBe('IMG8.jpg');
    await Promise.all([before, after]);
    expect(reads()).toBe(6);
  });

  test('asks each page once per generation and shows what arrived', async () => {
    const { list, pageCalls, answerAll } = setup();
    list.setQuery(byQuery);
    const arrived: number[] = [];
    list.onPage((page) => arrived.push(page));
    expect(list.load([21, 22])).toEqual([21, 22]);
    expect(list.load([21, 22, 23])).toEqual([23]);
    expect(list.itemAt(4321)).toBeUndefined();
    await answerAll();
    expect(arrived).toEqual([21, 22, 23]);
    expect(list.itemAt(4321)?.id).toBe(4322);
    expect(list.load([21])).toEqual([]);
    expect(pageCalls().map((c) => c.offset)).toEqual([4200, 4400, 4600]);
  });

  test('a page asked before a query change is dropped when it arrives late', async () => {
    const { list, answerAll } = setup();
    list.setQuery(byQuery);
    const arrived: number[] = [];
    list.onPage((page) => arrived.push(page));
    list.load([0]);
    expect(list.setQuery(other)).toBe(true);
    await answerAll();
    expect(arrived).toEqual([]);
    expect(list.itemAt(0)).toBeUndefined();
    // The new list asks again and shows its own page.
    expect(list.load([0])).toEqual([0]);
    await answerAll();
    expect(list.itemAt(0)?.filename).toBe('IMG1.jpg');
  });

  test('the same query keeps the list; a refresh keeps the shown pages until their replacements arrive', async () => {
    const { list, answerAll } = setup();
    list.setQuery(byQuery);
    list.load([0]);
    await answerAll();
    expect(list.setQuery({ ...byQuery, scope: { ...allScope } })).toBe(false);
    expect(list.load([0])).toEqual([]);
    const before = list.generation;
    list.refresh();
    expect(list.generation).toBe(before + 1);
    expect(list.itemAt(0)?.id).toBe(1);
    expect(list.load([0])).toEqual([0]);
    await answerAll();
    expect(list.itemAt(0)?.id).toBe(1);
  });

  test('invalidating ids loads again only the pages that hold them', async () => {
    const { list, pageCalls, answerAll } = setup();
    list.setQuery(byQuery);
    list.load([0, 1, 2]);
    await answerAll();
    const staleness = list.staleness;
    let told = 0;
    list.onStale(() => told++);
    list.invalidate([250, 260]);
    expect(list.staleness).toBe(staleness + 1);
    expect(told).toBe(1);
    expect(list.itemAt(250)?.id).toBe(251);
    expect(list.load([0, 1, 2])).toEqual([1]);
    await answerAll();
    expect(pageCalls().map((c) => c.offset)).toEqual([0, 200, 400, 200]);
    list.invalidate([999_999]);
    expect(list.staleness).toBe(staleness + 1);
    expect(told).toBe(1);
  });

  test('ids come in the sort order or, unordered, in the back end’s', async () => {
    const { list } = setup();
    list.setQuery(byQuery);
    expect(await list.ids()).toEqual([1, 2, 3]);
    expect(await list.ids(false)).toEqual([3, 1, 2]);
  });
});
