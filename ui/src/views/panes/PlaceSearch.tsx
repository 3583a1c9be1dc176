// The place search popup beside the address field: saved places that match the typed text, then what
// the geocoding service found. Every text from outside is drawn as text, never as markup.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { formatCount } from '../../model/format';
import {
  lastPlacePart,
  placePopupGeometry,
  savedPlaceMatches,
  type PopupGeometry,
} from '../../model/placeSearch';
import type { PlaceSearchState } from '../../state/catalogue/infoPanel';

// A fixed address: the data's licence page, never one taken from a reply.
const attributionUrl = 'https://www.openstreetmap.org/copyright';

export interface PlaceSearchProps {
  field: RefObject<HTMLTextAreaElement | null>;
  query: string;
  search: PlaceSearchState;
  savedNames: readonly string[];
  onSearch: () => void;
  onChoose: (text: string) => void;
  onClose: () => void;
}

function useGeometry(field: RefObject<HTMLTextAreaElement | null>): PopupGeometry | null {
  const [geometry, setGeometry] = useState<PopupGeometry | null>(null);
  useLayoutEffect(() => {
    const place = () => {
      const r = field.current?.getBoundingClientRect();
      if (!r) return;
      setGeometry(placePopupGeometry(r, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [field]);
  return geometry;
}

export function PlaceSearch(p: PlaceSearchProps) {
  const popup = useRef<HTMLDivElement>(null);
  const geometry = useGeometry(p.field);
  const trimmed = p.query.trim();
  const saved = savedPlaceMatches(p.savedNames, trimmed);
  const { loading, error, results, searched } = p.search;
  const found = error ? [] : results;
  const count = saved.length + found.length;
  const { onClose, field } = p;

  // A press outside the popup and the field closes it.
  useEffect(() => {
    const onPress = (e: PointerEvent) => {
      const t = e.target as Node | null;
      if (t && (popup.current?.contains(t) || field.current?.contains(t))) return;
      onClose();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [onClose, field]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      p.field.current?.focus();
      p.onClose();
      return;
    }
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const buttons = [...(popup.current?.querySelectorAll<HTMLButtonElement>('.place-result') ?? [])];
    if (buttons.length === 0) return;
    e.preventDefault();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = Math.max(0, Math.min(buttons.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)));
    buttons[next].focus();
    buttons[next].scrollIntoView?.({ block: 'nearest' });
  };

  // A press on a button keeps the focus in the address field.
  const keepFocus = (e: React.PointerEvent | React.MouseEvent) => e.preventDefault();

  const result = (key: string, title: string, detail: string, note: string | null, text: string) => (
    <li key={key}>
      <button
        type="button"
        className="place-result"
        onPointerDown={keepFocus}
        onMouseDown={keepFocus}
        onClick={() => p.onChoose(text)}
      >
        <strong>{title}</strong>
        <span>{detail}</span>
        {note && <small>{note}</small>}
      </button>
    </li>
  );

  return createPortal(
    <div
      ref={popup}
      className="place-search"
      role="dialog"
      aria-label="Adresse auswählen"
      style={
        geometry
          ? { left: geometry.left, top: geometry.top, width: geometry.width, maxHeight: geometry.maxHeight }
          : { visibility: 'hidden' }
      }
      onKeyDown={onKeyDown}
    >
      <header>
        <h2>Adresse oder Ort auswählen</h2>
        <button
          type="button"
          className="dialog-close"
          title="Auswahl schließen"
          aria-label="Auswahl schließen"
          onPointerDown={keepFocus}
          onMouseDown={keepFocus}
          onClick={p.onClose}
        >
          ×
        </button>
      </header>
      <div className="place-query">
        <span className={trimmed ? '' : 'placeholder'}>{trimmed || 'Adresse oder Ort eingeben'}</span>
        <button
          type="button"
          className="info-button"
          disabled={loading || trimmed.length < 3}
          onPointerDown={keepFocus}
          onMouseDown={keepFocus}
          onClick={p.onSearch}
        >
          Suchen
        </button>
      </div>
      <ul className="place-results" aria-label="Ortsvorschläge">
        {saved.map((name) => result(`saved:${name}`, lastPlacePart(name), name, 'Gespeicherter Ort', name))}
        {loading && <li className="place-note">Orte werden gesucht …</li>}
        {!loading && error && (
          <li className="place-note error" role="alert">
            {error}
          </li>
        )}
        {!loading &&
          found.map((r, i) =>
            result(`found:${i}`, lastPlacePart(r.path), r.path, r.label !== r.path ? r.label : null, r.path),
          )}
        {!loading && !error && count === 0 && (
          <li className="place-note">
            {searched
              ? 'Keine passenden Orte gefunden. Bitte den Suchbegriff genauer eingeben.'
              : 'Adresse oder Ort eingeben und Eingabe drücken oder „Suchen“ wählen.'}
          </li>
        )}
      </ul>
      <footer>
        {count > 0 && !loading && (
          <span>{formatCount(count)} Treffer · Pfeiltasten und Eingabe zur Auswahl</span>
        )}
        {/* The shell hands web links to the desktop's browser. */}
        <a href={attributionUrl} target="_blank" rel="noopener noreferrer">
          © OpenStreetMap-Mitwirkende
        </a>
      </footer>
    </div>,
    document.body,
  );
}
