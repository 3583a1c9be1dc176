// The information box of a card, shown while the primary modifier (Ctrl here, ⌘ on a Mac) is held over
// it: the card's folder and date, placed over the lower edge of its thumbnail.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { isMac } from '../../platform/texts';
import { cardDate, folderLabel } from './cards';

export interface HoverTarget {
  asset: AssetRecord;
  card: HTMLElement;
}

const modifierKey = () => (isMac() ? 'Meta' : 'Control');

// Where the box goes: 14 px in from the card's left, its bottom on the thumbnail's lower edge but
// above the name, all inside the grid viewport.
export function hoverPlacement(
  card: DOMRect,
  thumbBottom: number | null,
  nameTop: number | null,
  viewport: DOMRect,
  boxWidth: number,
) {
  const left = Math.max(viewport.left + 8, Math.min(card.left + 14, viewport.right - 8 - boxWidth));
  const bottom = Math.min(
    thumbBottom ?? card.top + 100,
    nameTop === null ? Infinity : nameTop - 6,
    viewport.bottom - 6,
  );
  return { left, bottom, maxWidth: viewport.width - 16 };
}

// Follows the pointer and the modifier key; `target` is the card under the pointer (grid mode only).
export function useHoverInfo(viewport: React.RefObject<HTMLElement | null>) {
  const [target, setTarget] = useState<HoverTarget | null>(null);
  const [shown, setShown] = useState(false);
  const under = useRef<HoverTarget | null>(null);
  useEffect(() => {
    const key = modifierKey();
    const down = (e: KeyboardEvent) => {
      if (e.key === key && under.current) {
        setTarget(under.current);
        setShown(true);
      } else setShown(false);
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === key) setShown(false);
    };
    const hide = () => setShown(false);
    const el = viewport.current;
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', hide);
    window.addEventListener('resize', hide);
    el?.addEventListener('scroll', hide, { passive: true });
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', hide);
      window.removeEventListener('resize', hide);
      el?.removeEventListener('scroll', hide);
    };
  }, [viewport]);
  return {
    box: shown ? target : null,
    enter: (t: HoverTarget, modifierHeld: boolean) => {
      under.current = t;
      setTarget(t);
      setShown(modifierHeld);
    },
    leave: (card: HTMLElement) => {
      if (under.current?.card !== card) return;
      under.current = null;
      setShown(false);
    },
  };
}

export function GridHoverInfo({ target, viewport }: { target: HoverTarget; viewport: HTMLElement | null }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; bottom: number; maxWidth: number } | null>(null);
  useLayoutEffect(() => {
    const box = ref.current;
    if (!box || !viewport || !target.card.isConnected) return;
    const thumb = target.card.querySelector('.thumb-frame')?.getBoundingClientRect();
    const name = target.card.querySelector('.card-name')?.getBoundingClientRect();
    setPlace(
      hoverPlacement(
        target.card.getBoundingClientRect(),
        thumb ? thumb.bottom : null,
        name ? name.top : null,
        viewport.getBoundingClientRect(),
        box.getBoundingClientRect().width,
      ),
    );
  }, [target, viewport]);
  const a = target.asset;
  return (
    <div
      ref={ref}
      className="grid-hover-info"
      role="tooltip"
      style={
        place
          ? { left: place.left, top: place.bottom, maxWidth: place.maxWidth, transform: 'translateY(-100%)' }
          : { visibility: 'hidden', left: 0, top: 0 }
      }
    >
      <div>Ordner: {folderLabel(a)}</div>
      <div>
        {a.captured_at === null ? 'Geändert: ' : 'Aufnahme: '}
        {cardDate(a)}
      </div>
    </div>
  );
}
