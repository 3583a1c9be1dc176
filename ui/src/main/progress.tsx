// The background jobs as the window follows them: one record per job from events, polls while a job
// runs, and the stack of progress panels above the grid.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { CommandName, ImportProgress } from '../platform/commands';
import type { EventName } from '../platform/events';
import { isCommandNotFound } from '../platform/bridge';
import { usePlatform } from '../platform/context';
import { formatCount } from '../model/format';
import { missingSearchDetail, type MissingSearchProgress } from '../model/folderOps';
import { previewRefreshDetail, type PreviewRefreshProgress } from './previewRefresh';

export type JobKey = 'import' | 'thumbnails' | 'analysis' | 'addresses' | 'partySilence' | 'loudness';

interface JobSpec {
  key: JobKey;
  event: EventName | null;
  progress: CommandName;
  cancel: CommandName;
  cancelLabel: 'Abbrechen' | 'Stoppen';
  polled: boolean;
}

// Top to bottom in the stack.
export const jobs: JobSpec[] = [
  {
    key: 'import',
    event: 'import-progress',
    progress: 'import_progress',
    cancel: 'cancel_import',
    cancelLabel: 'Abbrechen',
    polled: false,
  },
  {
    key: 'thumbnails',
    event: 'thumbnail-progress',
    progress: 'thumbnail_progress',
    cancel: 'cancel_thumbnail_backfill',
    cancelLabel: 'Stoppen',
    polled: true,
  },
  {
    key: 'analysis',
    event: 'analysis-progress',
    progress: 'analysis_progress',
    cancel: 'cancel_analysis_backfill',
    cancelLabel: 'Stoppen',
    polled: true,
  },
  {
    key: 'addresses',
    event: 'location-progress',
    progress: 'location_address_progress',
    cancel: 'cancel_location_address_backfill',
    cancelLabel: 'Stoppen',
    polled: true,
  },
  {
    key: 'partySilence',
    event: 'party-silence-progress',
    progress: 'party_silence_progress',
    cancel: 'cancel_party_silence_analysis',
    cancelLabel: 'Abbrechen',
    polled: false,
  },
  // The loudness job's event is not used; its poll brings every change.
  {
    key: 'loudness',
    event: null,
    progress: 'loudness_progress',
    cancel: 'cancel_loudness_analysis',
    cancelLabel: 'Abbrechen',
    polled: true,
  },
];

export type JobRecords = Partial<Record<JobKey, ImportProgress>>;

// The panel's detail line.
export function jobDetail(key: JobKey, p: ImportProgress): string {
  const file = p.current_file ?? '';
  if (key === 'import') {
    if (p.processed > 0) return `${formatCount(p.processed)} von ${formatCount(p.discovered)} · ${file}`;
    return p.discovered > 0
      ? `${formatCount(p.discovered)} Dateien bisher gefunden`
      : 'Der Ordner ist bereits in Source sichtbar.';
  }
  return `${formatCount(p.processed)} von ${formatCount(p.discovered)} · ${file}`;
}

export interface JobCallbacks {
  // A job ended: the catalogue is loaded again (and, after thumbnails, the analysis may start).
  onEnded: (key: JobKey, record: ImportProgress) => void;
}

// Keeps the records; event bursts are applied once per animation frame, so a thousand events in a
// row draw only a few frames.
export function useJobProgress({ onEnded }: JobCallbacks) {
  const platform = usePlatform();
  const [records, setRecords] = useState<JobRecords>({});
  const pending = useRef<JobRecords>({});
  const frame = useRef<number | null>(null);
  const shown = useRef<JobRecords>({});
  const ended = useRef(onEnded);
  ended.current = onEnded;

  // Stable: it touches only refs and the state setter.
  const apply = useCallback((key: JobKey, record: ImportProgress) => {
    pending.current[key] = record;
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const batch = pending.current;
      pending.current = {};
      const before = shown.current;
      shown.current = { ...before, ...batch };
      setRecords(shown.current);
      for (const [k, r] of Object.entries(batch) as [JobKey, ImportProgress][]) {
        if (!r.running && before[k]?.running) ended.current(k, r);
      }
    });
  }, []);

  useEffect(() => {
    const offs: Promise<() => void>[] = [];
    for (const job of jobs)
      if (job.event) offs.push(platform.listen(job.event, (p) => apply(job.key, p as ImportProgress)));
    return () => {
      offs.forEach((p) => void p.then((off) => off()));
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    };
  }, [platform, apply]);

  // Polls every 500 ms while a polled job runs, one request at a time.
  const running = jobs.filter((j) => j.polled && records[j.key]?.running).map((j) => j.key);
  const runningKey = running.join(',');
  useEffect(() => {
    if (!runningKey) return;
    const waiting = new Set<JobKey>();
    const timer = setInterval(() => {
      for (const key of runningKey.split(',') as JobKey[]) {
        if (waiting.has(key)) continue;
        waiting.add(key);
        const job = jobs.find((j) => j.key === key)!;
        platform
          .invoke(job.progress, {} as never)
          .then(
            (r) => apply(key, r as ImportProgress),
            () => undefined,
          )
          .finally(() => waiting.delete(key));
      }
    }, 500);
    return () => clearInterval(timer);
  }, [platform, runningKey, apply]);

  return { records, apply };
}

// The searches the window runs itself sit above the back-end's jobs.
export interface WindowSearches {
  relink?: { text: string; onCancel: () => void } | null;
  missingSearch?: { progress: MissingSearchProgress; onCancel: () => void } | null;
  previewRefresh?: { progress: PreviewRefreshProgress; onStop: () => void } | null;
}

// One panel of a search the window runs: its title, a line of detail, the bar (without `done`, one that
// only says work goes on) and the button that stops it.
function SearchPanel({
  title,
  detail,
  done,
  action,
  onAction,
}: {
  title: string;
  detail: string;
  done?: [number, number];
  action: string;
  onAction: () => void;
}) {
  return (
    <div className="progress-panel" role="group" aria-label={title}>
      <div className="progress-copy">
        <strong>{title}</strong>
        <span>{detail}</span>
      </div>
      {done ? (
        <progress aria-label={title} value={done[0]} max={Math.max(1, done[1])} />
      ) : (
        <progress aria-label={title} />
      )}
      <div className="progress-actions">
        <button type="button" className="secondary" onClick={onAction}>
          {action}
        </button>
      </div>
    </div>
  );
}

// The jobs whose current file is a link to it in its source folder.
const linkedJobs: readonly JobKey[] = ['analysis', 'partySilence'];

export function ProgressPanels({
  records,
  onStatus,
  onShowAsset,
  relink,
  missingSearch,
  previewRefresh,
}: {
  records: JobRecords;
  onStatus: (text: string) => void;
  onShowAsset?: (id: number) => void;
} & WindowSearches) {
  const platform = usePlatform();
  const panels = jobs.filter((j) => records[j.key]?.running);
  if (panels.length === 0 && !relink && !missingSearch && !previewRefresh) return null;
  return (
    <>
      {relink && (
        <SearchPanel
          title={relink.text}
          detail="Es werden keine Originaldateien verändert."
          action="Abbrechen"
          onAction={relink.onCancel}
        />
      )}
      {missingSearch && (
        <SearchPanel
          title="Suche fehlende Dateien"
          detail={missingSearchDetail(missingSearch.progress)}
          done={[missingSearch.progress.processed, missingSearch.progress.total]}
          action="Abbrechen"
          onAction={missingSearch.onCancel}
        />
      )}
      {previewRefresh && (
        <SearchPanel
          title="Vorschauen aktualisieren"
          detail={previewRefreshDetail(previewRefresh.progress)}
          done={[previewRefresh.progress.processed, previewRefresh.progress.total]}
          action="Stoppen"
          onAction={previewRefresh.onStop}
        />
      )}
      {panels.map((job) => {
        const p = records[job.key]!;
        const indeterminate = job.key === 'import' && p.processed === 0;
        return (
          <div key={job.key} className="progress-panel" role="group" aria-label={p.message}>
            <div className="progress-copy">
              <strong>{p.message}</strong>
              {linkedJobs.includes(job.key) && onShowAsset && p.current_asset_id !== null ? (
                <span>
                  {formatCount(p.processed)} von {formatCount(p.discovered)} ·{' '}
                  <button
                    type="button"
                    className="link-button"
                    title="Diese konkrete Datei im Ordner auswählen"
                    onClick={() => onShowAsset(p.current_asset_id!)}
                  >
                    {p.current_file ?? ''}
                  </button>
                </span>
              ) : (
                <span>{jobDetail(job.key, p)}</span>
              )}
            </div>
            {indeterminate ? (
              <progress aria-label={p.message} />
            ) : (
              <progress aria-label={p.message} value={p.processed} max={Math.max(1, p.discovered)} />
            )}
            <div className="progress-actions">
              <button
                type="button"
                className="secondary"
                onClick={() =>
                  platform.invoke(job.cancel, {} as never).catch((error: unknown) => {
                    if (!isCommandNotFound(error, job.cancel)) onStatus(String(error));
                  })
                }
              >
                {job.cancelLabel}
              </button>
            </div>
          </div>
        );
      })}
    </>
  );
}
