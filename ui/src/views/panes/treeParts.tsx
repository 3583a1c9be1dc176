// The parts every tree of the source pane is made of: rows, markers, the inline rename, keyboard moves.
import { useEffect, useRef, type HTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';
import { formatCount } from '../../model/format';
import { type TreeRow } from '../../model/trees';

export const menuCorner = (x: number, y: number, fromBottom: number) => ({
  x: Math.max(8, Math.min(x, window.innerWidth - 238)),
  y: Math.max(8, Math.min(y, window.innerHeight - fromBottom)),
});

// Up and down move through the tree rows of the pane and activate the row reached.
export function moveInTree(e: KeyboardEvent<HTMLElement>, pane: HTMLElement | null) {
  if (
    !pane ||
    (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') ||
    e.shiftKey ||
    e.altKey ||
    e.ctrlKey ||
    e.metaKey
  )
    return false;
  const target = e.target as HTMLElement;
  if (!target.classList.contains('tree-row') || target.classList.contains('option-row')) return false;
  const rows = [
    ...pane.querySelectorAll<HTMLElement>('.tree-row:not(.option-row):not([aria-disabled="true"])'),
  ].filter((r) => r.offsetParent !== null);
  const at = rows.indexOf(target);
  if (at < 0) return false;
  e.preventDefault();
  const next = rows[Math.max(0, Math.min(rows.length - 1, at + (e.key === 'ArrowDown' ? 1 : -1)))];
  next.focus({ preventScroll: true });
  next.click();
  requestAnimationFrame(() => {
    // The row may have been drawn anew by the activation: find it again by its key.
    const key = next.dataset.key;
    const again =
      (key !== undefined && pane.querySelector<HTMLElement>(`.tree-row[data-key="${CSS.escape(key)}"]`)) ||
      next;
    again.focus({ preventScroll: true });
    again.scrollIntoView({ block: 'nearest' });
  });
  return true;
}

export function Marker({ row, onToggle }: { row: TreeRow<unknown>; onToggle: () => void }) {
  return (
    <span
      className="tree-marker"
      aria-hidden="true"
      onClick={(e) => {
        e.stopPropagation();
        if (row.hasChildren) onToggle();
      }}
    >
      {row.hasChildren ? (row.expanded ? '▾' : '▸') : ''}
    </span>
  );
}

export function TreeItem(props: {
  itemKey: string;
  label: ReactNode;
  count: number;
  active: boolean;
  indent?: number;
  title?: string;
  marker?: ReactNode;
  badge?: ReactNode;
  level?: number;
  expanded?: boolean;
  className?: string;
  onActivate: () => void;
  onEnter?: () => void;
  onContextMenu?: (x: number, y: number) => void;
  rowProps?: HTMLAttributes<HTMLDivElement>;
}) {
  return (
    <div
      role="treeitem"
      tabIndex={0}
      data-key={props.itemKey}
      aria-selected={props.active}
      aria-level={props.level}
      aria-expanded={props.expanded}
      className={`tree-row${props.active ? ' active' : ''}${props.className ? ` ${props.className}` : ''}`}
      style={props.indent !== undefined ? { paddingLeft: props.indent } : undefined}
      title={props.title}
      {...props.rowProps}
      onClick={(e) => {
        e.currentTarget.focus({ preventScroll: true });
        props.onActivate();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) {
          e.preventDefault();
          (props.onEnter ?? props.onActivate)();
        }
      }}
      onContextMenu={(e) => {
        if (!props.onContextMenu) return;
        e.preventDefault();
        e.currentTarget.focus({ preventScroll: true });
        props.onContextMenu(e.clientX, e.clientY);
      }}
    >
      {props.marker ?? <span className="tree-marker" aria-hidden="true" />}
      <span className="tree-label">{props.label}</span>
      {props.badge}
      <span className="tree-count">{formatCount(props.count)}</span>
    </div>
  );
}

// The name field of an inline rename: Enter or leaving commits, Escape cancels, once.
export function RenameField({ name, onDone }: { name: string; onDone: (typed: string | null) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (typed: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(typed);
  };
  return (
    <input
      ref={input}
      className="tree-rename"
      aria-label="Neuer Ordnername"
      defaultValue={name}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onPointerDown={(e) => e.stopPropagation()}
      onBlur={(e) => finish(e.currentTarget.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(e.currentTarget.value);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          finish(null);
        }
      }}
    />
  );
}
