// The pieces of the collection tree: one row, the create and rename form, the row menu.
import { memo, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import type { CollectionDrop, CollectionRow, Placement } from '../../model/collectionTree';
import { formatCount } from '../../model/format';
import { shortcutLabel } from '../../platform/texts';
import { ContextMenu, MenuItem, MenuSeparator } from '../grid/ContextMenu';

export interface RowHandlers {
  onPress: (e: React.PointerEvent<HTMLDivElement>, id: number) => void;
  onChoose: (id: number) => void;
  onToggle: (id: number) => void;
  onRename: (id: number) => void;
  onMenu: (id: number, x: number, y: number) => void;
  onAssetsDropped: (id: number, e: React.DragEvent<HTMLDivElement>) => void;
}

// The drop target of a collection drag, outside React's state: a pointer move redraws only the rows
// whose mark changes, not the tree.
export interface DropMarks {
  get(): CollectionDrop | null;
  set(drop: CollectionDrop | null): void;
  subscribe(listener: () => void): () => void;
}

export function createDropMarks(): DropMarks {
  let drop: CollectionDrop | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => drop,
    set(next) {
      drop = next;
      listeners.forEach((l) => l());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// The mark of one row (null: the root row, which stands for the top level).
export function useDropPlacement(marks: DropMarks, id: number | null): Placement | null {
  return useSyncExternalStore(marks.subscribe, () => {
    const d = marks.get();
    if (!d) return null;
    if (id === null) return d.targetId === null ? 'inside' : null;
    return d.targetId === id ? d.placement : null;
  });
}

export const acceptsAssetDrag = (e: React.DragEvent) =>
  [...e.dataTransfer.types].some((t) => t === 'application/x-lumora-assets' || t === 'text/plain');

// One row; drawn again only when something of its own changed, so a drag over 2,000 rows redraws two.
export const CollectionRowView = memo(function CollectionRowView({
  row,
  active,
  dimmed,
  selected,
  marks,
  imageDrop,
  dragged,
  handlers,
}: {
  row: CollectionRow;
  active: boolean;
  dimmed: boolean;
  selected: boolean;
  marks: DropMarks;
  imageDrop: boolean;
  dragged: boolean;
  handlers: RowHandlers;
}) {
  const { node } = row;
  const drop = useDropPlacement(marks, node.id);
  const classes = [
    'tree-row',
    'collection-row',
    active && 'active',
    active && dimmed && 'dimmed',
    selected && 'multi-selected',
    drop && `drop-${drop}`,
    imageDrop && 'drop-target',
    dragged && 'dragged',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      role="treeitem"
      tabIndex={0}
      data-collection-id={node.id}
      data-key={`collection:${node.id}`}
      aria-selected={active || selected}
      aria-level={row.depth + 1}
      aria-expanded={row.hasChildren ? row.expanded : undefined}
      className={classes}
      style={{ paddingLeft: 8 + 16 * row.depth }}
      title={node.name}
      onPointerDown={(e) => handlers.onPress(e, node.id)}
      onClick={(e) => {
        // A pointer's click was handled by its press and release; the keyboard's has no detail.
        if (e.detail === 0) handlers.onChoose(node.id);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) {
          e.preventDefault();
          handlers.onChoose(node.id);
        }
      }}
      onDoubleClick={() => handlers.onRename(node.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        e.currentTarget.focus({ preventScroll: true });
        handlers.onMenu(node.id, e.clientX, e.clientY);
      }}
      onDragOver={(e) => {
        if (!acceptsAssetDrag(e)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'copy';
      }}
      onDrop={(e) => {
        e.preventDefault();
        handlers.onAssetsDropped(node.id, e);
      }}
    >
      <span
        className="tree-marker"
        aria-hidden="true"
        onPointerDown={(e) => e.stopPropagation()}
        onClick={(e) => {
          e.stopPropagation();
          if (row.hasChildren) handlers.onToggle(node.id);
        }}
      >
        {row.hasChildren ? (row.expanded ? '▾' : '▸') : ''}
      </span>
      <span className="tree-label">{node.name}</span>
      <span className="tree-count">{formatCount(node.asset_count)}</span>
    </div>
  );
});

// "Alle Sammlungen": all collections, and the top level for a collection drag.
export function CollectionRoot(props: {
  active: boolean;
  dimmed: boolean;
  count: number;
  marks: DropMarks;
  onChoose: () => void;
}) {
  const drop = useDropPlacement(props.marks, null);
  return (
    <div
      role="treeitem"
      tabIndex={0}
      aria-selected={props.active}
      className={`tree-row collection-root${props.active ? ' active' : ''}${
        props.active && props.dimmed ? ' dimmed' : ''
      }${drop ? ' drop-inside' : ''}`}
      onClick={props.onChoose}
      onKeyDown={(e) => {
        if (e.key !== 'Enter') return;
        e.preventDefault();
        props.onChoose();
      }}
    >
      <span className="tree-marker" aria-hidden="true" />
      <span className="tree-label">Alle Sammlungen</span>
      <span className="tree-count">{formatCount(props.count)}</span>
    </div>
  );
}

// The create and rename form: Enter or "✓" submits a name that is not blank, Escape or "×" closes.
// A failure keeps the form open with the focus back in its field.
export function CollectionForm({
  kind,
  initial,
  sub,
  onSubmit,
  onClose,
}: {
  kind: 'create' | 'rename';
  initial: string;
  sub?: boolean;
  onSubmit: (name: string) => Promise<void>;
  onClose: () => void;
}) {
  const [text, setText] = useState(initial);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const blank = text.trim() === '';
  const submit = async () => {
    if (blank || busy) return;
    setBusy(true);
    try {
      await onSubmit(text);
      onClose();
    } catch {
      setBusy(false);
      input.current?.focus();
    }
  };
  const placeholder =
    kind === 'rename' ? 'Neuer Sammlungsname' : sub ? 'Name der Untersammlung' : 'Name der Sammlung';
  return (
    <form
      className="collection-form"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <input
        ref={input}
        type="text"
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Escape') {
            e.preventDefault();
            onClose();
          }
        }}
      />
      <button
        type="submit"
        className="icon-button"
        title={kind === 'rename' ? 'Umbenennen' : 'Anlegen'}
        aria-label={kind === 'rename' ? 'Umbenennen' : 'Anlegen'}
        disabled={blank || busy}
      >
        ✓
      </button>
      <button
        type="button"
        className="icon-button"
        title="Abbrechen"
        aria-label="Abbrechen"
        onClick={onClose}
      >
        ×
      </button>
    </form>
  );
}

export interface RowMenuActions {
  rename(): void;
  shuffle(): void;
  silence(): void;
  loudness(): void;
  publish(): void;
  exportSlideshow(): void;
  exportCollection(): void;
  hideOthers(): void;
  showAll(): void;
  collapseChildren(): void;
  collapseAll(): void;
  remove(): void;
  createChild(): void;
}

export function CollectionMenu({
  x,
  y,
  name,
  active,
  actions,
  onClose,
}: {
  x: number;
  y: number;
  name: string;
  active: boolean;
  actions: RowMenuActions;
  onClose: () => void;
}) {
  const run = (action: () => void) => () => {
    onClose();
    action();
  };
  return (
    <ContextMenu x={x} y={y} label={`Sammlung ${name}`} onClose={onClose}>
      <MenuItem label="Umbenennen" onSelect={run(actions.rename)} />
      <MenuItem label="Sammlung zufällig sortieren …" onSelect={run(actions.shuffle)} />
      <MenuSeparator />
      <MenuItem label="Audioblenden analysieren" dot="silence" onSelect={run(actions.silence)} />
      <MenuItem label="Lautheit analysieren" dot="loudness" onSelect={run(actions.loudness)} />
      <MenuItem label="Als TrackLoom-Playlist senden" onSelect={run(actions.publish)} />
      <MenuSeparator />
      <MenuItem label="Diaschau exportieren …" onSelect={run(actions.exportSlideshow)} />
      <MenuItem
        label="Sammlung exportieren …"
        hint={active ? shortcutLabel('⇧⌘E') : undefined}
        onSelect={run(actions.exportCollection)}
      />
      <MenuSeparator />
      <MenuItem label="Andere Sammlungen ausblenden" onSelect={run(actions.hideOthers)} />
      <MenuItem label="Alle Sammlungen zeigen" onSelect={run(actions.showAll)} />
      <MenuItem label="Untersammlungen einklappen" onSelect={run(actions.collapseChildren)} />
      <MenuItem label="Alle einklappen" onSelect={run(actions.collapseAll)} />
      <MenuSeparator />
      <MenuItem label="Löschen …" danger onSelect={run(actions.remove)} />
      <MenuItem label="Neue Untersammlung" onSelect={run(actions.createChild)} />
    </ContextMenu>
  );
}
