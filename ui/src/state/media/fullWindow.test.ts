// The full-screen window's model on the in-memory back end: the asset named by the main window comes
// first, stale answers are dropped, removals reload the position or close with state, and the
// hand-over entries go once read.
import { afterEach, describe, expect, onTestFinished, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { readFullParams } from '../../model/fullWindow';
import { asset } from '../../test/fixtures';
import { settle } from '../../test/windowModel';
import { createFullWindow, takeHandOver } from './fullWindow';
import { createViewerMedia } from './viewerMedia';

afterEach(() => localStorage.clear());

function full(search: string, handlers: Handlers = {}, ids = [1, 2, 3]) {
  let list = ids;
  const platform = memoryPlatform({
    list_assets: ({ offset, limit }) => list.slice(offset, offset + limit).map((id) => asset(id)),
    list_asset_ids: () => list,
    asset_data: ({ id }) => asset(id, { filename: `umbenannt-${id}.jpg` }),
    remove_assets_from_catalog: ({ assetIds }) => {
      list = list.filter((id) => !assetIds.includes(id));
      return [];
    },
    remove_assets_from_collection: ({ assetIds }) => {
      list = list.filter((id) => !assetIds.includes(id));
      return assetIds.length;
    },
    ...handlers,
  });
  const api = createBackendApi(platform);
  const dropped: number[] = [];
  const events: [string, unknown][] = [];
  const emit = platform.emit;
  platform.emit = (event, payload) => {
    events.push([event, payload]);
    return emit(event, payload);
  };
  const m = createFullWindow({
    api,
    platform,
    media: createViewerMedia(api, platform, () => undefined),
    params: readFullParams(search),
    assetIds: null,
    iphoneItems: [],
    playback: () => ({ time: 2.5, playing: true }),
    dropThumbnail: (id) => void dropped.push(id),
  });
  return { m, platform, events, dropped };
}

describe('the full window model', () => {
  test('the named asset is shown first though the list moved; → then steps from the start index', async () => {
    const { m } = full('?index=1&assetId=3&count=3');
    await m.load(1);
    expect(m.state.get().asset?.filename).toBe('umbenannt-3.jpg');
    m.navigate(1);
    await settle();
    expect(m.state.get()).toMatchObject({ index: 2, asset: { id: 3, filename: 'bild-3.jpg' } });
    m.navigate(1);
    await settle();
    expect(m.state.get().index).toBe(2);
  });

  test('an answer for an index left meanwhile is dropped', async () => {
    let release: () => void = () => undefined;
    const slow = new Promise<void>((r) => (release = r));
    const { m } = full('?index=0&count=3', {
      list_assets: async ({ offset }) => {
        if (offset === 0) await slow;
        return [asset(offset + 1)];
      },
    });
    const first = m.load(0);
    await m.load(1);
    release();
    await first;
    expect(m.state.get().asset?.id).toBe(2);
  });

  test('no asset: the error shows and so does the window; an mpg opens its message', async () => {
    const { m, platform } = full('?index=5&count=3');
    await m.load(5);
    expect(m.state.get().error).toBe('Bild konnte nicht geladen werden.');
    expect(platform.shown).toBe(true);
    const mpg = full('?index=0&count=1', { list_assets: () => [asset(9, { extension: 'MPG' })] });
    await mpg.m.load(0);
    expect(mpg.m.state.get()).toMatchObject({ mpg: true, src: null });
  });

  test('removing the last asset closes with state; removing one of several reloads the place', async () => {
    const { m, platform, events } = full('?index=2&assetId=3&count=3');
    await m.load(2);
    await m.remove();
    await settle();
    expect(m.state.get()).toMatchObject({ count: 2, index: 1, asset: { id: 2 } });
    expect(events.map((e) => e[0])).toEqual(['catalog-changed']);
    await m.remove();
    await m.remove();
    await settle();
    expect(events.at(-1)).toEqual([
      'full-window-close',
      { index: 0, assetId: 1, mediaTime: 2.5, mediaPlaying: true, externalAudio: false },
    ]);
    expect(platform.closed).toBe(true);
  });

  test('Delete leaves the collection when the window names one', async () => {
    const { m, platform } = full('?index=0&count=3&removeCollectionId=7');
    await m.load(0);
    await m.remove();
    expect(platform.calls.find((c) => c.cmd.startsWith('remove_assets'))).toEqual({
      cmd: 'remove_assets_from_collection',
      args: { nodeId: 7, assetIds: [1] },
    });
  });

  test('a turn waits for the new picture; its thumbnail goes and its record is read again', async () => {
    let turned = false;
    const { m, platform, dropped } = full('?index=0&count=3', {
      // The probe sends no arguments, which the back end refuses.
      rotate_asset: ({ id }) => {
        if (id === undefined) throw 'invalid args `id` for command `rotate_asset`';
        turned = true;
        return null;
      },
      preview_data: () => 'data:image/jpeg;base64,GEDREHT',
      list_assets: ({ offset }) => [asset(offset + 1, turned ? { width: 200, height: 300 } : {})],
    });
    await m.load(0);
    m.probe();
    await settle();
    expect(m.state.get().caps.rotate).toBe(true);
    const loads = m.state.get().loads;
    await m.rotate('right');
    expect(platform.calls.filter((c) => c.cmd === 'rotate_asset').at(-1)?.args).toEqual({
      id: 1,
      direction: 'right',
    });
    expect(dropped).toEqual([1]);
    expect(m.state.get()).toMatchObject({
      rotating: true,
      src: 'data:image/jpeg;base64,GEDREHT',
      loads: loads + 1,
      asset: { id: 1, width: 200, height: 300 },
    });
    m.rotated();
    expect(m.state.get().rotating).toBe(false);
  });

  test('a failed turn says why and ends the wait; without the command nothing turns', async () => {
    const { m } = full('?index=0&count=3', {
      rotate_asset: () => Promise.reject('Bild konnte nicht gedreht werden: exit status: 1'),
    });
    await m.load(0);
    m.probe();
    await settle();
    await m.rotate('left');
    expect(m.state.get()).toMatchObject({
      rotating: false,
      error: 'Bild konnte nicht gedreht werden: exit status: 1',
    });
    const absent = full('?index=0&count=3');
    await absent.m.load(0);
    absent.m.probe();
    await settle();
    await absent.m.rotate('left');
    expect(absent.platform.calls.filter((c) => c.cmd === 'rotate_asset')).toHaveLength(1);
    expect(absent.m.state.get().caps.rotate).toBe(false);
  });

  test('a failed trash says why and keeps the asset', async () => {
    const { m, events } = full('?index=0&count=3', {
      trash_assets: () => Promise.reject('Keine Berechtigung'),
    });
    await m.load(0);
    m.askTrash();
    await m.confirmTrash();
    expect(m.state.get()).toMatchObject({
      error: 'Keine Berechtigung',
      trashQuestion: false,
      asset: { id: 1 },
    });
    expect(events).toEqual([]);
  });

  test('the neighbours are fetched once the picture is painted; a step to one waits for its decoding and is then a single change', async () => {
    const asked: number[] = [];
    // The pictures fetched ahead decode when the test says so.
    let decoded = () => undefined as void;
    const decode = new Promise<void>((done) => (decoded = done));
    const proto = HTMLImageElement.prototype as { decode?: () => Promise<void> };
    const own = proto.decode;
    proto.decode = () => decode;
    onTestFinished(() => void (proto.decode = own));
    const { m } = full('?index=1&count=3', {
      list_assets: ({ offset, limit }) => {
        asked.push(offset);
        return [1, 2, 3].slice(offset, offset + limit).map((id) => asset(id));
      },
    });
    await m.load(1);
    await settle();
    expect(asked).toEqual([1]);
    m.pictureShown();
    await settle();
    expect(asked.sort()).toEqual([0, 1, 2]);
    let changes = 0;
    const off = m.state.subscribe(() => changes++);
    m.navigate(1);
    await settle();
    expect(changes).toBe(0);
    decoded();
    await settle();
    off();
    expect(changes).toBe(1);
    expect(m.state.get()).toMatchObject({ index: 2, asset: { id: 3 }, error: null });
    expect(m.state.get().src).toContain('bild-3');
  });
});

test('the hand-over entries of this opening are read once and removed; others stay', () => {
  localStorage.setItem('lumora-full-scope:full-1-a', '{"assetIds":[5,4]}');
  localStorage.setItem('lumora-full-iphone:full-1-a', '[{"id":"x","filename":"x.jpg","extension":"jpg"}]');
  localStorage.setItem('lumora-full-scope:full-2-b', '{"assetIds":[1]}');
  const storage = {
    read: (k: string) => localStorage.getItem(k),
    remove: (k: string) => localStorage.removeItem(k),
  };
  const got = takeHandOver(
    readFullParams('?scopeToken=full-1-a&iPhoneScopeToken=full-1-a&iPhoneItemId=x'),
    storage,
  );
  expect(got.assetIds).toEqual([5, 4]);
  expect(got.iphoneItems).toHaveLength(1);
  expect(Object.keys(localStorage)).toEqual(['lumora-full-scope:full-2-b']);
  expect(takeHandOver(readFullParams('?scopeToken=full-1-a'), storage).assetIds).toBeNull();
});
