// The read-only comparison of the open catalogue with a safety copy: what only one of them has, and
// where the hand-made metadata differs. The back-end may shorten each list; the counts are the totals.
import { useRef } from 'react';
import { formatCount } from '../../model/format';
import type { BackupComparison, BackupDifference } from '../../state/catalogue/catalogActions';
import { CloseButton, useEscapeClose } from './ConfirmDialog';

const quoted = (text: string | null | undefined) => `„${text || '—'}“`;

// One line per pair that differs, in the order tags, place, rating, date.
export function differenceLines(row: BackupDifference): string[] {
  const lines: string[] = [];
  const same = (a: unknown, b: unknown) => (a ?? '') === (b ?? '');
  if (!same(row.current_keywords, row.backup_keywords))
    lines.push(`Tags: aktuell ${quoted(row.current_keywords)} · Kopie ${quoted(row.backup_keywords)}`);
  if (!same(row.current_location, row.backup_location))
    lines.push(`Ort: aktuell ${quoted(row.current_location)} · Kopie ${quoted(row.backup_location)}`);
  if (!same(row.current_rating, row.backup_rating))
    lines.push(`Bewertung: aktuell ${row.current_rating ?? 0} · Kopie ${row.backup_rating ?? 0}`);
  if (!same(row.current_date, row.backup_date))
    lines.push(`Manuelles Datum: aktuell ${quoted(row.current_date)} · Kopie ${quoted(row.backup_date)}`);
  return lines;
}

function Section({ title, count, rows }: { title: string; count: number; rows: BackupDifference[] }) {
  return (
    <section className="catalog-compare-section" aria-label={title}>
      <h3>
        {title} <span className="catalog-compare-count">{formatCount(count)}</span>
      </h3>
      {rows.length === 0 ? (
        <p className="catalog-compare-empty">Keine Einträge</p>
      ) : (
        <ul>
          {rows.map((row) => {
            const lines = differenceLines(row);
            return (
              <li key={row.path}>
                <strong>{row.path}</strong>
                {lines.length > 0 && <pre>{lines.join('\n')}</pre>}
              </li>
            );
          })}
        </ul>
      )}
      {count > rows.length && (
        <p className="catalog-compare-limit">{`Anzeige auf die ersten ${formatCount(rows.length)} Einträge begrenzt.`}</p>
      )}
    </section>
  );
}

export function CatalogCompareDialog({
  result,
  displayName,
  onClose,
}: {
  result: BackupComparison;
  displayName: string;
  onClose: () => void;
}) {
  const done = useRef<HTMLButtonElement>(null);
  useEscapeClose(onClose, done);
  return (
    <div
      className="preferences-backdrop catalog-compare-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <section
        className="preferences-panel catalog-compare-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Katalogvergleich"
      >
        <header className="preferences-header">
          <h2>Katalogvergleich</h2>
          <CloseButton onClose={onClose} />
        </header>
        <p className="catalog-compare-note">
          {`Aktueller Katalog: ${displayName} · Vergleich: ${result.backup_name}`}
          <br />
          Der Vergleich ist schreibgeschützt.
        </p>
        <div className="catalog-compare-lists">
          <Section title="Nur aktuell" count={result.current_only_count} rows={result.current_only ?? []} />
          <Section
            title="Nur Sicherheitskopie"
            count={result.backup_only_count}
            rows={result.backup_only ?? []}
          />
          <Section
            title="Metadaten unterschiedlich"
            count={result.changed_count}
            rows={result.changed ?? []}
          />
        </div>
        <footer className="preferences-footer">
          <button ref={done} type="button" className="primary" onClick={onClose}>
            Fertig
          </button>
        </footer>
      </section>
    </div>
  );
}
