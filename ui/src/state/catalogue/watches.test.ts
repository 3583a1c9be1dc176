import { expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import { createWatches } from './watches';

const settle = () => new Promise((r) => setTimeout(r, 0));

test('the scope read follows the subfolder choice; a late answer after the next read is dropped', async () => {
  const answers: ((list: unknown) => void)[] = [];
  const platform = memoryPlatform({
    manual_folder_watch_scope: () => new Promise((resolve) => answers.push(resolve as never)),
  });
  const watches = createWatches(createBackendApi(platform));
  const stop = watches.readScope(false);
  watches.readScope(true);
  stop();
  answers[1]([{ path: '/b', recursive: true }]);
  answers[0]([{ path: '/a', recursive: false }]);
  await settle();
  expect(watches.state.get().watches).toEqual([{ path: '/b', recursive: true }]);
  expect(platform.calls.map((c) => c.args)).toEqual([{ recursive: false }, { recursive: true }]);
});

test('the events bring the new list and the latest failure; a back end without watching is no failure', async () => {
  const platform = memoryPlatform({
    manual_folder_watches: () => [{ path: '/c', recursive: false }] as never,
  });
  const watches = createWatches(createBackendApi(platform));
  watches.readScope(true);
  const stop = watches.listen(platform);
  await settle();
  expect(watches.state.get().error).toBeNull();
  platform.fire('folder-watch-state-changed', null);
  platform.fire('folder-watch-error', { message: 'Ordner /c ist weg' });
  platform.fire('folder-watch-error', { other: 1 });
  await settle();
  expect(watches.state.get()).toEqual({
    watches: [{ path: '/c', recursive: false }],
    error: 'Ordner /c ist weg',
  });
  stop();
  await settle();
  expect(platform.listenerCount('folder-watch-error')).toBe(0);
});
