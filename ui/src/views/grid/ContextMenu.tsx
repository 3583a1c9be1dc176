// The container of every context menu: kept 8 px inside the window, closed by a press outside, Escape,
// window blur or scrolling; submenus open beside their row.
import { appDisplayName } from '../../model/openWith';
import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ReactNode,
} from 'react';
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
  const left =
    forceLeft || row.right + panel.width + edge > windowSize.width
      ? row.left - panel.width - 2
      : row.right + 2;
  return {
    left: Math.max(edge, Math.min(left, windowSize.width - panel.width - edge)),
    top: Math.max(edge, Math.min(row.top - 5, windowSize.height - panel.height - edge)),
  };
}

// Whether the menu's submenus open to the left whatever room there is on the right.
const SubmenusLeft = createContext(false);

export function ContextMenu({
  x,
  y,
  onClose,
  children,
  label,
  openLeft = false,
  openAbove = false,
}: {
  x: number;
  y: number;
  onClose: () => void;
  children: ReactNode;
  label: string;
  openLeft?: boolean;
  // Grows upwards from the point (a click in the lower half of the window).
  openAbove?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => {
      const r = el.getBoundingClientRect();
      setPos({
        left: placeInside(x, r.width, window.innerWidth),
        top: placeInside(openAbove ? y - r.height : y, r.height, window.innerHeight),
      });
    };
    place();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(place) : null;
    observer?.observe(el);
    window.addEventListener('resize', place);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', place);
    };
  }, [x, y, openAbove]);
  useEffect(() => {
    const down = (e: PointerEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    // Escape closes the menu and nothing else: the window's own Escape (clearing the selection) waits
    // for the next press.
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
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
    window.addEventListener('keydown', key, true);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('pointerdown', down, true);
      window.removeEventListener('blur', onClose);
      window.removeEventListener('scroll', scroll, true);
      window.removeEventListener('keydown', key, true);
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
      <SubmenusLeft.Provider value={openLeft}>{children}</SubmenusLeft.Provider>
    </div>,
    document.body,
  );
}

export function MenuItem({
  label,
  hint,
  danger,
  dimmed,
  checked,
  disabled,
  dot,
  onSelect,
}: {
  label: string;
  hint?: string;
  // The colour mark of an analysis beside the label, as on the cards' badges.
  dot?: 'silence' | 'loudness' | 'video';
  danger?: boolean;
  dimmed?: boolean;
  checked?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      role={checked === undefined ? 'menuitem' : 'menuitemcheckbox'}
      aria-checked={checked}
      className={`menu-item${danger ? ' danger' : ''}`}
      disabled={disabled}
      onClick={onSelect}
    >
      <span>
        {dot && <i className={`menu-dot ${dot}`} aria-hidden="true" />}
        {label}
      </span>
      {hint && <kbd className={dimmed ? 'dimmed' : undefined}>{hint}</kbd>}
    </button>
  );
}

export function MenuSeparator() {
  return <div className="menu-separator" role="separator" />;
}

const submenuCloseMs = 180;

// A row that opens its panel beside it on pointer enter (or a click) and closes it 180 ms after the
// pointer left both. The panel stays inside the menu's element, so a press in it is no press outside.
export function SubMenu({ label, children }: { label: string; children: ReactNode }) {
  const forceLeft = useContext(SubmenusLeft);
  const row = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const show = () => {
    clearTimeout(closeTimer.current);
    setOpen(true);
  };
  const hide = () => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setOpen(false), submenuCloseMs);
  };
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  useLayoutEffect(() => {
    if (!open) {
      setPos(null);
      return;
    }
    let frame: number | null = null;
    const place = () => {
      const r = row.current?.getBoundingClientRect();
      const p = panel.current?.getBoundingClientRect();
      if (!r || !p) return;
      setPos(
        submenuPlacement(
          r,
          { width: p.width, height: p.height },
          { width: window.innerWidth, height: window.innerHeight },
          forceLeft,
        ),
      );
    };
    const later = () => {
      if (frame === null) frame = requestAnimationFrame(() => ((frame = null), place()));
    };
    place();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(later) : null;
    if (panel.current) observer?.observe(panel.current);
    window.addEventListener('resize', later);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', later);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [open, forceLeft]);
  return (
    <div className="submenu" onPointerEnter={show} onPointerLeave={hide}>
      <button
        ref={row}
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open}
        className={`menu-item submenu-row${open ? ' open' : ''}`}
        onClick={show}
      >
        <span>{label}</span>
        <span className="submenu-arrow" aria-hidden="true">
          ›
        </span>
      </button>
      {open && (
        <div
          ref={panel}
          className="grid-context-menu context-submenu"
          role="menu"
          aria-label={label}
          style={{ left: pos?.left ?? 0, top: pos?.top ?? 0, visibility: pos ? 'visible' : 'hidden' }}
        >
          {children}
        </div>
      )}
    </div>
  );
}

// The installed apps of "Öffnen mit", or the note that none are set up.
export function AppEntries({
  apps,
  onOpen,
}: {
  apps: readonly string[];
  onOpen: (app: string) => () => void;
}) {
  if (apps.length === 0)
    return <MenuItem label="Keine Apps in Voreinstellungen" disabled onSelect={() => undefined} />;
  return (
    <>
      {apps.map((app) => (
        <MenuItem key={app} label={appDisplayName(app)} onSelect={onOpen(app)} />
      ))}
    </>
  );
}
