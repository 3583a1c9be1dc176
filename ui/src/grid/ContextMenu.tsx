// The container of every context menu: kept 8 px inside the window, closed by a press outside, Escape,
// window blur or scrolling; submenus open beside their row.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

const edge = 8;

export function placeInside(wanted: number, size: number, windowSize: number): number {
  return Math.max(edge, Math.min(wanted, windowSize - size - edge));
}

// Where a submenu panel goes beside its row.
export function submenuPlacement(
  row: { left: number; right: number; top: number },
  panel: { width: number; height: number },
  windowSize: { width: number; height: number },
  forceLeft = false,
): { left: number; top: number } {
  const left = forceLeft || row.right + panel.width + edge > windowSize.width ? row.left - panel.width - 2 : row.right + 2;
  return {
    left: Math.max(edge, Math.min(left, windowSize.width - panel.width - edge)),
    top: Math.max(edge, Math.min(row.top - 5, windowSize.height - panel.height - edge)),
  };
}

export function ContextMenu({ x, y, onClose, children, label, openLeft = false }: { x: number; y: number; onClose: () => void; children: ReactNode; label: string; openLeft?: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => {
      const r = el.getBoundingClientRect();
      setPos({ left: placeInside(x, r.width, window.innerWidth), top: placeInside(y, r.height, window.innerHeight) });
    };
    place();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(place) : null;
    observer?.observe(el);
    window.addEventListener('resize', place);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', place);
    };
  }, [x, y]);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    const scroll = (e: Event) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    // Armed after the opening gesture has finished.
    const timer = setTimeout(() => {
      window.addEventListener('pointerdown', down, true);
      window.addEventListener('blur', onClose);
      window.addEventListener('scroll', scroll, true);
    }, 0);
    window.addEventListener('keydown', key);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('blur', onClose);
      window.removeEventListener('scroll', scroll, true);
      window.removeEventListener('keydown', key);
    };
  }, [onClose]);
  return createPortal(
    <div
      ref={ref}
      className={`grid-context-menu${openLeft ? ' opens-left' : ''}`}
      role="menu"
      aria-label={label}
      style={{ left: pos?.left ?? x, top: pos?.top ?? y, visibility: pos ? 'visible' : 'hidden' }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {children}
    </div>,
    document.body,
  );
}

export function MenuItem({ label, hint, danger, dimmed, checked, onSelect }: { label: string; hint?: string; danger?: boolean; dimmed?: boolean; checked?: boolean; onSelect: () => void }) {
  return (
    <button type="button" role={checked === undefined ? 'menuitem' : 'menuitemcheckbox'} aria-checked={checked} className={`menu-item${danger ? ' danger' : ''}`} onClick={onSelect}>
      <span>{label}</span>
      {hint && <kbd className={dimmed ? 'dimmed' : undefined}>{hint}</kbd>}
    </button>
  );
}

export function MenuSeparator() {
  return <div className="menu-separator" role="separator" />;
}
