// The background jobs as the window shows them: the stack of progress panels above the grid.
import type { EditorPreparationStatus, ImportProgress } from '../../platform/commands';
import { filesCount, formatCount, formatProgressCounts } from '../../model/format';
import { missingSearchDetail, type MissingSearchProgress } from '../../model/folderOps';
import { previewRefreshDetail, type PreviewRefreshProgress } from '../../state/catalogue/previewRefresh';
import { preparationDetail, type PreparationAction } from '../../state/editors/editorPreparation';
import { jobs, type JobKey, type JobRecords } from '../../state/jobs/jobs';

// The panel's detail line.
export function jobDetail(key: JobKey, p: ImportProgress): string {
  const file = p.current_file ?? '';
  if (key === 'import') {
    if (p.processed > 0) return `${formatCount(p.processed)} von ${formatCount(p.discovered)} · ${file}`;
    return p.discovered > 0
      ? `${filesCount(p.discovered)} bisher gefunden`
      : 'Der Ordner ist bereits in Source sichtbar.';
  }
  return `${formatCount(p.processed)} von ${formatCount(p.discovered)} · ${file}`;
}

// The editor-data preparation: the run's counts, its current file's bar, pause or resume, and cancel.
function PreparationPanel({
  p,
  onControl,
}: {
  p: EditorPreparationStatus;
  onControl: (action: PreparationAction) => void;
}) {
  const title = 'Editor-Daten vorbereiten';
  const bar = 'Fortschritt der aktuellen Datei';
  return (
    <div className="progress-panel" role="group" aria-label={title}>
      <div className="progress-copy">
        <strong>{title}</strong>
        <span>{preparationDetail(p)}</span>
      </div>
      {p.file_percent > 0 ? (
        <progress aria-label={bar} value={p.file_percent} max={100} />
      ) : (
        <progress aria-label={bar} />
      )}
      <div className="progress-actions">
        <button type="button" className="secondary" onClick={() => onControl(p.paused ? 'resume' : 'pause')}>
          {p.paused ? 'Fortsetzen' : 'Pausieren'}
        </button>
        <button type="button" className="secondary" onClick={() => onControl('cancel')}>
          Abbrechen
        </button>
      </div>
    </div>
  );
}

// The searches the window runs itself sit above the back-end's jobs.
export interface WindowSearches {
  // The back end reading a catalogue file chosen for adding, replacing or comparing.
  catalogWork?: { title: string; onCancel: () => void } | null;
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
  onShowAsset,
  onCancel,
  preparation,
  catalogWork,
  relink,
  missingSearch,
  previewRefresh,
}: {
  records: JobRecords;
  onShowAsset?: (id: number) => void;
  onCancel: (key: JobKey) => void;
  preparation?: { record: EditorPreparationStatus; onControl: (action: PreparationAction) => void } | null;
} & WindowSearches) {
  const panels = jobs.filter((j) => records[j.key]?.running);
  const preparing = preparation?.record.running ? preparation : null;
  if (panels.length === 0 && !preparing && !catalogWork && !relink && !missingSearch && !previewRefresh)
    return null;
  return (
    <>
      {preparing && <PreparationPanel p={preparing.record} onControl={preparing.onControl} />}
      {catalogWork && (
        <SearchPanel
          title={catalogWork.title}
          detail="Der aktive Katalog bleibt bis zum Abschluss unverändert."
          action="Abbrechen"
          onAction={catalogWork.onCancel}
        />
      )}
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
        const title = formatProgressCounts(p.message);
        return (
          <div key={job.key} className="progress-panel" role="group" aria-label={title}>
            <div className="progress-copy">
              <strong>{title}</strong>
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
              <progress aria-label={title} />
            ) : (
              <progress aria-label={title} value={p.processed} max={Math.max(1, p.discovered)} />
            )}
            <div className="progress-actions">
              <button type="button" className="secondary" onClick={() => onCancel(job.key)}>
                {job.cancelLabel}
              </button>
            </div>
          </div>
        );
      })}
    </>
  );
}
