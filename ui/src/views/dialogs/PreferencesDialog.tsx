// "Voreinstellungen". Only the tabs whose work the window can do yet are offered: the slideshow
// defaults and the catalogue clean-up.
import { useEffect, useRef } from 'react';
import type { CheckKind } from '../../state/catalogue/catalogChecks';
import type { PreferencesTab } from '../../state/window/overlays';
import type { SlideshowDefaults } from '../../state/editors/slideshowDefaults';
import { SlideshowDefaultsTab } from './SlideshowDefaultsTab';

export type { PreferencesTab };

const tabs: { id: PreferencesTab; label: string }[] = [
  { id: 'defaults', label: 'Diaschau' },
  { id: 'cleanup', label: 'Aufräumen' },
];

const checks: { kind: CheckKind; label: string }[] = [
  { kind: 'empty', label: 'Leere Dateien finden (0 Byte)' },
  { kind: 'failures', label: 'Dateien mit Vorschaufehlern finden' },
  { kind: 'no-preview', label: 'Dateien ohne Vorschau finden' },
  { kind: 'missing', label: 'Nicht mehr vorhandene Dateien suchen' },
];

export interface PreferencesDialogProps {
  tab: PreferencesTab;
  onTab: (tab: PreferencesTab) => void;
  onClose: () => void;
  // A clean-up search or a missing-file search runs.
  checkBusy: boolean;
  onCheck: (kind: CheckKind) => void;
  failureErrors: readonly string[];
  slideshowDefaults: SlideshowDefaults;
}

export function PreferencesDialog(props: PreferencesDialogProps) {
  const done = useRef<HTMLButtonElement>(null);
  useEffect(() => done.current?.focus({ preventScroll: true }), []);
  return (
    <div
      className="preferences-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <section className="preferences-panel" role="dialog" aria-modal="true" aria-label="Voreinstellungen">
        <header className="preferences-header">
          <h2>Voreinstellungen</h2>
          <button
            type="button"
            className="dialog-close"
            title="Schließen"
            aria-label="Schließen"
            onClick={props.onClose}
          >
            ×
          </button>
        </header>
        <div className="preferences-tabs" role="tablist">
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={props.tab === t.id}
              className={props.tab === t.id ? 'active' : undefined}
              onClick={() => props.onTab(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
        {props.tab === 'defaults' && <SlideshowDefaultsTab defaults={props.slideshowDefaults} />}
        {props.tab === 'cleanup' && (
          <div className="preferences-cleanup" role="tabpanel" aria-label="Aufräumen">
            <p className="preferences-note">
              Die Prüfung gilt für den gesamten geöffneten Katalog. Dateien werden dabei nicht verändert. Die
              Treffer erscheinen anschließend im Raster oder in der Liste und können dort ausgewählt werden.
            </p>
            <div className="cleanup-actions">
              {checks.map((c) => (
                <button
                  key={c.kind}
                  type="button"
                  className="secondary"
                  disabled={props.checkBusy}
                  onClick={() => props.onCheck(c.kind)}
                >
                  {c.label}
                </button>
              ))}
            </div>
            <p className="preferences-note">
              Eine fehlende Vorschau bedeutet nicht automatisch, dass die Datei beschädigt ist. Leere Dateien,
              Vorschaufehler und fehlende Vorschauen werden anhand der gespeicherten Katalogdaten gesucht. Die
              Suche nach nicht mehr vorhandenen Dateien prüft die Originalpfade und lässt sich abbrechen;
              nicht erreichbare Volumes und nicht lesbare Ordner werden übersprungen. Vorhandene Dateien
              können über das Kontextmenü in den Papierkorb gelegt werden; fehlende Dateien lassen sich aus
              dem Katalog entfernen.
            </p>
            {props.failureErrors.length > 0 && (
              <details className="cleanup-errors">
                <summary>Fehlerbericht der letzten Suche ({props.failureErrors.length})</summary>
                <pre>{props.failureErrors.join('\n\n')}</pre>
              </details>
            )}
          </div>
        )}
        <footer className="preferences-footer">
          {props.tab === 'defaults' && (
            <button type="button" className="secondary" onClick={props.slideshowDefaults.reset}>
              Diaschau zurücksetzen
            </button>
          )}
          <button ref={done} type="button" className="primary" onClick={props.onClose}>
            Fertig
          </button>
        </footer>
      </section>
    </div>
  );
}
