import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { ImportProgress } from '../../platform/commands';
import { memoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore } from '../../test/fixtures';
import { ffmpegSetupTitle } from '../dialogs/FfmpegSetupDialog';
import { jobDetail } from './progress';
import { importReloadMs } from '../../state/window/windowReactions';

const job = (extra: Partial<ImportProgress>): ImportProgress => ({
  running: true,
  cancelled: false,
  root: '/fotos',
  discovered: 0,
  processed: 0,
  imported: 0,
  skipped: 0,
  failed: 0,
  current_file: null,
  current_asset_id: null,
  message: 'Import läuft',
  ...extra,
});
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('progress panels', () => {
  test.each([
    [{ processed: 0, discovered: 0 }, 'Der Ordner ist bereits in Source sichtbar.'],
    [{ processed: 0, discovered: 1500 }, '1.500 Dateien bisher gefunden'],
    [{ processed: 12, discovered: 1500, current_file: '/fotos/a.jpg' }, '12 von 1.500 · /fotos/a.jpg'],
  ])('the import line for %j', (fields, line) => expect(jobDetail('import', job(fields))).toBe(line));

  test('a burst of 1,000 events draws a bounded number of frames, the panel shows the last one, cancel calls the job', async () => {
    const platform = memoryPlatform(browsingCore(0, { cancel_import: () => null }));
    let renders = 0;
    const observer = new MutationObserver(() => renders++);
    render(<App platform={platform} />);
    await screen.findByText('Der Katalog ist noch leer');
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    await act(async () => {
      for (let i = 1; i <= 1000; i++)
        platform.fire(
          'import-progress',
          job({ processed: i, discovered: 1000, current_file: `/fotos/${i}.jpg` }),
        );
      await frames();
    });
    expect(screen.getByText('1.000 von 1.000 · /fotos/1000.jpg')).toBeTruthy();
    expect(renders).toBeLessThan(20);
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    expect(platform.calls.at(-1)?.cmd).toBe('cancel_import');
    await act(async () => {
      platform.fire('import-progress', job({ running: false, message: 'Import abgeschlossen' }));
      await frames();
    });
    expect(screen.queryByRole('button', { name: 'Abbrechen' })).toBeNull();
  });

  test('thumbnails that end normally start the image analysis; cancelled ones do not', async () => {
    const platform = memoryPlatform(
      browsingCore(0, {
        start_analysis_backfill: () => null,
        analysis_progress: () => job({ running: false }),
      }),
    );
    render(<App platform={platform} />);
    await screen.findByText('Der Katalog ist noch leer');
    const starts = () => platform.calls.filter((c) => c.cmd === 'start_analysis_backfill').length;
    for (const [cancelled, expected] of [
      [true, 0],
      [false, 1],
    ] as const) {
      await act(async () => {
        platform.fire('thumbnail-progress', job({ message: 'Vorschauen', discovered: 5 }));
        await frames();
        platform.fire('thumbnail-progress', job({ running: false, cancelled }));
        await frames();
      });
      await waitFor(() => expect(starts()).toBe(expected));
    }
  });
});

describe('an import as it goes', () => {
  test('the lists are read again soon after the first recorded file, then at most every 3 s', async () => {
    const platform = memoryPlatform(browsingCore(0));
    render(<App platform={platform} />);
    await screen.findByText('Der Katalog ist noch leer');
    const loads = () => platform.calls.filter((c) => c.cmd === 'catalog_stats').length;
    const before = loads();
    const fire = async (imported: number) =>
      act(async () => {
        platform.fire('import-progress', job({ imported, processed: imported, discovered: 100 }));
        await frames();
      });
    await fire(0);
    await new Promise((r) => setTimeout(r, 100));
    expect(loads()).toBe(before);
    await fire(1);
    await waitFor(() => expect(loads()).toBe(before + 1));
    for (let i = 2; i <= 6; i++) await fire(i);
    await new Promise((r) => setTimeout(r, 500));
    expect(loads()).toBe(before + 1);
    await waitFor(() => expect(loads()).toBe(before + 2), { timeout: importReloadMs + 1000 });
  });
});

describe('media-tool set-up', () => {
  test.each([
    [['ffprobe wurde nicht gefunden: ffprobe'], 'FFprobe fehlt'],
    [['Programm fehlt: ffmpeg', 'Programm fehlt: FFPROBE'], 'FFmpeg und FFprobe fehlen'],
    [
      [
        'Programm fehlt: ffmpeg\nDas gefundene Programm lässt sich nicht ausführen; bitte die Installation prüfen.',
      ],
      'FFmpeg nicht verwendbar',
    ],
    [['etwas anderes'], 'FFmpeg und FFprobe fehlen'],
  ])('%j gives the title %s', (messages, title) => expect(ffmpegSetupTitle(messages).title).toBe(title));

  test('missing tools open the dialog at start; a chosen folder closes it and says where the tools are', async () => {
    const platform = memoryPlatform(
      browsingCore(0, {
        missing_media_components: () => ['ffmpeg wurde nicht gefunden: ffmpeg'],
        select_ffmpeg_folder: () => '/opt/ffmpeg',
      }),
    );
    render(<App platform={platform} />);
    const dialog = await screen.findByRole('dialog', { name: 'FFmpeg fehlt' });
    expect(dialog.textContent).toContain('unter Linux');
    await waitFor(() => expect(document.activeElement?.textContent).toBe('Anleitung öffnen'));
    fireEvent.click(screen.getByRole('button', { name: 'FFmpeg-Ordner auswählen …' }));
    const message = await screen.findByRole('dialog', { name: 'Meldung' });
    expect(screen.queryByRole('dialog', { name: 'FFmpeg fehlt' })).toBeNull();
    expect((message.querySelector('textarea') as HTMLTextAreaElement).value).toBe(
      'FFmpeg und FFprobe sind eingerichtet.\n\nSpeicherort: /opt/ffmpeg\n\nLassen Sie den ausgewählten Ordner an seinem Platz, damit Lumora die Programme weiterhin findet.',
    );
  });

  test('a failing folder choice stays in the dialog as an alert; a cancelled one changes nothing', async () => {
    let answer: () => unknown = () => Promise.reject('Im gewählten Ordner fehlt ffprobe: /tmp');
    const platform = memoryPlatform(
      browsingCore(0, {
        missing_media_components: () => ['fehlt: ffprobe'],
        select_ffmpeg_folder: () => answer() as string,
      }),
    );
    render(<App platform={platform} />);
    await screen.findByRole('dialog', { name: 'FFprobe fehlt' });
    fireEvent.click(screen.getByRole('button', { name: 'FFmpeg-Ordner auswählen …' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Im gewählten Ordner fehlt ffprobe: /tmp');
    answer = () => null;
    fireEvent.click(screen.getByRole('button', { name: 'FFmpeg-Ordner auswählen …' }));
    await waitFor(() =>
      expect(platform.calls.filter((c) => c.cmd === 'select_ffmpeg_folder')).toHaveLength(2),
    );
    expect(screen.getByRole('dialog', { name: 'FFprobe fehlt' })).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Meldung' })).toBeNull();
  });
});
