import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test, vi } from 'vitest';
import { createBackendApi } from './backendApi';
import type { CommandName } from './commands';
import { commandNames } from './commandNames';
import { memoryPlatform } from './memory';

// The back-end's fixed vocabulary of command names, read from its source.
function backendCommandNames(): string[] {
  const source = readFileSync(join(__dirname, '../../../src/shell/command_list.cc'), 'utf8');
  return [...source.matchAll(/\{"([a-z0-9_]+)", CommandKind::/g)].map((m) => m[1]).sort();
}

const direct = [
  'media_server_base',
  'validate_video_encoding_command',
  'uninstall_plan',
  'uninstall_select_catalogs',
  'uninstall_execute',
];

describe('the typed command map', () => {
  test('names exactly the commands of the back-end table', () => {
    const backend = backendCommandNames();
    expect(backend.length).toBeGreaterThan(100);
    expect([...commandNames].sort()).toEqual(backend);
  });

  test('every command except the five called directly has a client method, and each method calls its own command', async () => {
    const platform = memoryPlatform();
    const api = createBackendApi(platform) as unknown as Record<
      string,
      (...args: unknown[]) => Promise<unknown>
    >;
    const called = new Map<string, string>();
    for (const [method, fn] of Object.entries(api)) {
      const before = platform.calls.length;
      // Arguments do not matter here; the memory platform rejects every call it has no handler for.
      await fn(1, 'standard', 'standard', false, 'standard').catch(() => undefined);
      expect(platform.calls.length, method).toBe(before + 1);
      called.set(method, platform.calls[before].cmd);
    }
    const covered = new Set(called.values());
    const missing = commandNames.filter((c) => !covered.has(c) && !direct.includes(c));
    expect(missing).toEqual([]);
    expect(called.get('refreshFolder')).toBe('start_import');
    expect(called.get('thumbnail')).toBe('thumbnail_data');
    expect(called.get('stats')).toBe('catalog_stats');
  });

  test('methods build their argument objects in parameter order, spread the scope and set fixed keys', async () => {
    const platform = memoryPlatform();
    const api = createBackendApi(platform);
    const scope = {
      collectionId: null,
      collectionAll: false,
      folderPath: '/f',
      includeSubfolders: true,
      timeKey: null,
      locationKey: null,
      assetIds: null,
      aspectRatios: [],
      mediaTypes: ['video'],
    };
    await api.listAssets(400, 200, 'q', scope, 'name_asc').catch(() => undefined);
    await api.refreshFolder('/a').catch(() => undefined);
    await api.findSimilarAssets(7).catch(() => undefined);
    await api.listAssetIds('', scope, null).catch(() => undefined);
    const args = platform.calls.map((c) => [c.cmd, c.args] as [CommandName, unknown]);
    expect(args).toEqual([
      ['list_assets', { offset: 400, limit: 200, query: 'q', sortOrder: 'name_asc', ...scope }],
      ['start_import', { path: '/a', refresh: true }],
      ['find_similar_assets', { assetId: 7, maxDistance: 26, limit: 1000 }],
      ['list_asset_ids', { query: '', sortOrder: null, maxResults: null, ...scope }],
    ]);
  });

  test('a second Affinity opening while one runs fails, other applications are not held back', async () => {
    const pending: ((v: null) => void)[] = [];
    const platform = memoryPlatform({
      open_asset_with: () => new Promise((resolve) => pending.push(resolve)),
    });
    const api = createBackendApi(platform);
    const first = api.openAssetWith(1, 'Affinity');
    await expect(api.openAssetWith(2, '/opt/Affinity.app')).rejects.toBe(
      'Bitte das Öffnen in Affinity abwarten.',
    );
    const other = api.openAssetWith(3, 'GIMP');
    pending.forEach((resolve) => resolve(null));
    await first;
    await other;
    expect(platform.calls.map((c) => (c.args as { id: number }).id)).toEqual([1, 3]);
  });

  // Only a Mac follows the editor to take its results back; elsewhere the files are only opened.
  test.each([
    ['Macintosh', 'GIMP', true],
    ['Macintosh', 'Affinity', false],
    ['X11; Linux x86_64', 'GIMP', true],
    ['X11; Linux x86_64', 'affinity', false],
    ['Windows NT 10.0; Win64; x64', 'GIMP', false],
  ])('on %s, %s is opened with watchOutputs %s', async (system, app, expected) => {
    const agent = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(`Mozilla/5.0 (${system})`);
    const platform = memoryPlatform({ open_assets_with: () => null });
    await createBackendApi(platform).openAssetsWith([4], app);
    agent.mockRestore();
    expect(platform.calls[0].args).toMatchObject({ ids: [4], appName: app, watchOutputs: expected });
  });

  test('video qualities come from the templates; an unknown quality fails before any call', async () => {
    const platform = memoryPlatform();
    const api = createBackendApi(platform);
    await api.convertVideoToMp4(5, 'small', 'r1').catch(() => undefined);
    expect((platform.calls[0].args as { encodingCommand: string }).encodingCommand).toContain('-crf 28');
    await expect(api.convertVideoToMp4(5, 'best', 'r2')).rejects.toBe('Unbekannte Videoqualität');
    expect(platform.calls).toHaveLength(1);
  });
});
