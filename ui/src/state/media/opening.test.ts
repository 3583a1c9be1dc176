// Opening items of the grid in the viewer, moving through the list and handing it to the full window.
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { FullWindowClose } from '../../platform/events';
import { asset } from '../../test/fixtures';
import { settle, windowModel } from '../../test/windowModel';
import { createFullRelay } from './fullRelay';
import { createSnapshotQueue, queueFullText, snapshotQueueLimit } from './snapshotQueue';

afterEach(() => localStorage.clear());

// A list of 6 items: 1 image, 2 video, 3 mpg, 4 image, 5 video, 6 image.
const kinds: Record<number, string> = { 2: 'mp4', 3: 'mpg', 5: 'mov' };
const item = (id: number) =>
  asset(id, { extension: kinds[id] ?? 'jpg', filename: `datei-${id}.${kinds[id] ?? 'jpg'}` });
function opened(extra = {}) {
  let count = 6;
  const m = windowModel({
    list_assets: ({ offset, limit }) =>
      Array.from({ length: Math.max(0, Math.min(limit, count - offset)) }, (_, i) => item(offset + i + 1)),
    count_assets: () => count,
    ...extra,
  });
  m.w.view.state.update((s) => ({ ...s, totalCount: 6 }));
  m.showList();
  return { ...m, o: m.w.opening, setCount: (n: number) => (count = n) };
}

describe('opening', () => {
  type Act = (o: ReturnType<typeof opened>['o']) => unknown;
  test.each<[string, Act, number | null, boolean]>([
    ['grid open of an image', (o) => o.gridOpen(item(4), 3), 4, false],
    ['grid open of an mpg', (o) => o.gridOpen(item(3), 2), null, true],
    ['keyboard open of an mpg', (o) => o.keyboardOpen(2), null, true],
    ['keyboard open of a video', (o) => o.keyboardOpen(1), 2, false],
    ['keyboard open past the end', (o) => o.keyboardOpen(6), null, false],
  ])('%s', async (_, act, shown, message) => {
    const { o, said } = opened();
    await act(o);
    await settle();
    expect(o.state.get().viewer?.asset.id ?? null).toBe(shown);
    expect(said.includes('Das Format mpg kann nicht dargestellt werden.')).toBe(message);
  });

  test('opening remembers the item and focuses its card; closing hands the focus back at the viewer index', async () => {
    const { o, w } = opened();
    o.gridOpen(item(4), 3);
    expect(w.sel.remembered.assetId).toBe(4);
    expect(w.sel.state.get().focusedIndex).toBe(3);
    await o.navigate(4, o.state.get().viewer);
    expect(o.state.get().viewer).toMatchObject({ index: 4, asset: { id: 5 } });
    o.close();
    expect(o.state.get().viewer).toBeNull();
    expect(w.sel.state.get().focusedIndex).toBe(4);
  });

  test('"Transformieren …" opens the viewer with a crop request for that asset', () => {
    const { o } = opened();
    o.gridTransform(item(1), 0);
    expect(o.state.get()).toMatchObject({ viewer: { index: 0 }, cropRequest: 1 });
    o.acknowledgeCrop();
    expect(o.state.get().cropRequest).toBeNull();
  });

  test('a navigation asked by a viewer that a newer one replaced does nothing', async () => {
    let release: () => void = () => undefined;
    const { o, platform } = opened();
    o.gridOpen(item(1), 0);
    const first = o.state.get().viewer;
    // The first request's page arrives late, after a second request moved on.
    const list = platform.handlers.list_assets!;
    platform.handlers.list_assets = (args) =>
      args.offset === 3 ? new Promise((r) => (release = () => r(list(args) as never))) : list(args);
    const slow = o.navigate(3, first);
    await o.navigate(1, first);
    expect(o.state.get().viewer?.asset.id).toBe(2);
    release();
    await slow;
    expect(o.state.get().viewer?.asset.id).toBe(2);
    // Asked again by the replaced viewer: ignored, as is an index outside the list.
    await o.navigate(5, first);
    await o.navigate(9, o.state.get().viewer);
    expect(o.state.get().viewer?.index).toBe(1);
  });

  test('skipping to videos finds the next one either way and says so at the ends', async () => {
    const { o, said } = opened();
    o.gridOpen(item(1), 0);
    await o.skipVideo(1, o.state.get().viewer);
    expect(o.state.get().viewer?.asset.id).toBe(2);
    // The mpg at index 2 is no video to skip to (nor can it be shown).
    await o.skipVideo(1, o.state.get().viewer);
    expect(o.state.get().viewer?.asset.id).toBe(5);
    await o.skipVideo(1, o.state.get().viewer);
    expect(said).toContain('Dies ist das letzte Video der Liste.');
    await o.navigate(1, o.state.get().viewer);
    await o.skipVideo(-1, o.state.get().viewer);
    expect(said).toContain('Dies ist das erste Video der Liste.');
    expect(o.state.get().viewer?.asset.id).toBe(2);
  });

  test('after a removal the viewer shows the item now at its place, the new last one, or closes', async () => {
    const { o, setCount } = opened();
    o.gridOpen(item(6), 5);
    setCount(5);
    await o.afterRemoval(6, o.state.get().viewer!);
    expect(o.state.get().viewer).toMatchObject({ index: 4, asset: { id: 5 } });
    // A cancelled question: the list kept its length, the viewer stays.
    await o.afterRemoval(5, o.state.get().viewer!);
    expect(o.state.get().viewer?.index).toBe(4);
    setCount(0);
    await o.afterRemoval(1, o.state.get().viewer!);
    expect(o.state.get().viewer).toBeNull();
  });

  test('a catalogue switch closes the viewer', () => {
    const { o } = opened();
    o.gridOpen(item(1), 0);
    o.reset();
    expect(o.state.get().viewer).toBeNull();
  });
});

describe('the full-screen window', () => {
  test('is made hidden over the work area in logical units, after the old one closed and stale hand-overs went', async () => {
    const { o, platform } = opened();
    platform.monitor = {
      workArea: { position: { x: 0, y: 60 }, size: { width: 2880, height: 1740 } },
      scaleFactor: 2,
    };
    platform.windows.set('full', {} as never);
    localStorage.setItem('lumora-full-scope:full-1-zzzz', '{"assetIds":[1]}');
    localStorage.setItem('lumora-full-scope:full-9999999999999-zzzz', '{"assetIds":[1]}');
    o.gridOpen(item(4), 3);
    await o.openFull(3, false);
    const made = platform.windows.get('full')!;
    expect(made).toMatchObject({
      x: 0,
      y: 30,
      width: 1440,
      height: 870,
      decorations: false,
      resizable: false,
      visible: false,
      focus: false,
      skipTaskbar: true,
      title: 'Lumora full',
    });
    expect(made.url).toContain('assetId=4');
    expect(made.url).toContain('mediaTime=3&mediaPlaying=0');
    expect(o.state.get().openTarget).toBe('full');
    expect(localStorage.getItem('lumora-full-scope:full-1-zzzz')).toBeNull();
    expect(localStorage.getItem('lumora-full-scope:full-9999999999999-zzzz')).not.toBeNull();
  });

  test('a failure is a console warning and the main window takes the focus back', async () => {
    const { o, platform } = opened();
    platform.createFailure = 'kaputt';
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const focus = vi.spyOn(platform, 'focusWindow');
    o.gridOpen(item(1), 0);
    await o.openFull();
    expect(warn).toHaveBeenCalledWith('Full-Fenster konnte nicht geöffnet werden.');
    expect(focus).toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe('the full window closing', () => {
  const closing = (c: Partial<FullWindowClose>) => ({
    index: 0,
    assetId: null,
    mediaTime: 0,
    mediaPlaying: false,
    externalAudio: false,
    ...c,
  });
  // The list as it is now: the asset the full window stopped at may have moved or gone.
  const ids = [1, 2, 6, 4, 5, 3];
  test.each<[string, Partial<FullWindowClose>, number | null]>([
    ['reopens the viewer at the asset, found by its id', { index: 3, assetId: 6 }, 2],
    ['an asset gone meanwhile: the index, kept inside the list', { index: 9, assetId: 99 }, 5],
    ['external audio leaves the viewer as it was', { index: 3, assetId: 6, externalAudio: true }, null],
  ])('%s', async (_, c, index) => {
    const { o } = opened({ list_asset_ids: () => ids });
    await o.fullClosed(closing({ mediaTime: 4, mediaPlaying: true, ...c }));
    await settle();
    const v = o.state.get().viewer;
    expect(v?.index ?? null).toBe(index);
    expect(o.state.get().openTarget).toBe('viewer');
    if (index !== null)
      expect(o.state.get().mediaStart).toEqual({ assetId: v!.asset.id, time: 4, playing: true });
  });

  test('the relay: a crop handed over before the close opens the viewer in crop mode; copies reach the clipboard', async () => {
    const copied: string[] = [];
    const { w, platform } = opened({
      list_asset_ids: () => ids,
      asset_data: ({ id }: { id: number }) => item(id),
    });
    // The relay of this model copies through the option the window gives it.
    const relay = createFullRelay({
      api: w.api,
      platform,
      status: w.status,
      nav: w.nav,
      actions: w.actions,
      opening: w.opening,
      party: w.party,
      copyText: (t) => {
        copied.push(t);
        return Promise.resolve();
      },
    });
    const stop = relay.listen();
    await settle();
    platform.fire('full-window-action', { assetId: 4, action: 'crop' });
    platform.fire('full-window-close', closing({ index: 3, assetId: 4 }));
    const key = w.opening.state.get().cropKey;
    await settle();
    await new Promise((r) => setTimeout(r, 50));
    expect(w.opening.state.get().viewer?.asset.id).toBe(4);
    expect(w.opening.state.get().cropKey).toBe(key + 1);
    platform.fire('full-window-action', { assetId: 4, action: 'copy-path' });
    await settle();
    expect(copied).toEqual(['/fotos/urlaub/bild-4.jpg']);
    stop();
  });
});

describe('the snapshot queue', () => {
  test('saves one frame at a time in order, counts waiting and running, and refuses a ninth', async () => {
    const q = createSnapshotQueue();
    const counts: number[] = [];
    q.subscribe((n) => counts.push(n));
    const releases: (() => void)[] = [];
    const order: number[] = [];
    const save = (f: { frameNumber: number }) =>
      new Promise<{ path: string; asset_id: number }>((resolve) =>
        releases.push(() => {
          order.push(f.frameNumber);
          resolve({ path: `/v/clip.${f.frameNumber}.jpg`, asset_id: f.frameNumber });
        }),
      );
    const frame = (n: number) => ({ id: 1, imageBase64: 'AA==', format: 'jpg' as const, frameNumber: n });
    const first = q.add(frame(1), save)!;
    const second = q.add(frame(2), save)!;
    expect(q.count()).toBe(2);
    // One running and seven more waiting fill the queue to its limit of 8 waiting.
    for (let n = 3; n <= snapshotQueueLimit + 1; n++) expect(q.add(frame(n), save)).not.toBeNull();
    expect(q.add(frame(99), save)).toBeNull();
    expect(releases.length).toBe(1);
    releases[0]();
    expect((await first).path).toBe('/v/clip.1.jpg');
    await settle();
    releases[1]();
    expect((await second).asset_id).toBe(2);
    expect(order).toEqual([1, 2]);
    // Eight waiting and one running at the most.
    expect(Math.max(...counts)).toBe(snapshotQueueLimit + 1);
    expect(queueFullText).toBe('Zu viele Standbilder im Stapel – bitte kurz warten');
  });
});
