// Cards dragged inside the window: what lies under the pointer, and what letting go there does. Onto a
// collection row they join that collection; onto a folder row their files move into that folder; onto
// another card of a list with an order of its own they go before or after it.
import type { FolderEntry } from '../../platform/commands';
import type { MainWindow } from '../../state/mainWindow';
import { useStore } from './useStore';

export type DragTarget =
  | { kind: 'collection'; id: number }
  | { kind: 'folder'; path: string }
  | { kind: 'asset'; id: number; after: boolean }
  | null;

export interface DragPlaces {
  // Folders that take files (none while files cannot be moved), collections (none for device items),
  // and whether the shown list keeps an order of its own (a concrete folder or collection).
  folders: readonly FolderEntry[] | null;
  collections: boolean;
  reorderable: boolean;
}

export type ElementAt = (x: number, y: number) => Element | null;

const pageElementAt: ElementAt = (x, y) => document.elementFromPoint(x, y);

export function dragTargetAt(
  x: number,
  y: number,
  dragged: readonly number[],
  places: DragPlaces,
  elementAt: ElementAt = pageElementAt,
): DragTarget {
  const el = elementAt(x, y);
  if (!el) return null;
  const row = places.collections ? el.closest<HTMLElement>('.collection-tree [data-collection-id]') : null;
  const id = Number(row?.dataset.collectionId);
  if (row && Number.isSafeInteger(id)) return { kind: 'collection', id };
  const folderRow = el.closest<HTMLElement>('.folder-tree .tree-row[data-key]');
  if (folderRow) {
    const folder = places.folders?.find((f) => f.path === folderRow.dataset.key);
    return folder && !folder.is_trash ? { kind: 'folder', path: folder.path } : null;
  }
  if (!places.reorderable) return null;
  const card = el.closest<HTMLElement>('.asset-grid [data-asset-id]');
  const assetId = Number(card?.dataset.assetId);
  if (!card || !Number.isFinite(assetId) || dragged.includes(assetId)) return null;
  const r = card.getBoundingClientRect();
  return { kind: 'asset', id: assetId, after: x > r.left + r.width / 2 };
}

// What the grid reports of a drag, turned into the badge, the marks and the action at the end.
export function useCardDrag(w: MainWindow, movable: boolean, reorderable: boolean, collectable: boolean) {
  const { folders } = useStore(w.catalog.state);
  if (!movable && !reorderable && !collectable) return {};
  const places: DragPlaces = { folders: movable ? folders : null, collections: collectable, reorderable };
  const at = (ids: readonly number[], x: number, y: number) => dragTargetAt(x, y, ids, places);
  return {
    onImageDrag: (ids: number[], x: number, y: number) => {
      const t = at(ids, x, y);
      w.overlays.set.assetDrag({
        count: ids.length,
        x,
        y,
        target: t?.kind === 'folder' ? t.path : null,
        collection: t?.kind === 'collection' ? t.id : null,
        reorder: t?.kind === 'asset' ? { id: t.id, after: t.after } : null,
      });
    },
    onImageDrop: (ids: number[], x: number, y: number) => {
      w.overlays.set.assetDrag(null);
      const t = at(ids, x, y);
      if (t?.kind === 'collection') void w.collections.addAssets(t.id, ids);
      else if (t?.kind === 'folder')
        void w.fileMoves.move(
          ids.map((assetId) => ({ assetId })),
          t.path,
        );
      else if (t?.kind === 'asset') void w.actions.reorder(ids, t.id, t.after);
    },
    onImageDragCancel: () => w.overlays.set.assetDrag(null),
  };
}
