import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { AssetRecord, AssetScope, ManualLocation } from '../../platform/commands';
import { followQuery, shownList } from '../../test/shownList';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { asset, browsingCore, folderEntry } from '../../test/fixtures';
import { useFocusedAsset, type FocusedAssetInput } from './focusedAsset';
import { presentationKey, usePresentationRevision } from './presentation';
import { windowDiagnostics } from './windowDiagnostics';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('lumora-folder-default-collapse-v1', '1');
});
afterEach(cleanup);

const scope: AssetScope = {
  collectionId: null,
  collectionAll: false,
  folderPath: '/fotos',
  includeSubfolders: true,
  timeKey: null,
  locationKey: null,
  assetIds: null,
  aspectRatios: [],
  mediaTypes: [],
};
const listCalls = (p: MemoryPlatform) =>
  p.calls.filter((c) => c.cmd === 'list_assets').map((c) => c.args as { offset: number; limit: number });

describe('the focused asset', () => {
  // list_assets answers by hand: each call waits until the test lets it go.
  function focused(initial: Partial<FocusedAssetInput>, list?: Handlers['list_assets']) {
    const waiting: { offset: number; answer: () => void }[] = [];
    const p = memoryPlatform({
      list_assets:
        list ??
        (({ offset }) =>
          new Promise<AssetRecord[]>((resolve) =>
            waiting.push({ offset, answer: () => resolve([asset(offset + 1)]) }),
          )),
    });
    const api = createBackendApi(p);
    // The window's list, on the window's query.
    const shown = shownList(api, { query: 'meer', scope, sortOrder: 'name_asc' });
    const input: FocusedAssetInput = {
      list: shown,
      focusedIndex: null,
      totalCount: 10,
      reloadRevision: 0,
      ...initial,
    };
    const hook = renderHook((props: FocusedAssetInput) => useFocusedAsset(props), { initialProps: input });
    return { p, hook, input, waiting };
  }

  test.each([
    ['no index', null, 10],
    ['a negative index', -1, 10],
    ['the index of the count', 10, 10],
    ['an index past the count', 12, 10],
    ['any index of an empty list', 0, 0],
  ])('%s gives no asset and asks nothing', async (_, focusedIndex, totalCount) => {
    const { p, hook } = focused({ focusedIndex, totalCount });
    await act(async () => undefined);
    expect(hook.result.current).toBeNull();
    expect(listCalls(p)).toEqual([]);
  });

  test('one item of the current list is read at the index, with its query, scope and sort order', async () => {
    const { p, hook, waiting } = focused({ focusedIndex: 4 });
    await act(async () => waiting.shift()!.answer());
    expect(hook.result.current?.id).toBe(5);
    expect(p.calls).toEqual([
      { cmd: 'list_assets', args: { offset: 4, limit: 1, query: 'meer', sortOrder: 'name_asc', ...scope } },
    ]);
  });

  test('a late answer of an older request is dropped; a newer list or reload reads again', async () => {
    const { p, hook, input, waiting } = focused({ focusedIndex: 1 });
    hook.rerender({ ...input, focusedIndex: 2 });
    // The newer request answers first, the older one after it.
    await act(async () => waiting.pop()!.answer());
    await act(async () => waiting.pop()!.answer());
    expect(hook.result.current?.id).toBe(3);

    // Moving out of the list clears it at once, even while a read is on its way.
    hook.rerender({ ...input, focusedIndex: 3 });
    hook.rerender({ ...input, focusedIndex: 3, totalCount: 3 });
    await act(async () => waiting.pop()!.answer());
    expect(hook.result.current).toBeNull();

    const before = listCalls(p).length;
    // A reload, then the window's list on a new query, sort order and scope.
    hook.rerender({ ...input, focusedIndex: 2, reloadRevision: 1 });
    for (const change of [
      { query: 'see' },
      { sortOrder: 'name_desc' as const },
      { scope: { ...scope, folderPath: '/andere' } },
    ]) {
      followQuery(input.list, change);
      hook.rerender({ ...input, focusedIndex: 2, reloadRevision: 1 });
    }
    expect(listCalls(p).length - before).toBe(4);
  });

  test('a failed read leaves no asset; the iPhone list gives its own item without a read', async () => {
    const { p, hook, input } = focused({ focusedIndex: 1 }, () => Promise.resolve([asset(2)]));
    await waitFor(() => expect(hook.result.current?.id).toBe(2));
    p.handlers.list_assets = () => Promise.reject('database is locked');
    hook.rerender({ ...input, focusedIndex: 2 });
    await waitFor(() => expect(hook.result.current).toBeNull());

    const device = [asset(-1), asset(-2)];
    const calls = listCalls(p).length;
    hook.rerender({ ...input, focusedIndex: 1, totalCount: 0, virtualAssets: device });
    expect(hook.result.current?.id).toBe(-2);
    hook.rerender({ ...input, focusedIndex: 2, totalCount: 0, virtualAssets: device });
    expect(hook.result.current).toBeNull();
    expect(listCalls(p).length).toBe(calls);
  });
});

describe('the presentation revision', () => {
  test('the key joins the list, the viewer and the selection', () => {
    expect(presentationKey('source:folders:all:sub:captured_desc::::', null, new Set([7, 3]))).toBe(
      'source:folders:all:sub:captured_desc::::|viewer:none|selection:7,3',
    );
    expect(presentationKey('k', 12, [])).toBe('k|viewer:12|selection:');
  });

  test('it grows by one for every key that differs from the last one seen, also a key seen before', () => {
    const none = new Set<number>();
    const hook = renderHook(({ key, viewer, selection }) => usePresentationRevision(key, viewer, selection), {
      initialProps: { key: 'a', viewer: null as number | null, selection: none },
    });
    const { current } = hook.result.current;
    const steps: [string, number | null, Set<number>, number][] = [
      ['a', null, none, 0],
      // An equal selection in a new set is the same presentation.
      ['a', null, new Set<number>(), 0],
      ['a', null, new Set([1]), 1],
      ['b', null, new Set([1]), 2],
      ['b', 4, new Set([1]), 3],
      ['a', null, none, 4],
    ];
    for (const [key, viewer, selection, revision] of steps) {
      hook.rerender({ key, viewer, selection });
      expect(hook.result.current.revision).toBe(revision);
      // The getter an action kept from its start reads the revision of now.
      expect(current()).toBe(revision);
    }
  });

  test('in the window it grows on selection and folder changes, not on renders that change neither', async () => {
    const folders = [folderEntry('/fotos', null, 0, 3), folderEntry('/fotos/urlaub', '/fotos', 1, 3)];
    const p = memoryPlatform(
      browsingCore(3, {
        list_folders: () => folders,
        folder_is_available: () => true,
        manual_folder_watch_scope: () => [],
      }),
    );
    render(<App platform={p} />);
    const toggle = await screen.findByRole('button', { name: 'bild-1.jpg auswählen' });
    await act(async () => undefined);
    const start = windowDiagnostics().presentationRevision;
    const grows = async (by: number) =>
      waitFor(() => expect(windowDiagnostics().presentationRevision - start).toBe(by));

    // The search field, a status text and the zoom redraw the window without changing the presentation.
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    await screen.findByRole('searchbox');
    fireEvent.keyDown(window, { key: '+', ctrlKey: true });
    fireEvent.click(screen.getByRole('treeitem', { name: /Alle Ordner/ }));
    await act(async () => undefined);
    await grows(0);

    fireEvent.click(toggle);
    await grows(1);
    // Another folder is another list (and empties the selection in the same step).
    fireEvent.click(screen.getByRole('treeitem', { name: /urlaub/ }));
    await grows(2);
  });
});

describe('the saved places', () => {
  const places = (names: string[]): ManualLocation[] => names.map((name, i) => ({ name, pinned: i === 0 }));

  test('each catalogue load replaces them without being waited for; a failed list keeps the old ones and says nothing', async () => {
    let answer: () => ManualLocation[] | Promise<ManualLocation[]> = () => new Promise(() => undefined);
    const p = memoryPlatform(browsingCore(0, { list_manual_locations: () => answer() }));
    render(<App platform={p} />);
    // A list that never answers holds nothing up.
    await screen.findByText('Der Katalog ist noch leer');
    expect(p.calls.some((c) => c.cmd === 'start_thumbnail_backfill')).toBe(true);
    expect(windowDiagnostics().savedPlaces).toEqual([]);

    answer = () => places(['Deutschland › Hamburg', 'Italien › Rom']);
    await act(async () => p.fire('catalog-changed', {} as never));
    await waitFor(() =>
      expect(windowDiagnostics().savedPlaces).toEqual(['Deutschland › Hamburg', 'Italien › Rom']),
    );

    answer = () => Promise.reject('database is locked');
    await act(async () => p.fire('catalog-changed', {} as never));
    await waitFor(() => expect(p.calls.filter((c) => c.cmd === 'list_manual_locations')).toHaveLength(3));
    await act(async () => undefined);
    expect(windowDiagnostics().savedPlaces).toEqual(['Deutschland › Hamburg', 'Italien › Rom']);
    expect(document.querySelector('.status-text')).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
