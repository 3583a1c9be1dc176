// The files that the search for moved files found again, for the user to check before they are joined.
import { useRef } from 'react';
import { relinkCounts, type RelinkPlan } from '../../model/folderOps';
import { filesCount } from '../../model/format';
import { CloseButton, useEscapeClose } from './ConfirmDialog';

export function RelinkPlanDialog({
  plan,
  busy,
  onClose,
  onApply,
  onCancelSearch,
}: {
  plan: RelinkPlan;
  busy: boolean;
  onClose: () => void;
  onApply: () => void;
  onCancelSearch: () => void;
}) {
  const panel = useRef<HTMLElement>(null);
  // While the apply runs, cancelling asks the back-end to stop rather than closing under it.
  const cancel = () => {
    if (busy) onCancelSearch();
    else onClose();
  };
  useEscapeClose(cancel, panel);
  const [before, bold, after] = relinkCounts(plan);
  const count = plan.matches.length;
  return (
    <div className="preferences-backdrop">
      <section
        ref={panel}
        tabIndex={-1}
        className="preferences-panel folder-dialog-panel relink-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Verschobene Dateien suchen"
      >
        <header className="preferences-header">
          <h2>Verschobene Dateien suchen</h2>
          <CloseButton onClose={cancel} />
        </header>
        <div className="relink-body">
          <p className="relink-folders">
            <span>{`Ausgangsordner: ${plan.folder}`}</span>
            <span>{`Suchordner mit Unterordnern: ${plan.search_folder}`}</span>
          </p>
          <p className="relink-counts">
            {before}
            <strong>{bold}</strong>
            {after}
          </p>
          <p className="relink-note">
            Zuordnung anhand von exakt gleichem Dateinamen und gleicher Dateigröße. Dies ist kein
            Inhaltsvergleich. Bitte die vorgeschlagenen Pfade prüfen. Nur die aufgeführten Einträge werden
            nach Bestätigung verbunden; Dateien bleiben unverändert.
          </p>
          {count > 0 ? (
            <>
              <h3>Vorgeschlagene Zuordnungen</h3>
              <ul className="folder-dialog-list relink-matches" aria-label="Vorgeschlagene Zuordnungen">
                {plan.matches.map((m) => (
                  <li key={m.asset_id}>
                    <span className="relink-old">{m.old_path}</span>
                    <span className="relink-new">{`→ ${m.new_path}`}</span>
                  </li>
                ))}
              </ul>
            </>
          ) : (
            <p className="folder-dialog-empty">
              Keine eindeutigen Zuordnungen gefunden. Gegebenenfalls einen anderen oder engeren Suchordner
              wählen.
            </p>
          )}
          <p className="relink-note">
            Bewertungen, Schlagwörter, Vorschauen und Sammlungszuordnungen bleiben erhalten. Nach dem
            Übernehmen wird die bisherige Rückgängig-/Wiederholen-Liste geleert.
          </p>
        </div>
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={cancel}>
            {busy ? 'Suche abbrechen' : 'Abbrechen'}
          </button>
          <button type="button" className="primary" disabled={busy || count === 0} onClick={onApply}>
            {busy ? 'Prüfe und verbinde …' : `${filesCount(count)} verbinden`}
          </button>
        </footer>
      </section>
    </div>
  );
}
