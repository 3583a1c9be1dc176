import { afterEach, describe, expect, test, vi } from 'vitest';
import type { ImportProgress } from '../../platform/commands';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { idle } from '../../test/fixtures';
import { createStartup, startAttempts, startRetryMs } from './startup';

function setup(handlers: Handlers, load: () => Promise<void> = () => Promise.resolve()) {
  const platform = memoryPlatform(handlers);
  const jobs: [string, ImportProgress][] = [];
  const said: string[] = [];
  const startup = createStartup({
    api: createBackendApi(platform),
    platform,
    load: vi.fn(load),
    applyJob: (key, record) => jobs.push([key, record]),
    showStatus: (t) => said.push(`status: ${t}`),
    showFailure: (t) => said.push(`failure: ${t}`),
    showMessage: (t) => said.push(`message: ${t}`),
  });
  return { platform, startup, jobs, said };
}

afterEach(() => vi.useRealTimers());

describe('the start', () => {
  test('four attempts 400 ms apart, then the failure; a stopped start tries no more', async () => {
    vi.useFakeTimers();
    const { startup, said } = setup({}, () => Promise.reject('gesperrt'));
    startup.run();
    await vi.advanceTimersByTimeAsync(startRetryMs * (startAttempts - 1) - 1);
    expect(said).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(said).toEqual(['failure: Katalog konnte nicht geladen werden: gesperrt']);

    const again = setup({}, () => Promise.reject('gesperrt'));
    const stop = again.startup.run();
    await vi.advanceTimersByTimeAsync(startRetryMs);
    stop();
    await vi.advanceTimersByTimeAsync(startRetryMs * startAttempts);
    expect(again.said).toEqual([]);
  });

  test('what the back end offers: a command answering anything but "not found" is there', async () => {
    const { startup } = setup({
      choose_folder: () => Promise.reject('Ungültige Argumente'),
      start_import: () => Promise.reject('Ungültige Argumente'),
      list_time_buckets: () => [],
      crop_asset: () => Promise.reject('missing field `assetId`'),
    });
    startup.run();
    await new Promise((r) => setTimeout(r, 0));
    expect(startup.state.get().caps).toEqual({
      addFolder: true,
      time: true,
      fileMoves: false,
      crop: true,
      editorData: false,
    });
  });

  test('the fills start after the load; the progress of each job is applied', async () => {
    const { startup, jobs, platform } = setup({
      start_thumbnail_backfill: () => null,
      thumbnail_progress: () => ({ ...idle, running: true }),
      import_progress: () => idle,
    });
    startup.run();
    await new Promise((r) => setTimeout(r, 0));
    expect(jobs.map(([k]) => k)).toEqual(['thumbnails', 'import']);
    expect(platform.calls.map((c) => c.cmd)).toContain('start_metadata_backfill');
  });
});

describe('media tools and ended jobs', () => {
  test('a folder chosen before the list of missing tools arrives keeps the set-up dialog closed', async () => {
    let answer: (m: string[]) => void = () => undefined;
    const { startup, said } = setup({
      missing_media_components: () => new Promise((resolve) => (answer = resolve as never)),
      select_ffmpeg_folder: () => '/opt/ffmpeg',
    });
    startup.run();
    await startup.chooseMediaToolFolder();
    answer(['FFmpeg fehlt']);
    await new Promise((r) => setTimeout(r, 0));
    expect(startup.state.get().mediaToolMessages).toEqual([]);
    expect(said[0]).toMatch(/^message: FFmpeg und FFprobe sind eingerichtet.\n\nSpeicherort: \/opt\/ffmpeg/);
  });

  test.each([
    ['thumbnails', false, true],
    ['thumbnails', true, false],
    ['import', false, false],
  ] as const)('after %s (cancelled: %s) the analysis starts: %s', async (key, cancelled, starts) => {
    const { startup, jobs, platform } = setup({
      start_analysis_backfill: () => null,
      analysis_progress: () => idle,
    });
    startup.jobEnded(key, { ...idle, cancelled });
    await new Promise((r) => setTimeout(r, 0));
    expect(platform.calls.some((c) => c.cmd === 'start_analysis_backfill')).toBe(starts);
    expect(jobs.length).toBe(starts ? 1 : 0);
  });

  test('an import that stopped on an error says so in the message dialog; others end silently', () => {
    const { startup, said } = setup({});
    const full = 'Importfehler: Nicht genug Speicherplatz: Der Import wurde angehalten.';
    startup.jobEnded('import', { ...idle, message: full });
    startup.jobEnded('import', { ...idle, message: 'Import abgeschlossen: 2 neu, 0 unverändert, 0 Fehler' });
    startup.jobEnded('thumbnails', { ...idle, message: 'Importfehler: keiner' });
    expect(said).toEqual([`message: ${full}`]);
  });
});
