// Toolbar and status line of the main window.
import { memo, useEffect, useRef, useState } from 'react';
import type { CatalogStats } from '../../platform/commands';
import { filesCount, formatBytes, formatCount, formatHours } from '../../model/format';
import { aspectRatioChips, mediaTypeChips, type ChipState } from '../../model/mediaKinds';
import { groupOf, isAscending, type SortGroup, type SortKey } from '../../model/sort';
import { primaryModifierLabel, shortcutLabel } from '../../platform/texts';

export function Toolbar(props: {
  title: string;
  totalCount: number;
  scopeStats: CatalogStats;
  searchVisible: boolean;
  searchText: string;
  onSearchText: (text: string) => void;
  displayMode: 'grid' | 'list';
  onToggleDisplay: () => void;
  sortOrder: SortKey;
  groups: SortGroup[];
  onPickGroup: (g: SortGroup) => void;
  onReverse: () => void;
  addFolder: { available: boolean; importRunning: boolean; onAdd: () => void };
  // The latest failure of folder watching, shown as a warning sign.
  watchWarning?: string | null;
  // The audio player's buttons.
  party?: React.ReactNode;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  useEffect(() => {
    if (props.searchVisible) input.current?.focus();
  }, [props.searchVisible]);
  const asc = isAscending(props.sortOrder);
  const directionLabel = asc
    ? 'Aufsteigend sortiert – Richtung umkehren'
    : 'Absteigend sortiert – Richtung umkehren';
  const current = groupOf(props.sortOrder);
  const s = props.scopeStats;
  return (
    <header className={`toolbar${props.searchVisible ? ' with-search' : ''}`}>
      <div className="toolbar-title">
        <h1 title={props.title}>{props.title}</h1>
        <span className="toolbar-totals">
          {filesCount(props.totalCount)} · {formatBytes(s.total_bytes)} ·{' '}
          {formatHours(s.total_duration_seconds)}
        </span>
      </div>
      {props.searchVisible && (
        <div className={`search-field${props.searchText.trim() ? ' active' : ''}`}>
          <span className="search-glyph" aria-hidden="true">
            ⌕
          </span>
          <input
            ref={input}
            type="search"
            value={props.searchText}
            placeholder="Dateiname, Pfad * Metadaten"
            title="Vor * in Dateiname und Pfad suchen; nach * in Metadaten einschließlich Adresse, Schlagworten und Audio-Tags."
            aria-label="Suche"
            onChange={(e) => props.onSearchText(e.target.value)}
          />
          {props.searchText && (
            <button
              type="button"
              className="search-clear"
              aria-label="Suchtext löschen"
              onClick={() => props.onSearchText('')}
            >
              ×
            </button>
          )}
        </div>
      )}
      <div className="toolbar-view">
        <button
          type="button"
          className="secondary"
          title={props.displayMode === 'grid' ? 'Listenansicht' : 'Rasteransicht'}
          aria-label={props.displayMode === 'grid' ? 'Listenansicht' : 'Rasteransicht'}
          onClick={props.onToggleDisplay}
        >
          {props.displayMode === 'grid' ? '☰' : '▦'}
        </button>
        <div className="sort-picker" onMouseLeave={() => setPickerOpen(false)}>
          <button
            type="button"
            className="secondary"
            title="Sortierung"
            aria-haspopup="listbox"
            aria-expanded={pickerOpen}
            onClick={() => setPickerOpen((o) => !o)}
          >
            {current.label} ▾
          </button>
          {pickerOpen && (
            <ul className="sort-picker-list" role="listbox" aria-label="Sortierung">
              {props.groups.map((g) => (
                <li key={g.label}>
                  <button
                    type="button"
                    role="option"
                    aria-selected={g === current}
                    className={g === current ? 'current' : ''}
                    onClick={() => {
                      setPickerOpen(false);
                      props.onPickGroup(g);
                    }}
                  >
                    {g.label}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <button
          type="button"
          className="secondary sort-direction"
          title={`${directionLabel} (U)`}
          aria-label={directionLabel}
          onClick={props.onReverse}
        >
          {asc ? '▲' : '▼'}
        </button>
      </div>
      <div className="toolbar-actions">
        {props.party}
        {props.watchWarning && (
          <span
            className="watch-warning"
            role="img"
            aria-label={`Automatische Übernahme: ${props.watchWarning}`}
            title={`Automatische Übernahme: ${props.watchWarning}`}
          >
            ⚠
          </span>
        )}
        {props.addFolder.available && (
          <button
            type="button"
            className="primary"
            disabled={props.addFolder.importRunning}
            title={
              props.addFolder.importRunning
                ? 'Erst den laufenden Import beenden oder abbrechen'
                : 'Ordner hinzufügen'
            }
            onClick={props.addFolder.onAdd}
          >
            Ordner hinzufügen
          </button>
        )}
      </div>
    </header>
  );
}

// Drawn again only when what it shows changed: a step of the cursor between two files without a
// player changes nothing in it.
export const StatusLine = memo(function StatusLine(props: {
  catalogCount: number;
  selectionCount: number;
  status: string;
  statusIsError: boolean;
  onDismissStatus: () => void;
  similarThreshold: number;
  similarAvailable: boolean;
  onSimilarThreshold: (n: number) => void;
  mediaTypeStates: Partial<Record<string, ChipState>>;
  aspectRatioStates: Partial<Record<string, ChipState>>;
  onChip: (kind: 'media' | 'ratio', key: string, filter: boolean) => void;
  previewFailureCount: number;
  onPreviewFailures: () => void;
  // The compact player for the focused audio file, in place of the similarity control.
  player?: React.ReactNode;
  onShowCurrent: () => void;
  // While the slideshow editor is open, "Aktuell" points into the editor.
  showCurrentInEditor?: boolean;
}) {
  const copyLabel = shortcutLabel('⌘C');
  const mod = primaryModifierLabel().replace(/\+$/, '');
  const chipClass = (state: ChipState | undefined) =>
    `chip${state === 'filter' ? ' filtered' : state === 'mark' ? ' active' : ''}`;
  const chipKeys = (kind: 'media' | 'ratio', key: string) => (e: React.KeyboardEvent) => {
    if ((e.key === 'Enter' || e.key === ' ') && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      props.onChip(kind, key, true);
    }
  };
  return (
    <footer className={`status-bar${props.player ? ' with-player' : ''}`}>
      <div className="status-left">
        <span className="status-count">
          Gesamt: <b>{formatCount(props.catalogCount)}</b>
        </span>
        <span className={`status-count${props.selectionCount > 0 ? ' active' : ''}`}>
          Auswahl: <b>{formatCount(props.selectionCount)}</b>
        </span>
        {!props.player && props.previewFailureCount > 0 && (
          <button
            type="button"
            className="status-failures"
            title="Gespeicherte Vorschaufehler prüfen unter Voreinstellungen → Aufräumen"
            onClick={props.onPreviewFailures}
          >
            {formatCount(props.previewFailureCount)} Vorschaufehler · Aufräumen
          </button>
        )}
      </div>
      <div className="status-centre">
        {props.player}
        {!props.player && props.similarAvailable && (
          <label
            className="similarity-control"
            title="Hamming-Schwelle fuer Visual-Hash-Suche. Niedriger ist strenger, hoeher findet mehr Beifang."
          >
            <span className="similarity-label">Ähnlichkeit</span>
            <input
              aria-label="Ähnlichkeit"
              type="number"
              min={8}
              max={48}
              value={props.similarThreshold}
              onChange={(e) =>
                props.onSimilarThreshold(Math.min(48, Math.max(8, Math.round(Number(e.target.value) || 26))))
              }
            />
          </label>
        )}
      </div>
      <div className="status-right">
        {mediaTypeChips.map((c) => (
          <button
            key={c.key}
            type="button"
            className={chipClass(props.mediaTypeStates[c.key])}
            title={`${c.label}: Klick markiert, ${mod}-Klick zeigt nur diese Dateiart im aktuellen Ordner- oder Sammlungsbereich (auch Alle Ordner / Alle Sammlungen)`}
            aria-pressed={!!props.mediaTypeStates[c.key]}
            onClick={(e) => props.onChip('media', c.key, e.ctrlKey || e.metaKey)}
            onKeyDown={chipKeys('media', c.key)}
          >
            {c.label}
          </button>
        ))}
        {aspectRatioChips.map((r) => (
          <button
            key={r}
            type="button"
            className={chipClass(props.aspectRatioStates[r])}
            title={`${r}: Klick markiert, ${mod}-Klick zeigt nur passende Bilder im aktuellen Ordner`}
            aria-pressed={!!props.aspectRatioStates[r]}
            onClick={(e) => props.onChip('ratio', r, e.ctrlKey || e.metaKey)}
            onKeyDown={chipKeys('ratio', r)}
          >
            {r}
          </button>
        ))}
        <button
          type="button"
          className="chip show-current"
          title={
            props.showCurrentInEditor
              ? 'Im Editor ausgewähltes Bild sichtbar machen'
              : 'Aktuelles Medium im Raster anzeigen (J)'
          }
          onClick={props.onShowCurrent}
        >
          Aktuell
        </button>
      </div>
      {props.status && (
        // The message takes a row of its own across the line and wraps fully; the hidden copy beside the
        // field gives it its height.
        <div className={`status-message${props.statusIsError ? ' error' : ''}`}>
          <div className="status-text-frame" data-text={props.status}>
            <textarea
              className="status-text"
              readOnly
              rows={1}
              value={props.status}
              aria-label={`Statusmeldung; Text auswählen und mit ${copyLabel} kopieren`}
              title={`Text auswählen und mit ${copyLabel} kopieren`}
            />
          </div>
          {props.statusIsError && (
            <button
              type="button"
              className="status-dismiss"
              title="Meldung schließen"
              aria-label="Meldung schließen"
              onClick={props.onDismissStatus}
            >
              ×
            </button>
          )}
        </div>
      )}
    </footer>
  );
});
