// Removing Lumora: the list of what goes to the Trash is shown and must be confirmed before anything
// happens; the app then quits and its helper moves the files.
import { useEffect, useRef } from 'react';
import type { Uninstall } from '../../state/window/uninstall';
import { useStore } from '../main/useStore';
import { CloseButton } from './ConfirmDialog';

export function UninstallDialog({ uninstall, onClose }: { uninstall: Uninstall; onClose: () => void }) {
  const { catalogs, affinity, extraCatalogs, plan, confirmed, error, executing, choosing } = useStore(
    uninstall.state,
  );
  const cancel = useRef<HTMLButtonElement>(null);

  useEffect(() => uninstall.open(), [uninstall]);
  useEffect(() => cancel.current?.focus(), []);
  const locked = executing || choosing;
  const latest = useRef({ locked, onClose });
  latest.current = { locked, onClose };
  useEffect(() => {
    // The dialog owns the keyboard while it is open; the keys still do their default work in it.
    const onKey = (e: KeyboardEvent) => {
      e.stopImmediatePropagation();
      if (e.key === 'Escape' && !latest.current.locked) {
        e.preventDefault();
        latest.current.onClose();
      }
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, []);

  return (
    <div className="preferences-backdrop uninstall-backdrop">
      <section
        className="preferences-panel uninstall-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Lumora deinstallieren"
      >
        <header className="preferences-header">
          <h2>Lumora deinstallieren</h2>
          <CloseButton onClose={() => !locked && onClose()} />
        </header>
        <div className="uninstall-body">
          <p className="uninstall-warning">
            <strong>
              Achtung: Die App wird beendet und die unten aufgeführten Dateien und Ordner werden in den
              Papierkorb verschoben.
            </strong>{' '}
            Einstellungen und Vorschauen werden dabei entfernt. Sie können alle Dateien erst endgültig
            löschen, indem Sie den Papierkorb selbst leeren.
          </p>
          <p>
            Bitte andere Lumora-Instanzen vorher schließen. Bei einem Fehler bleiben betroffene Dateien an
            ihrem Ort. Nach dem Beenden öffnet sich ein Ergebnisbericht.
          </p>
          <fieldset disabled={locked}>
            <legend>Sollen die Katalogdatenbanken ebenfalls entfernt werden?</legend>
            <label className="uninstall-option">
              <input
                type="checkbox"
                checked={catalogs}
                onChange={(e) => uninstall.setCatalogs(e.target.checked)}
              />
              Ja, auch Katalogdatenbanken und automatische Sicherheitskopien in den Papierkorb legen
            </label>
            <p className="uninstall-hint">
              {catalogs
                ? 'Dabei gehen auch Sammlungen, Bewertungen, Stichwörter und andere ausschließlich im Katalog gespeicherte Angaben in den Papierkorb. Originaldateien bleiben erhalten.'
                : 'Katalogdatenbanken und automatische Sicherheitskopien bleiben an ihren bisherigen Speicherorten erhalten. Dafür bleiben die betreffenden App-Datenordner teilweise bestehen.'}
            </p>
            <div className="uninstall-extra">
              <button type="button" className="secondary" onClick={() => void uninstall.chooseCatalogs()}>
                Weitere gespeicherte Katalogdatenbanken auswählen …
              </button>
              {extraCatalogs.length > 0 && (
                <>
                  <span>{`${extraCatalogs.length} zusätzlich ausgewählt.`}</span>
                  <button type="button" className="secondary" onClick={uninstall.clearExtraCatalogs}>
                    Auswahl entfernen
                  </button>
                </>
              )}
            </div>
          </fieldset>
          <fieldset disabled={locked}>
            <legend>Affinity-Arbeitskopien</legend>
            <label className="uninstall-option">
              <input
                type="checkbox"
                checked={affinity}
                onChange={(e) => uninstall.setAffinity(e.target.checked)}
              />
              Auch den Schreibtischordner „Lumora-Affinity“ in den Papierkorb legen
            </label>
            <p className="uninstall-hint">
              Darin können noch nicht übernommene Bearbeitungen liegen. Affinity selbst bleibt installiert.
            </p>
          </fieldset>
          {plan ? (
            <div className="uninstall-plan">
              <h3>Diese vorhandenen Pfade werden in den Papierkorb verschoben</h3>
              <ul className="uninstall-paths uninstall-targets">
                {plan.targets.map((p) => (
                  <li key={p}>{p}</li>
                ))}
              </ul>
              {plan.retained.length > 0 && (
                <>
                  <h3>Diese Daten bzw. Ordner bleiben erhalten</h3>
                  <ul className="uninstall-paths uninstall-retained">
                    {plan.retained.map((p) => (
                      <li key={p}>{p}</li>
                    ))}
                  </ul>
                </>
              )}
              {plan.notes.length > 0 && (
                <ul className="uninstall-notes">
                  {plan.notes.map((n) => (
                    <li key={n}>{n}</li>
                  ))}
                </ul>
              )}
              <label className="uninstall-option uninstall-confirm">
                <input
                  type="checkbox"
                  checked={confirmed}
                  disabled={executing}
                  onChange={(e) => uninstall.setConfirmed(e.target.checked)}
                />
                Ich habe die Liste geprüft und möchte die ausgewählten Dateien in den Papierkorb verschieben.
              </label>
            </div>
          ) : (
            !error && <p className="uninstall-checking">Die Liste wird geprüft …</p>
          )}
          {error && (
            <p role="alert" className="dialog-error">
              {error}
            </p>
          )}
        </div>
        <footer className="preferences-footer">
          <button ref={cancel} type="button" className="secondary" disabled={locked} onClick={onClose}>
            Abbrechen
          </button>
          <button
            type="button"
            className="primary danger"
            disabled={!plan || !confirmed || locked}
            onClick={() => void uninstall.execute()}
          >
            {executing ? 'App wird beendet …' : 'App beenden und in den Papierkorb verschieben'}
          </button>
        </footer>
      </section>
    </div>
  );
}
