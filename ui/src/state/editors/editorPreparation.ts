// The background preparation of editor data as the window follows it: its record, read every 750 ms
// for as long as the window lives (a run may have been started by another window or before a reload),
// the pause, resume and cancel of its panel, and the status line when a run the window saw has ended.
import type { BackendApi } from '../../platform/backendApi';
import type { EditorPreparationStatus } from '../../platform/commands';
import { errorText, isCommandNotFound } from '../../model/errors';
import { formatCount } from '../../model/format';
import { createStore, type Store } from '../store';

export const preparationPollMs = 750;

export type PreparationAction = 'pause' | 'resume' | 'cancel';

// The panel's detail line.
export function preparationDetail(p: EditorPreparationStatus): string {
  const percent = p.file_percent > 0 ? ` · ${p.file_percent} %` : '';
  const state = p.paused ? 'Pausiert' : p.waiting_for_user ? 'Pausiert – Mediennutzung hat Vorrang' : p.stage;
  return `${formatCount(p.completed)} von ${formatCount(p.total)} · ${p.filename}${percent} · ${state}${failures(p)}`;
}

// The status line once a run has ended.
export function preparationEndText(p: EditorPreparationStatus): string {
  const outcome =
    p.stage === 'Abgebrochen'
      ? 'Vorbereitung abgebrochen'
      : p.submitted > 0
        ? 'an Dateiserver übergeben'
        : 'vorbereitet';
  return `Editor-Daten ${outcome}: ${formatCount(p.completed)} von ${formatCount(p.total)}${failures(p)}`;
}

function failures(p: EditorPreparationStatus): string {
  return p.failed > 0 ? ` · ${formatCount(p.failed)} Fehler: ${p.error ?? ''}` : '';
}

export interface EditorPreparation {
  record: Store<EditorPreparationStatus | null>;
  // Reads the record every 750 ms, one request at a time; answers the function that stops it.
  start(): () => void;
  // Queues the ids' sound and video files; the answer becomes the record. Rejects as the back end does.
  prepare(ids: readonly number[]): Promise<EditorPreparationStatus>;
  // Takes the answer of a start made elsewhere.
  take(answer: EditorPreparationStatus): void;
  control(action: PreparationAction): Promise<void>;
}

export function createEditorPreparation(
  api: BackendApi,
  showStatus: (text: string, kind?: 'error') => void,
): EditorPreparation {
  const record = createStore<EditorPreparationStatus | null>(null);
  // Whether the last answer said the run goes on; its turn to false ends the run once.
  let knownRunning = false;

  const take = (answer: EditorPreparationStatus) => {
    knownRunning = answer.running;
    // An answer like the one held keeps the held record: the poll then redraws nothing.
    record.update((held) => (held && JSON.stringify(held) === JSON.stringify(answer) ? held : answer));
  };
  const polled = (answer: EditorPreparationStatus) => {
    const ended = knownRunning && !answer.running;
    take(answer);
    if (ended) showStatus(preparationEndText(answer));
  };

  const start = () => {
    let waiting = false;
    let stopped = false;
    const timer = setInterval(() => {
      if (waiting) return;
      waiting = true;
      api.editorPreparationStatus().then(
        (answer) => {
          waiting = false;
          if (!stopped) polled(answer);
        },
        (error: unknown) => {
          waiting = false;
          // A back end without the preparation has nothing to show; other failures keep the last figures.
          if (isCommandNotFound(error, 'editor_preparation_status')) clearInterval(timer);
        },
      );
    }, preparationPollMs);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  };

  const prepare = async (ids: readonly number[]) => {
    const answer = await api.prepareEditorData([...ids]);
    take(answer);
    return answer;
  };

  const control = (action: PreparationAction) =>
    api.editorPreparationControl(action).then(
      () => undefined,
      (error: unknown) => showStatus(errorText(error), 'error'),
    );

  return { record, start, prepare, take, control };
}
