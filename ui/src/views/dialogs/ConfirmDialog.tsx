// The window's two generic questions: a confirmation with up to four answers, and a prompt for one
// line of text. Each is drawn over a backdrop; the window holds at most one of each.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { ConfirmRequest, PromptRequest } from '../../state/window/dialogs';

export {
  askRequest,
  type Answer,
  type AskBase,
  type ConfirmRequest,
  type PromptRequest,
} from '../../state/window/dialogs';

// A dialog's Escape key: it closes the dialog and goes no further (the window's own keys, such as
// Escape clearing the selection, stay out), unless the message box drawn above has the keys. `focus`
// gets the focus when the dialog opens.
export function useEscapeClose(close: () => void, focus?: RefObject<HTMLElement | null>) {
  const latest = useRef(close);
  latest.current = close;
  // From the moment the dialog is drawn, so that an Escape pressed at once closes it.
  useLayoutEffect(() => {
    focus?.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || document.querySelector('.message-dialog-backdrop')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      latest.current();
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per dialog: the latest close is read through its ref
  }, []);
}

export function CloseButton({ onClose }: { onClose: () => void }) {
  return (
    <button type="button" className="dialog-close" title="Schließen" aria-label="Schließen" onClick={onClose}>
      ×
    </button>
  );
}

export function ConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose: () => void }) {
  const panel = useRef<HTMLElement>(null);
  const [applyToAll, setApplyToAll] = useState(false);
  const cancel = () => {
    onClose();
    request.onCancel?.();
  };
  const answer = (action: (() => void) | undefined) => {
    onClose();
    action?.();
  };
  const destructive = !!(request.destructive || request.danger);
  // Refs keep the key handler on the current request without re-subscribing.
  const latest = useRef({ cancel, answer, destructive, request });
  latest.current = { cancel, answer, destructive, request };
  useLayoutEffect(() => {
    panel.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      // The message box is drawn above and takes the keys while it is open.
      if (document.querySelector('.message-dialog-backdrop')) return;
      const { cancel: c, answer: a, destructive: d, request: r } = latest.current;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        c();
      } else if (e.key === 'Enter') {
        // A focused button answers Enter itself.
        if ((e.target as HTMLElement | null)?.tagName === 'BUTTON') return;
        e.preventDefault();
        e.stopImmediatePropagation();
        if (!d) a(r.onConfirm);
      }
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, []);
  const footerClass = request.onExtra ? 'conflict-footer' : request.onAlternate ? 'three-answers' : '';
  return (
    <div
      className="preferences-backdrop confirm-dialog-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) cancel();
      }}
    >
      <section
        ref={panel}
        tabIndex={-1}
        className="preferences-panel confirm-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label={request.title}
      >
        <header className="preferences-header">
          <h2>{request.title}</h2>
          <CloseButton onClose={cancel} />
        </header>
        <p className="confirm-dialog-message">{request.message}</p>
        {request.onApplyToAll && (
          <label className="confirm-dialog-apply">
            <input
              type="checkbox"
              checked={applyToAll}
              onChange={(e) => {
                setApplyToAll(e.target.checked);
                request.onApplyToAll?.(e.target.checked);
              }}
            />
            Für alle weiteren Konflikte dieses Vorgangs übernehmen
          </label>
        )}
        <footer className={`preferences-footer ${footerClass}`.trim()}>
          <button type="button" className="secondary" onClick={cancel}>
            {request.cancelLabel ?? 'Abbrechen'}
          </button>
          {request.onAlternate && (
            <button type="button" className="secondary" onClick={() => answer(request.onAlternate)}>
              {request.alternateLabel}
            </button>
          )}
          {request.onExtra && (
            <button type="button" className="secondary danger" onClick={() => answer(request.onExtra)}>
              {request.extraLabel}
            </button>
          )}
          <button
            type="button"
            className={request.danger ? 'primary danger' : 'primary'}
            onClick={() => answer(request.onConfirm)}
          >
            {request.confirmLabel}
          </button>
        </footer>
      </section>
    </div>
  );
}

export function PromptDialog({ request, onClose }: { request: PromptRequest; onClose: () => void }) {
  const shown = (value: string) => (request.upperCase ? value.toUpperCase() : value);
  const [text, setText] = useState(shown(request.value));
  const input = useRef<HTMLInputElement>(null);
  useEscapeClose(onClose, input);
  useEffect(() => input.current?.select(), []);
  const blocked = request.required === true && text.trim() === '';
  const confirm = () => {
    if (blocked) return;
    onClose();
    request.onConfirm(text);
  };
  return (
    <div
      className="preferences-backdrop confirm-dialog-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <section
        className="preferences-panel confirm-dialog-panel"
        role="dialog"
        aria-modal="true"
        aria-label={request.title}
      >
        <header className="preferences-header">
          <h2>{request.title}</h2>
          <CloseButton onClose={onClose} />
        </header>
        <label className="confirm-dialog-message prompt-dialog-label">
          {request.message}
          <input
            ref={input}
            type="text"
            value={text}
            onChange={(e) => setText(shown(e.target.value))}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              e.preventDefault();
              confirm();
            }}
          />
        </label>
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={onClose}>
            Abbrechen
          </button>
          <button type="button" className="primary" onClick={confirm} disabled={blocked}>
            {request.confirmLabel}
          </button>
        </footer>
      </section>
    </div>
  );
}
