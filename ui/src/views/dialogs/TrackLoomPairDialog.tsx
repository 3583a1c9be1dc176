// Pairing with the TrackLoom music player: the code the player shows is typed here. The dialog stays
// open when the pairing fails, so the code can be corrected.
import { useRef, useState } from 'react';
import { maxPairingCodeLength } from '../../state/media/trackloomSync';
import { CloseButton, useEscapeClose } from './ConfirmDialog';

export function TrackLoomPairDialog({
  onPair,
  onClose,
}: {
  // Answers whether the pairing worked.
  onPair: (code: string) => Promise<boolean>;
  onClose: () => void;
}) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEscapeClose(onClose, input);
  const blocked = code.trim() === '' || busy;
  const pair = async () => {
    if (blocked) return;
    setBusy(true);
    const paired = await onPair(code);
    setBusy(false);
    if (paired) {
      setCode('');
      onClose();
    } else input.current?.focus();
  };
  return (
    <div
      className="preferences-backdrop confirm-dialog-backdrop"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <section
        className="preferences-panel confirm-dialog-panel trackloom-pair-panel"
        role="dialog"
        aria-modal="true"
        aria-label="TrackLoom koppeln"
      >
        <header className="preferences-header">
          <h2>TrackLoom koppeln</h2>
          <CloseButton onClose={onClose} />
        </header>
        <p className="confirm-dialog-message">
          Im TrackLoom unter <strong>Sync → Neues Gerät koppeln</strong> einen Kopplungscode erzeugen und hier
          eingeben.
        </p>
        <label className="prompt-dialog-label trackloom-pair-row">
          <span className="trackloom-pair-heading">
            Kopplungscode
            <small>Die Kopplung gilt nur für diesen Rechner.</small>
          </span>
          <input
            ref={input}
            type="text"
            placeholder="Kopplungscode"
            autoComplete="off"
            spellCheck={false}
            maxLength={maxPairingCodeLength}
            value={code}
            onChange={(e) => setCode(e.target.value.toUpperCase())}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              e.preventDefault();
              void pair();
            }}
          />
        </label>
        <footer className="preferences-footer">
          <button type="button" className="secondary" onClick={onClose}>
            Abbrechen
          </button>
          <button type="button" className="primary" onClick={() => void pair()} disabled={blocked}>
            Koppeln
          </button>
        </footer>
      </section>
    </div>
  );
}
