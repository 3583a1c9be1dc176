import { expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import type { Json } from '../../platform/commands';
import { memoryPlatform } from '../../platform/memory';
import type { Answer } from '../window/dialogs';
import { createFileMoves, type FileMoveOptions, type MoveProgress } from './fileMoves';

// /dl/b.jpg is taken in the target folder; every other file moves.
function setup(answers: Answer[], extra: Partial<FileMoveOptions> = {}) {
  let nextId = 100;
  const platform = memoryPlatform({
    move_file_to_folder_resolved: ({ assetId, sourcePath: given, targetFolder, action }) => {
      const sourcePath = given ?? `/katalog/${assetId}.jpg`;
      const destination = `${targetFolder}/${sourcePath.split('/').pop()}`;
      const base = { source: sourcePath, destination, conflict: false, moved: null, replaced: false };
      if (sourcePath === '/dl/b.jpg' && action === 'ask')
        return { ...base, conflict: true } as unknown as Json;
      if (action === 'skip') return base as unknown as Json;
      const moved = { asset_id: nextId++, old_path: sourcePath, new_path: destination };
      return { ...base, moved, replaced: action === 'replace' } as unknown as Json;
    },
    start_thumbnail_backfill: () => null,
  });
  const log: string[] = [];
  const options: FileMoveOptions = {
    api: createBackendApi(platform),
    ask: async () => answers.shift() ?? 'cancel',
    showStatus: (t) => log.push(`status ${t}`),
    showMessage: (t) => log.push(`message ${t}`),
    switching: () => false,
    reload: async () => undefined,
    deselect: () => undefined,
    showMoved: (ids, folder) => log.push(`shown ${ids.join(',')} in ${folder}`),
    clearUndo: () => log.push('undo cleared'),
    recordUndo: (label) => log.push(`undo ${label}`),
    ...extra,
  };
  const moves = createFileMoves(() => options);
  const progress: (MoveProgress | null)[] = [];
  moves.progress.subscribe(() => progress.push(moves.progress.get()));
  return { moves, log, progress, platform };
}

test('each file once, a conflict asked and skipped, progress per file and none afterwards', async () => {
  const { moves, log, progress } = setup(['alternate']);
  await moves.move(
    [{ sourcePath: '/dl/a.jpg' }, { sourcePath: '/dl/b.jpg' }, { sourcePath: '/dl/a.jpg' }],
    '/f',
  );
  expect(progress).toEqual([{ index: 1, total: 2 }, { index: 2, total: 2 }, null]);
  expect(log).toContain('shown 100 in /f');
  expect(log.at(-1)).toBe('status 1 verschoben · 1 übersprungen');
  // Files from outside the catalogue leave no undo step.
  expect(log.some((l) => l.startsWith('undo'))).toBe(false);
});

test('replacing clears the undo history; a second run while one goes is refused', async () => {
  const { moves, log, platform } = setup(['extra']);
  const first = moves.move([{ assetId: 1 }, { sourcePath: '/dl/b.jpg' }], '/f');
  expect(moves.isRunning()).toBe(true);
  await moves.move([{ assetId: 2 }], '/f');
  await first;
  expect(moves.isRunning()).toBe(false);
  expect(log).toContain('undo cleared');
  expect(log.at(-1)).toBe('status 2 verschoben · 0 übersprungen · Ersetzen nicht rückgängig möglich');
  const moved = platform.calls.filter((c) => c.cmd === 'move_file_to_folder_resolved');
  expect(moved.every((c) => (c.args as { assetId: number | null }).assetId !== 2)).toBe(true);
});

test('nothing moves during a catalogue switch', async () => {
  const { moves, platform } = setup([], { switching: () => true });
  await moves.move([{ assetId: 1 }], '/f');
  expect(platform.calls).toEqual([]);
});
