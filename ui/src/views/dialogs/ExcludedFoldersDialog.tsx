// The exclusions stored below one folder, with check boxes to take chosen ones back into the catalogue.
import { useRef, useState } from 'react';
import { filesCount } from '../../model/format';
import type { ExcludedFolderEntry } from '../../model/folderOps';
import { CloseButton, useEscapeClose } from './ConfirmDialog';

export type { ExcludedFolderEntry };

export function ExcludedFoldersDialog({
  folderName,
  entries,
  onRestore,
  onClose,
}: {
  folderName: string;
  entries: readonly ExcludedFolderEntry[];
  onRestore: (paths: string[]) => void;
  onClose: () => void;
}) {
  const [ticked, setTicked] = useState<ReadonlySet<string>>(new Set());
  const panel = useRef<HTMLElement>(null);
  useEscapeClose(onClose, panel);
  const title = `Ausgeschlossene Ordner in „${folderName}“`;
  const toggle = (path: string, on: boolean) =>
    setTicked((t) => {
      const next = new Set(t);
      if (on) next.add(path);
      else next.delete(path);
      return next;
    });
  return (
    <div
      className="preferences-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <section
        ref={panel}
        tabIndex={-1}
        className="preferences-panel folder-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label={title}
      >
        <header className="preferences-header">
          <h2>{title}</h2>
          <CloseButton onClose={onClose} />
        </header>
        {entries.length === 0 ? (
          <p className="folder-dialog-empty">Unter diesem Ordner sind keine Ausschlüsse gespeichert.</p>
        ) : (
          <ul className="folder-dialog-list excluded-list">
            {entries.map((e) => (
              <li key={e.path}>
                <label title={e.path}>
                  <input
                    type="checkbox"
                    checked={ticked.has(e.path)}
                    onChange={(ev) => toggle(e.path, ev.target.checked)}
                  />
                  <span>
                    <strong>{e.relative_path}</strong>
                    <small>{`${filesCount(e.asset_count)} beim Entfernen${e.is_missing ? ' · fehlt weiterhin' : ''}`}</small>
                  </span>
                </label>
              </li>
            ))}
          </ul>
        )}
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={onClose}>
            Abbrechen
          </button>
          <button
            type="button"
            className="primary"
            disabled={ticked.size === 0}
            onClick={() => onRestore(entries.filter((e) => ticked.has(e.path)).map((e) => e.path))}
          >
            Ausgewählte wieder aufnehmen
          </button>
        </footer>
      </section>
    </div>
  );
}
