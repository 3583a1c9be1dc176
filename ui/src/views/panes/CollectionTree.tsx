// The collection tree of the target pane: the root row, the sub-collection switch and one row per
// collection; the create and rename forms, the row menu, collections dragged onto each other and assets
// dropped on a row. The tree's state and every action live in the window model; the view keeps only the
// drag under way and the open menu.
import { useCallback, useMemo, useRef, useState } from 'react';
import {
  collectionRows,
  childIds,
  dragBadge,
  dropOnRow,
  parseAssetDrag,
  siblingIds,
  topLevelDrop,
  assetDragType,
  type CollectionDrop,
} from '../../model/collectionTree';
import { formatCount } from '../../model/format';
import type { MainWindow } from '../../state/mainWindow';
import { useStore } from '../main/useStore';
import {
  CollectionForm,
  CollectionMenu,
  CollectionRoot,
  CollectionRowView,
  acceptsAssetDrag,
  createDropMarks,
  type RowHandlers,
} from './collectionParts';
import { menuCorner } from './treeParts';

// Pointer travel before a press on a row becomes a drag.
export const collectionDragThreshold = 6;

interface Press {
  pressed: number;
  ids: number[];
  pointerId: number;
  x: number;
  y: number;
  dragging: boolean;
}

const sameDrop = (a: CollectionDrop | null, b: CollectionDrop | null) =>
  a === b ||
  (!!a && !!b && a.parentId === b.parentId && a.targetId === b.targetId && a.placement === b.placement);

// The drop target under a point: a row (or its refusal), else the tree area as the top level.
function dropAt(w: MainWindow, ids: readonly number[], x: number, y: number): CollectionDrop | null {
  const el = document.elementFromPoint(x, y);
  const row = el?.closest<HTMLElement>('.collection-tree [data-collection-id]');
  if (row) {
    const node = w.side.nodeById(Number(row.dataset.collectionId));
    if (!node) return null;
    const r = row.getBoundingClientRect();
    return dropOnRow(w.side.state.get().nodes, ids, node, r.top, r.height, y);
  }
  return el?.closest('.collection-area') ? topLevelDrop : null;
}

export function CollectionTree({ w }: { w: MainWindow }) {
  const side = useStore(w.side.state);
  const { assetDrag } = useStore(w.overlays.state);
  const { nodes, collapsed, hidden, selected, activeCollectionId, viewMode } = side;
  const rows = useMemo(() => collectionRows(nodes, collapsed, hidden), [nodes, collapsed, hidden]);
  const [drag, setDrag] = useState<{ ids: number[]; badge: string } | null>(null);
  const marks = useMemo(createDropMarks, []);
  const [menu, setMenu] = useState<{ id: number; x: number; y: number } | null>(null);
  const press = useRef<Press | null>(null);
  const badge = useRef<HTMLDivElement>(null);
  const badgeWidth = useRef(0);

  // The badge goes 12 px right of and below the pointer, or to its left where the window ends.
  const moveBadge = (x: number, y: number) => {
    const el = badge.current;
    if (!el) return;
    // Measured once its text is drawn: a layout for every move would cost more than the move.
    if (badgeWidth.current === 0) badgeWidth.current = el.offsetWidth;
    const width = badgeWidth.current;
    const left = x + 12 + width > window.innerWidth ? x - 12 - width : x + 12;
    el.style.transform = `translate(${Math.max(0, left)}px, ${y + 12}px)`;
  };
  // Follows the pointer on the window from the press on, so the drag goes on over the whole pane.
  const follow = useCallback(
    (pointerId: number) => {
      const endPress = () => {
        press.current = null;
        setDrag(null);
        marks.set(null);
      };
      const move = (e: PointerEvent) => {
        const p = press.current;
        if (!p || e.pointerId !== pointerId) return;
        if (!p.dragging) {
          if (Math.hypot(e.clientX - p.x, e.clientY - p.y) < collectionDragThreshold) return;
          p.dragging = true;
          badgeWidth.current = 0;
          window.getSelection()?.removeAllRanges();
          const names = p.ids.map((id) => w.side.nodeById(id)?.name ?? '');
          setDrag({ ids: p.ids, badge: `Sammlung: ${dragBadge(names)}` });
        }
        moveBadge(e.clientX, e.clientY);
        const next = dropAt(w, p.ids, e.clientX, e.clientY);
        if (!sameDrop(next, marks.get())) marks.set(next);
      };
      const stop = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', cancel);
      };
      const up = (e: PointerEvent) => {
        const p = press.current;
        if (!p || e.pointerId !== pointerId) return;
        stop();
        const target = p.dragging ? dropAt(w, p.ids, e.clientX, e.clientY) : null;
        endPress();
        if (!p.dragging) w.side.choose(p.pressed);
        else if (target) void w.collections.move(p.ids, target.parentId, target.targetId, target.placement);
      };
      const cancel = (e: PointerEvent) => {
        if (e.pointerId !== pointerId) return;
        stop();
        endPress();
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', cancel);
    },
    [w, marks],
  );

  const handlers = useMemo<RowHandlers>(
    () => ({
      onPress(e, id) {
        if (e.button !== 0) return;
        if ((e.target as HTMLElement).closest('button, input, textarea, select, .tree-marker')) return;
        const ids = w.side.press(id, e.shiftKey);
        if (!ids) return;
        press.current = {
          pressed: id,
          ids,
          pointerId: e.pointerId,
          x: e.clientX,
          y: e.clientY,
          dragging: false,
        };
        follow(e.pointerId);
      },
      onChoose: (id) => w.side.choose(id),
      onToggle: (id) => w.side.toggleCollapsed(id),
      onRename(id) {
        w.side.activate(id);
        w.side.set.renameForm({ id });
      },
      onMenu: (id, x, y) => setMenu({ id, ...menuCorner(x, y, 320) }),
      onAssetsDropped(id, e) {
        const ids = parseAssetDrag(
          e.dataTransfer.getData(assetDragType),
          e.dataTransfer.getData('text/plain'),
        );
        if (ids) void w.collections.addAssets(id, ids);
      },
    }),
    [w, follow],
  );

  const menuNode = menu ? w.side.nodeById(menu.id) : undefined;
  const dimmed = viewMode === 'source';
  const renaming = side.renameForm ? w.side.nodeById(side.renameForm.id) : undefined;
  return (
    <div className="collection-view">
      <div className="collection-head">
        <h3 className="tree-heading">
          <span className="tree-heading-text">Sammlungen</span>
          <span className="tree-heading-count">{formatCount(nodes.length)}</span>
        </h3>
        {activeCollectionId !== null && (
          <>
            <button
              type="button"
              className="icon-button"
              title="Aktive Sammlung umbenennen"
              aria-label="Aktive Sammlung umbenennen"
              onClick={() => handlers.onRename(activeCollectionId)}
            >
              ✎
            </button>
            <button
              type="button"
              className="icon-button"
              title="Aktive Sammlung löschen"
              aria-label="Aktive Sammlung löschen"
              onClick={() => void w.collections.remove(activeCollectionId)}
            >
              −
            </button>
          </>
        )}
        <button
          type="button"
          className="icon-button collection-add"
          title="Neue Sammlung; mit Shift als Untersammlung"
          aria-label="Neue Sammlung"
          onClick={(e) => w.side.set.createForm({ parentId: e.shiftKey ? activeCollectionId : null })}
        >
          <span>＋</span>
        </button>
      </div>
      {side.createForm && (
        <CollectionForm
          key={`create:${side.createForm.parentId}`}
          kind="create"
          initial=""
          sub={side.createForm.parentId !== null}
          onSubmit={(name) => w.collections.create(side.createForm?.parentId ?? null, name)}
          onClose={() => w.side.set.createForm(null)}
        />
      )}
      {renaming && (
        <CollectionForm
          key={`rename:${renaming.id}`}
          kind="rename"
          initial={renaming.name}
          onSubmit={(name) => w.collections.rename(renaming.id, name)}
          onClose={() => w.side.set.renameForm(null)}
        />
      )}
      <div
        className={`tree collection-area${drag ? ' dragging' : ''}`}
        role="tree"
        aria-label="Sammlungen"
        onDragOver={(e) => acceptsAssetDrag(e) && e.preventDefault()}
      >
        <CollectionRoot
          active={activeCollectionId === null}
          dimmed={dimmed}
          count={side.assetCount}
          marks={marks}
          onChoose={() => {
            w.side.select(new Set());
            w.side.activate(null);
          }}
        />
        <div
          role="switch"
          tabIndex={0}
          aria-checked={side.includeSubcollections}
          className="tree-row option-row"
          onClick={w.side.toggleSubcollections}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' && e.key !== ' ') return;
            e.preventDefault();
            w.side.toggleSubcollections();
          }}
        >
          <span className="tree-marker" aria-hidden="true" />
          <span className="tree-label">Mit Untersammlungen</span>
          <span className="tree-count">{side.includeSubcollections ? 'an' : 'aus'}</span>
        </div>
        <div role="group" className="collection-tree">
          {rows.map((row) => {
            const id = row.node.id;
            return (
              <CollectionRowView
                key={id}
                row={row}
                active={id === activeCollectionId}
                dimmed={dimmed}
                selected={selected.has(id) && selected.size > 1}
                marks={marks}
                imageDrop={assetDrag?.collection === id}
                dragged={drag?.ids[0] === id}
                handlers={handlers}
              />
            );
          })}
        </div>
        {nodes.length === 0 && (
          <p className="pane-hint">Noch keine Sammlungen. Mit „+“ oben rechts anlegen.</p>
        )}
      </div>
      <div ref={badge} className="collection-drag-badge" hidden={!drag} aria-hidden="true">
        {drag?.badge}
      </div>
      <p className="pane-footer">Medien hier ablegen, um sie virtuell zuzuordnen.</p>
      {menu && menuNode && (
        <CollectionMenu
          x={menu.x}
          y={menu.y}
          name={menuNode.name}
          active={menuNode.id === activeCollectionId}
          onClose={() => setMenu(null)}
          actions={{
            rename: () => handlers.onRename(menuNode.id),
            shuffle: () => void w.collections.shuffle(menuNode.id),
            silence: () => void w.collections.analyse(menuNode.id, 'silence'),
            loudness: () => void w.collections.analyse(menuNode.id, 'loudness'),
            publish: () => void w.collections.publish(menuNode.id),
            exportSlideshow: () => void w.collections.exportSlideshow(menuNode.id),
            exportCollection: () => void w.collections.exportCollection(menuNode.id),
            hideOthers: () => w.side.set.hidden((h) => new Set([...h, ...siblingIds(nodes, menuNode)])),
            showAll: () => w.side.set.hidden(new Set()),
            collapseChildren: () => w.side.collapse(childIds(nodes, menuNode.id)),
            collapseAll: () => w.side.collapse(nodes.map((n) => n.id)),
            remove: () => void w.collections.remove(menuNode.id),
            createChild: () => w.side.set.createForm({ parentId: menuNode.id }),
          }}
        />
      )}
    </div>
  );
}
