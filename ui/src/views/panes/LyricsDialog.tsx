// The lyrics of an audio file in a dialog of their own: the text can be marked and copied; every other
// key stays inside while it is open.
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { isPrimaryModifier, shortcutLabel } from '../../platform/texts';

export function LyricsDialog({
  text,
  onClose,
  onCopy,
}: {
  text: string;
  onClose: () => void;
  onCopy: (text: string) => void;
}) {
  const block = useRef<HTMLPreElement>(null);
  useEffect(() => {
    block.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      const k = e.key.toLowerCase();
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      } else if (isPrimaryModifier(e) && k === 'a') {
        e.preventDefault();
        const range = document.createRange();
        if (block.current) range.selectNodeContents(block.current);
        const sel = window.getSelection();
        sel?.removeAllRanges();
        sel?.addRange(range);
      } else if (isPrimaryModifier(e) && (k === 'c' || k === 'x')) {
        // The browser copies what is marked; the window's own copy key must not see it.
        e.stopPropagation();
        return;
      } else if (e.key !== 'Tab') {
        e.preventDefault();
      }
      e.stopPropagation();
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, [onClose]);
  return createPortal(
    <div className="lyrics-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="lyrics-dialog" role="dialog" aria-modal="true" aria-label="Liedtext">
        <header>
          <h2>Liedtext</h2>
          <button
            type="button"
            className="dialog-close"
            title="Schließen"
            aria-label="Schließen"
            onClick={onClose}
          >
            ×
          </button>
        </header>
        <p className="lyrics-hint">
          {shortcutLabel('Text markieren und mit ⌘C kopieren. ⌘A wählt den gesamten Text, Esc schließt.')}
        </p>
        <pre ref={block} tabIndex={0} className="lyrics-text">
          {text}
        </pre>
        <footer>
          <button type="button" className="info-button" onClick={() => onCopy(text)}>
            Text kopieren
          </button>
        </footer>
      </div>
    </div>,
    document.body,
  );
}
