import { describe, expect, test } from 'vitest';
import { asset } from '../../test/fixtures';
import { settle, windowModel } from '../../test/windowModel';
import { createPanoramaMarking } from './panoramaMarking';

const stored = '[{"asset_id":1,"asset_uuid":null,"filename":"a.jpg","path":"/a.jpg"}]';
const panorama = (id: number) => asset(id, { panorama_sources: stored });

// A back end whose answers the test hands out in any order.
function marking() {
  const pending = new Map<number, { resolve: (ids: number[]) => void; reject: (e: unknown) => void }>();
  const asked: number[] = [];
  const said: [string, string | undefined][] = [];
  let focused: ReturnType<typeof asset> | null = null;
  const m = createPanoramaMarking({
    api: {
      panoramaSourceAssetIds: (id: number) =>
        new Promise<number[]>((resolve, reject) => {
          asked.push(id);
          pending.set(id, { resolve, reject });
        }),
    },
    showStatus: (text, kind) => said.push([text, kind]),
    focusedItem: async () => focused,
  });
  const shown = () => [...m.state.get().ids];
  return { m, pending, asked, said, shown, focus: (a: typeof focused) => (focused = a) };
}

describe('the panorama-source marking', () => {
  test('the newest request wins, whichever answer comes last; the marking is empty while waiting', async () => {
    const c = marking();
    void c.m.mark(panorama(10));
    void c.m.mark(panorama(20));
    c.pending.get(20)!.resolve([3, 4]);
    await settle();
    expect(c.shown()).toEqual([3, 4]);
    c.pending.get(10)!.resolve([1, 2]);
    await settle();
    expect(c.shown()).toEqual([3, 4]);

    // A new panorama empties the marking until its own answer is there.
    void c.m.mark(panorama(30));
    expect(c.shown()).toEqual([]);
    c.pending.get(30)!.resolve([5]);
    await settle();
    expect(c.shown()).toEqual([5]);
  });

  test('a failure clears the marking and goes to the status line; an outdated one says nothing', async () => {
    const c = marking();
    void c.m.mark(panorama(10));
    c.pending.get(10)!.resolve([1]);
    await settle();
    void c.m.mark(panorama(20));
    void c.m.mark(panorama(30));
    c.pending.get(20)!.reject('Query returned no rows');
    c.pending.get(30)!.reject('Gespeicherte Panorama-Quellen sind ungültig: missing field `path`');
    await settle();
    expect(c.shown()).toEqual([]);
    expect(c.said).toEqual([['Gespeicherte Panorama-Quellen sind ungültig: missing field `path`', 'error']]);
  });

  test('an asset without panorama sources asks nothing and keeps the marking shown', async () => {
    const c = marking();
    void c.m.mark(panorama(10));
    c.pending.get(10)!.resolve([1, 2]);
    await settle();
    await c.m.mark(asset(1));
    expect(c.asked).toEqual([10]);
    expect(c.shown()).toEqual([1, 2]);
  });

  test('toggling clears a shown marking, else marks the focused item when it is a panorama', async () => {
    const c = marking();
    c.focus(asset(7));
    await c.m.toggle();
    expect(c.asked).toEqual([]);
    c.focus(panorama(8));
    void c.m.toggle();
    await settle();
    c.pending.get(8)!.resolve([2, 3]);
    await settle();
    expect(c.shown()).toEqual([2, 3]);
    await c.m.toggle();
    expect(c.shown()).toEqual([]);
    // The info panel names its asset itself.
    void c.m.toggle(panorama(9));
    expect(c.asked).toEqual([8, 9]);
  });

  test('a clearing drops the answer still on its way', async () => {
    const c = marking();
    void c.m.mark(panorama(10));
    c.m.clear();
    c.pending.get(10)!.resolve([1]);
    await settle();
    expect(c.shown()).toEqual([]);
  });
});

test('Ctrl+P in the window marks the sources of the focused panorama of the list', async () => {
  const m = windowModel({
    list_assets: ({ offset, limit }) =>
      Array.from({ length: limit }, (_, i) => (offset + i === 2 ? panorama(3) : asset(offset + i + 1))),
    panorama_source_asset_ids: ({ id }) => (id === 3 ? [1, 5] : []),
  });
  m.showList();
  m.w.view.set.totalCount(50);
  m.w.sel.setFocus(2);
  await m.w.panorama.toggle();
  expect([...m.w.panorama.state.get().ids]).toEqual([1, 5]);
  m.w.sel.setFocus(0);
  await m.w.panorama.toggle();
  expect(m.w.panorama.state.get().ids.size).toBe(0);
  await m.w.panorama.toggle();
  expect(m.platform.calls.filter((c) => c.cmd === 'panorama_source_asset_ids')).toHaveLength(1);
});

test('a switch to another catalogue clears the marking and drops an answer still on its way', async () => {
  let answer: (ids: number[]) => void = () => undefined;
  const m = windowModel({
    panorama_source_asset_ids: () => new Promise<number[]>((resolve) => (answer = resolve)),
    new_catalog: () => null,
  });
  const switchCatalog = async () => {
    const switching = m.w.catalogActions.newCatalog();
    await settle();
    m.w.dialogs.state.get().prompt!.onConfirm('Zweiter Katalog');
    await settle();
    m.w.dialogs.state.get().confirm!.onAlternate!();
    await switching;
  };
  const first = m.w.panorama.mark(panorama(3));
  answer([1, 2]);
  await first;
  expect(m.w.panorama.state.get().ids.size).toBe(2);
  await switchCatalog();
  expect(m.w.panorama.state.get().ids.size).toBe(0);

  void m.w.panorama.mark(panorama(3));
  await settle();
  await switchCatalog();
  answer([1, 2]);
  await settle();
  expect(m.w.panorama.state.get().ids.size).toBe(0);
});
