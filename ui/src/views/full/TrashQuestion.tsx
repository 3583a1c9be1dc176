// The full-screen window's question before a file goes to the Trash; its keys are the window's.
import { useEffect, useRef } from 'react';

export function TrashQuestion({
  filename,
  onCancel,
  onConfirm,
}: {
  filename: string;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const confirm = useRef<HTMLButtonElement>(null);
  useEffect(() => confirm.current?.focus(), []);
  return (
    <div
      className="preferences-backdrop full-trash-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <section
        className="preferences-panel confirm-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Datei in Papierkorb legen"
      >
        <header className="preferences-header">
          <h2>1 Datei in Papierkorb legen?</h2>
          <button
            type="button"
            className="dialog-close"
            title="Schließen"
            aria-label="Schließen"
            onClick={onCancel}
          >
            ×
          </button>
        </header>
        <p className="confirm-dialog-message">
          „{filename}“ wird von der Platte entfernt. Lokal ist sie über den Papierkorb wiederherstellbar; auf
          Netzwerkvolumes wird sie endgültig gelöscht.
        </p>
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={onCancel}>
            Abbrechen
          </button>
          <button ref={confirm} type="button" className="primary danger" onClick={onConfirm}>
            Datei entfernen
          </button>
        </footer>
      </section>
    </div>
  );
}
