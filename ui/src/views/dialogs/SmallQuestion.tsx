// A short question over the window: a heading, one message and two buttons, Abbrechen and the action,
// which has the focus. A press beside the panel cancels.
import { useEffect, useRef, type ReactNode } from 'react';

export function SmallQuestion({
  heading,
  label = heading,
  backdropClass,
  actionText,
  actionClass = 'primary',
  onCancel,
  onAction,
  children,
}: {
  heading: string;
  label?: string;
  backdropClass: string;
  actionText: string;
  actionClass?: string;
  onCancel: () => void;
  onAction: () => void;
  children: ReactNode;
}) {
  const action = useRef<HTMLButtonElement>(null);
  useEffect(() => action.current?.focus(), []);
  return (
    <div
      className={`preferences-backdrop ${backdropClass}`}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <section
        className="preferences-panel confirm-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label={label}
      >
        <header className="preferences-header">
          <h2>{heading}</h2>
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
        <p className="confirm-dialog-message">{children}</p>
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={onCancel}>
            Abbrechen
          </button>
          <button ref={action} type="button" className={actionClass} onClick={onAction}>
            {actionText}
          </button>
        </footer>
      </section>
    </div>
  );
}
