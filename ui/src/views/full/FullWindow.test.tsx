// The full window drawn on the in-memory back end: it shows itself once there is something to see (or
// after 3 s at the latest), a snapshot before the video's first frame says so and saves nothing, and
// Enter with the trash question open trashes.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, test, vi } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { readFullParams } from '../../model/fullWindow';
import { createFullWindow } from '../../state/media/fullWindow';
import { createSnapshotQueue } from '../../state/media/snapshotQueue';
import { createViewerMedia } from '../../state/media/viewerMedia';
import { asset } from '../../test/fixtures';
import { settle } from '../../test/windowModel';
import { FullWindow } from './FullWindow';

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});

function shown(record: ReturnType<typeof asset>, handlers: Handlers = {}) {
  const platform = memoryPlatform({
    list_assets: () => [record],
    list_asset_ids: () => [record.id],
    video_frame_rate: () => 25,
    playable_video_path: () => null,
    ...handlers,
  });
  const api = createBackendApi(platform);
  const media = createViewerMedia(api, platform, () => undefined, createSnapshotQueue());
  const m = createFullWindow({
    api,
    platform,
    media,
    params: readFullParams(`?full=1&index=0&count=1&assetId=${record.id}`),
    assetIds: null,
    iphoneItems: [],
    playback: () => ({ time: 0, playing: false }),
    dropThumbnail: () => undefined,
  });
  const noop = () => undefined;
  render(
    <FullWindow
      m={m}
      media={media}
      seekStep={15}
      snapshotSettings={{ format: 'jpg', jpegQuality: 95 }}
      start={{ assetId: record.id, time: 0, playing: true }}
      externalAudio={false}
      effectFor={() => null}
      menu={
        new Proxy({ apps: [], removeFromCollection: false } as never, {
          get: (t, k) => (k in t ? t[k] : noop),
        })
      }
    />,
  );
  return { platform, m };
}
const key = (k: string, init: KeyboardEventInit = {}) =>
  act(() => void fireEvent.keyDown(document, { key: k, ...init }));

test('a stalled picture still shows the window after 3 s, and only once', async () => {
  vi.useFakeTimers();
  const { platform } = shown(asset(1));
  await act(() => vi.advanceTimersByTimeAsync(2900));
  expect(platform.shown).toBe(false);
  await act(() => vi.advanceTimersByTimeAsync(200));
  expect(platform.shown).toBe(true);
  expect(document.querySelector('.full-window')?.getAttribute('data-shown')).toBe('1');
});

test('a snapshot before the first frame says so and saves nothing', async () => {
  const { platform } = shown(asset(5, { extension: 'mp4', filename: 'clip.mp4' }));
  await act(settle);
  key('x', { ctrlKey: true });
  expect(screen.getByRole('alert').textContent).toContain('Videobild ist noch nicht geladen');
  expect(platform.calls.some((c) => c.cmd === 'save_video_frame')).toBe(false);
});

test('Ctrl+Delete asks; Escape cancels, Enter trashes and the empty sequence closes with state', async () => {
  let trashed: number[] = [];
  const { platform } = shown(asset(7), {
    trash_assets: ({ assetIds }) => {
      trashed = assetIds;
      return null as never;
    },
    list_asset_ids: () => (trashed.length ? [] : [7]),
  });
  await act(settle);
  key('Delete', { ctrlKey: true });
  expect(screen.getByRole('dialog', { name: 'Datei in Papierkorb legen' }).textContent).toContain(
    '„bild-7.jpg“ wird von der Platte entfernt.',
  );
  key('Escape');
  expect(screen.queryByRole('dialog', { name: 'Datei in Papierkorb legen' })).toBeNull();
  expect(platform.closed).toBe(false);
  key('Delete', { ctrlKey: true });
  key('Enter');
  await act(settle);
  expect(trashed).toEqual([7]);
  expect(platform.closed).toBe(true);
});

test('the stored palette colours the window', async () => {
  localStorage.setItem('lumora-color-palette-v1', JSON.stringify({ sidebar: 'dunkel' }));
  shown(asset(1));
  await act(settle);
  const root = document.querySelector<HTMLElement>('.full-window')!;
  expect(root.style.getPropertyValue('--app-accent-dark')).toBe('#172330');
});
