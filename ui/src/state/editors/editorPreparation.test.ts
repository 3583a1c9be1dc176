import { afterEach, describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import type { EditorPreparationStatus } from '../../platform/commands';
import { preparing } from '../../test/fixtures';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import {
  createEditorPreparation,
  preparationDetail,
  preparationEndText,
  preparationPollMs,
} from './editorPreparation';

afterEach(() => vi.useRealTimers());

describe('the preparation texts', () => {
  test.each([
    [{}, '1 von 3 · clip.mp4 · Filmstreifen'],
    [{ file_percent: 45 }, '1 von 3 · clip.mp4 · 45 % · Filmstreifen'],
    [{ paused: true, waiting_for_user: true }, '1 von 3 · clip.mp4 · Pausiert'],
    [{ waiting_for_user: true }, '1 von 3 · clip.mp4 · Pausiert – Mediennutzung hat Vorrang'],
    [
      { completed: 1200, total: 2500, failed: 2, error: 'Datei fehlt' },
      '1.200 von 2.500 · clip.mp4 · Filmstreifen · 2 Fehler: Datei fehlt',
    ],
  ])('the panel line of %j', (fields, line) => expect(preparationDetail(preparing(fields))).toBe(line));

  test.each([
    [{ stage: 'Fertig', completed: 3 }, 'Editor-Daten vorbereitet: 3 von 3'],
    [{ stage: 'Abgebrochen' }, 'Editor-Daten Vorbereitung abgebrochen: 1 von 3'],
    // A cancel wins over files already handed over.
    [{ stage: 'Abgebrochen', submitted: 1 }, 'Editor-Daten Vorbereitung abgebrochen: 1 von 3'],
    [
      { stage: 'An Dateiserver übergeben', completed: 3, submitted: 2 },
      'Editor-Daten an Dateiserver übergeben: 3 von 3',
    ],
    [
      { stage: 'Fertig', completed: 3, failed: 1, error: 'Ungültige Videodatei' },
      'Editor-Daten vorbereitet: 3 von 3 · 1 Fehler: Ungültige Videodatei',
    ],
  ])('the end of a run with %j', (fields, line) =>
    expect(preparationEndText(preparing({ ...fields, running: false }))).toBe(line),
  );
});

function setup(handlers: Handlers) {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  const platform = memoryPlatform(handlers);
  const said: string[] = [];
  const model = createEditorPreparation(createBackendApi(platform), (t, kind) =>
    said.push(kind ? `${kind}: ${t}` : t),
  );
  const asked = () => platform.calls.filter((c) => c.cmd === 'editor_preparation_status').length;
  const tick = async () => {
    vi.advanceTimersByTime(preparationPollMs);
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return { platform, model, said, asked, tick };
}

describe('following the preparation', () => {
  test('polled always, one request at a time; the end of a run is said once, and an idle start says nothing', async () => {
    const answers = [
      preparing(),
      preparing({ completed: 2 }),
      preparing({ running: false, stage: 'Fertig', completed: 3 }),
    ];
    let hold: ((r: EditorPreparationStatus) => void) | null = null;
    const { model, said, asked, tick } = setup({
      editor_preparation_status: () =>
        answers.length > 1 ? answers.shift()! : new Promise((r) => (hold = r)),
    });
    const stop = model.start();
    await tick();
    expect(model.record.get()?.completed).toBe(1);
    await tick();
    await tick();
    // The third answer is held: the next ticks ask nothing.
    await tick();
    await tick();
    expect(asked()).toBe(3);
    hold!(answers[0]);
    await tick();
    await tick();
    expect(said).toEqual(['Editor-Daten vorbereitet: 3 von 3']);
    expect(model.record.get()?.running).toBe(false);
    stop();
    const after = asked();
    await tick();
    expect(asked()).toBe(after);
  });

  test('a start sets the known state: a run started here and found over by the poll is reported', async () => {
    let status = preparing({ running: false, stage: 'Fertig', completed: 0, total: 0 });
    const { model, said, tick } = setup({
      editor_preparation_status: () => status,
      prepare_editor_data: () => preparing({ completed: 0, total: 1 }),
    });
    model.start();
    await tick();
    // A run that had ended before the window saw it running is not reported.
    expect(said).toEqual([]);
    await model.prepare([5, 6]);
    expect(model.record.get()).toMatchObject({ running: true, total: 1 });
    status = preparing({ running: false, stage: 'Fertig', completed: 1, total: 1 });
    await tick();
    expect(said).toEqual(['Editor-Daten vorbereitet: 1 von 1']);
  });

  test('a failed poll keeps the last figures; a back end without the command is not asked again', async () => {
    let fail: string | null = null;
    const { model, asked, tick } = setup({
      editor_preparation_status: () => {
        if (fail) throw fail;
        return preparing({ completed: 2 });
      },
    });
    model.start();
    await tick();
    fail = 'Zeitüberschreitung';
    await tick();
    expect(model.record.get()?.completed).toBe(2);
    fail = 'Command editor_preparation_status not found';
    await tick();
    const before = asked();
    await tick();
    await tick();
    expect(asked()).toBe(before);
  });

  test('pause, resume and cancel go to the back end; a refusal is said as an error', async () => {
    const { model, platform, said } = setup({
      editor_preparation_control: ({ action }) => {
        if (action === 'cancel') throw 'Keine Vorbereitung läuft';
        return null;
      },
    });
    await model.control('pause');
    await model.control('resume');
    await model.control('cancel');
    expect(platform.calls.map((c) => c.args)).toEqual([
      { action: 'pause' },
      { action: 'resume' },
      { action: 'cancel' },
    ]);
    expect(said).toEqual(['error: Keine Vorbereitung läuft']);
  });
});
