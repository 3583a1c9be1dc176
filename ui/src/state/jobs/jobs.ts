// The background jobs as the window follows them: one record per job from its events, polled every
// 500 ms while a polled job runs. Event bursts are applied once per animation frame, so a thousand
// events in a row draw only a few frames.
import type { CommandName, ImportProgress } from '../../platform/commands';
import type { EventName } from '../../platform/events';
import type { Platform } from '../../platform/platform';
import { isCommandNotFound } from '../../model/errors';
import { createStore, type Store } from '../store';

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

export interface Jobs {
  records: Store<JobRecords>;
  apply(key: JobKey, record: ImportProgress): void;
  // Listens to the jobs' events and polls the running ones; answers the function that stops both.
  start(): () => void;
  // Asks the job to stop; a failure other than a missing command is said in the status line.
  cancel(key: JobKey, showStatus: (text: string, kind?: 'error') => void): Promise<void>;
}

// `onEnded` is told when a job that ran has stopped.
export function createJobs(platform: Platform, onEnded: (key: JobKey, record: ImportProgress) => void): Jobs {
  const records = createStore<JobRecords>({});
  let pending: JobRecords = {};
  let frame: number | null = null;

  const apply = (key: JobKey, record: ImportProgress) => {
    pending[key] = record;
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      const batch = pending;
      pending = {};
      const before = records.get();
      records.update(() => ({ ...before, ...batch }));
      for (const [k, r] of Object.entries(batch) as [JobKey, ImportProgress][]) {
        if (!r.running && before[k]?.running) onEnded(k, r);
      }
    });
  };

  // One timer for the set of running polled jobs, one request per job at a time.
  const poll = (runningKey: string) => {
    const waiting = new Set<JobKey>();
    return setInterval(() => {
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
  };

  const start = () => {
    const offs: Promise<() => void>[] = [];
    for (const job of jobs)
      if (job.event) offs.push(platform.listen(job.event, (p) => apply(job.key, p as ImportProgress)));
    let polled = '';
    let timer: ReturnType<typeof setInterval> | null = null;
    const follow = () => {
      const current = records.get();
      const runningKey = jobs
        .filter((j) => j.polled && current[j.key]?.running)
        .map((j) => j.key)
        .join(',');
      if (runningKey === polled) return;
      polled = runningKey;
      if (timer !== null) clearInterval(timer);
      timer = runningKey ? poll(runningKey) : null;
    };
    follow();
    const unsubscribe = records.subscribe(follow);
    return () => {
      unsubscribe();
      if (timer !== null) clearInterval(timer);
      offs.forEach((p) => void p.then((off) => off()));
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    };
  };

  const cancel = (key: JobKey, showStatus: (text: string, kind?: 'error') => void) => {
    const command = jobs.find((j) => j.key === key)!.cancel;
    return platform.invoke(command, {} as never).then(
      () => undefined,
      (error: unknown) => {
        if (!isCommandNotFound(error, command)) showStatus(String(error));
      },
    );
  };

  return { records, apply, start, cancel };
}
