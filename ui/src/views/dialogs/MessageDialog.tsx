// The message dialog and the busy overlay that several views share.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { isAffinityOpening, subscribeAffinityOpening } from '../../platform/affinityGuard';

export function MessageText({
  text,
  label = 'Meldung; Text auswählen und kopieren',
}: {
  text: string;
  label?: string;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const fit = () => {
      el.style.height = '0px';
      el.style.height = `${el.scrollHeight + (el.offsetHeight - el.clientHeight)}px`;
    };
    fit();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(fit) : null;
    observer?.observe(el);
    window.addEventListener('resize', fit);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', fit);
    };
  }, [text]);
  return (
    <textarea ref={ref} className="message-dialog-text" readOnly value={text} aria-label={label} rows={1} />
  );
}

export function MessageDialog({
  message,
  onClose,
  backdropCloses = true,
}: {
  message: string;
  onClose: () => void;
  backdropCloses?: boolean;
}) {
  const ok = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => ok.current?.focus(), []);
  // Drawn above everything: while it is open the keys go nowhere else, and Escape closes it. Listening
  // from the moment it is drawn: a key pressed at once must not reach the window below.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        close.current();
      } else if (!panel.current?.contains(e.target as Node)) {
        e.stopImmediatePropagation();
      }
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, []);
  return (
    <div
      className="preferences-backdrop message-dialog-backdrop"
      onPointerDown={(e) => {
        if (backdropCloses && e.target === e.currentTarget) onClose();
      }}
    >
      <section
        ref={panel}
        className="preferences-panel message-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label="Meldung"
      >
        <header className="preferences-header">
          <h2>Meldung</h2>
        </header>
        <MessageText text={message} />
        <footer className="preferences-footer">
          <button ref={ok} type="button" className="primary" onClick={onClose}>
            OK
          </button>
        </footer>
      </section>
    </div>
  );
}

export function BusyOverlay({
  label,
  delayMs = 0,
  className = '',
}: {
  label: string;
  delayMs?: number;
  className?: string;
}) {
  const [shown, setShown] = useState(delayMs <= 0);
  useEffect(() => {
    if (delayMs <= 0) return;
    const timer = setTimeout(() => setShown(true), delayMs);
    return () => clearTimeout(timer);
  }, [delayMs]);
  if (!shown) return null;
  return (
    <div
      className={`rotation-overlay ${className}`.trim()}
      role="status"
      aria-live="polite"
      aria-label={label}
    >
      <div className="rotation-pill">
        <span className="rotation-loader" aria-hidden="true">
          <i />
          <i />
        </span>
        <span>{label}</span>
      </div>
    </div>
  );
}

export function AffinityOpeningOverlay() {
  const [opening, setOpening] = useState(isAffinityOpening());
  useEffect(() => subscribeAffinityOpening(setOpening), []);
  useEffect(() => {
    if (!opening) return;
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', swallow, { capture: true });
    return () => window.removeEventListener('keydown', swallow, { capture: true });
  }, [opening]);
  if (!opening) return null;
  return (
    <div className="affinity-opening">
      <BusyOverlay label="Affinity öffnet das Bild …" />
    </div>
  );
}
