// "WhatsApp vorbereiten": says what happens before the file goes to the clipboard and WhatsApp opens.
import { useEffect, useRef } from 'react';
import { shortcutLabel } from '../../platform/texts';

export function ShareDialog({
  filename,
  onCancel,
  onOpen,
}: {
  filename: string;
  onCancel: () => void;
  onOpen: () => void;
}) {
  const open = useRef<HTMLButtonElement>(null);
  useEffect(() => open.current?.focus(), []);
  return (
    <div
      className="preferences-backdrop confirm-dialog-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <section
        className="preferences-panel confirm-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label="WhatsApp vorbereiten"
      >
        <header className="preferences-header">
          <h2>WhatsApp vorbereiten</h2>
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
          „{filename}“ wird in die Zwischenablage kopiert. Danach in WhatsApp den Empfänger auswählen und das
          Bild mit {shortcutLabel('⌘V')} einsetzen.
        </p>
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={onCancel}>
            Abbrechen
          </button>
          <button ref={open} type="button" className="primary" onClick={onOpen}>
            WhatsApp öffnen
          </button>
        </footer>
      </section>
    </div>
  );
}
