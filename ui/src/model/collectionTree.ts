// The collection tree as the target pane draws it: the order of rows, the range of a Shift press, the
// place a dragged collection would go, and the asset ids other programs hand over by drag and drop.
import type { CollectionEntry } from '../platform/commands';

export type Placement = 'before' | 'after' | 'inside';

export interface CollectionDrop {
  parentId: number | null;
  targetId: number | null;
  placement: Placement;
}

export interface CollectionRow {
  node: CollectionEntry;
  depth: number;
  hasChildren: boolean;
  expanded: boolean;
}

const byPosition = (a: CollectionEntry, b: CollectionEntry) =>
  a.position - b.position || a.name.localeCompare(b.name);

// The children of every parent (null: the top level), each list in tree order.
export function childrenByParent(nodes: readonly CollectionEntry[]): Map<number | null, CollectionEntry[]> {
  const known = new Set(nodes.map((n) => n.id));
  const out = new Map<number | null, CollectionEntry[]>();
  for (const n of nodes) {
    // A node whose parent is not in the list would never be drawn: it stands at the top instead.
    const parent = n.parent_id !== null && known.has(n.parent_id) ? n.parent_id : null;
    const list = out.get(parent);
    if (list) list.push(n);
    else out.set(parent, [n]);
  }
  for (const list of out.values()) list.sort(byPosition);
  return out;
}

// The rows drawn: hidden nodes and everything below them left out, collapsed nodes without children.
export function collectionRows(
  nodes: readonly CollectionEntry[],
  collapsed: ReadonlySet<number>,
  hidden: ReadonlySet<number>,
): CollectionRow[] {
  const children = childrenByParent(nodes);
  const rows: CollectionRow[] = [];
  const walk = (parent: number | null, depth: number) => {
    for (const node of children.get(parent) ?? []) {
      if (hidden.has(node.id)) continue;
      const kids = (children.get(node.id) ?? []).some((c) => !hidden.has(c.id));
      const expanded = kids && !collapsed.has(node.id);
      rows.push({ node, depth, hasChildren: kids, expanded });
      if (expanded) walk(node.id, depth + 1);
    }
  };
  walk(null, 0);
  return rows;
}

// The order a Shift press counts in: every node (hidden ones too), below a node only while it is open.
export function displayOrder(nodes: readonly CollectionEntry[], collapsed: ReadonlySet<number>): number[] {
  const children = childrenByParent(nodes);
  const order: number[] = [];
  const walk = (parent: number | null) => {
    for (const node of children.get(parent) ?? []) {
      order.push(node.id);
      if (!collapsed.has(node.id)) walk(node.id);
    }
  };
  walk(null);
  return order;
}

// The ids from the anchor to the pressed one, both included; the pressed one alone when the anchor is
// not in the order (it was deleted or lies below a collapsed node).
export function rangeIds(order: readonly number[], anchor: number, pressed: number): number[] {
  const a = order.indexOf(anchor);
  const b = order.indexOf(pressed);
  if (b < 0) return [];
  if (a < 0) return [pressed];
  return order.slice(Math.min(a, b), Math.max(a, b) + 1);
}

const parentsOf = (nodes: readonly CollectionEntry[]) => new Map(nodes.map((n) => [n.id, n.parent_id]));

// Whether `id` is one of `ids` or lies below one of them.
export function isWithin(nodes: readonly CollectionEntry[], id: number, ids: readonly number[]): boolean {
  const parents = parentsOf(nodes);
  const set = new Set(ids);
  const seen = new Set<number>();
  for (let at: number | null | undefined = id; at !== null && at !== undefined; at = parents.get(at)) {
    if (set.has(at)) return true;
    // A cycle in damaged data must not hang the page.
    if (seen.has(at)) return false;
    seen.add(at);
  }
  return false;
}

// Of several dragged collections only those whose ancestors are not dragged too: a child moves with
// its parent anyway.
export function topmostIds(nodes: readonly CollectionEntry[], ids: readonly number[]): number[] {
  const parents = parentsOf(nodes);
  return [...new Set(ids)].filter((id) => {
    const parent = parents.get(id);
    return parent === null || parent === undefined || !isWithin(nodes, parent, ids);
  });
}

// Where a collection drag over a row goes: its upper 28 % before it, beyond 72 % after it, in between
// inside it. Refused (null) over a dragged node or a node below one.
export function dropOnRow(
  nodes: readonly CollectionEntry[],
  dragged: readonly number[],
  target: CollectionEntry,
  rowTop: number,
  rowHeight: number,
  pointerY: number,
): CollectionDrop | null {
  if (isWithin(nodes, target.id, dragged)) return null;
  const at = rowHeight > 0 ? (pointerY - rowTop) / rowHeight : 0.5;
  if (at < 0.28) return { parentId: target.parent_id, targetId: target.id, placement: 'before' };
  if (at > 0.72) return { parentId: target.parent_id, targetId: target.id, placement: 'after' };
  return { parentId: target.id, targetId: target.id, placement: 'inside' };
}

// Anywhere else over the tree: the top level.
export const topLevelDrop: CollectionDrop = { parentId: null, targetId: null, placement: 'inside' };

export const dragBadge = (names: readonly string[]) =>
  names.length === 1 ? names[0] : `${names.length.toLocaleString('de-DE')} Sammlungen`;

export const assetDragType = 'application/x-lumora-assets';
const textPrefix = 'lumora-assets:';
export const maxDraggedAssets = 100_000;

// The asset ids of a drop: a JSON array of at most 100,000 whole numbers, under our own type or as
// text behind "lumora-assets:". Text from any other program reaches the page too, so anything else is
// not an asset drag (null).
export function parseAssetDrag(
  typed: string | null | undefined,
  text: string | null | undefined,
): number[] | null {
  const json = typed ? typed : text?.startsWith(textPrefix) ? text.slice(textPrefix.length) : null;
  if (!json) return null;
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length === 0 || value.length > maxDraggedAssets) return null;
  if (!value.every((v) => typeof v === 'number' && Number.isSafeInteger(v))) return null;
  return [...new Set(value as number[])];
}

export const assetDragText = (ids: readonly number[]) => `${textPrefix}${JSON.stringify(ids)}`;

// The ids of several orders, each once, in the order they were first met.
export function unionInOrder(orders: readonly (readonly number[])[]): number[] {
  const seen = new Set<number>();
  const out: number[] = [];
  for (const order of orders)
    for (const id of order)
      if (!seen.has(id)) {
        seen.add(id);
        out.push(id);
      }
  return out;
}

// Fisher-Yates over a copy, with a uniform source in [0, 1).
export function shuffled<T>(items: readonly T[], random: () => number = Math.random): T[] {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// The siblings of a node (same parent), itself excluded.
export const siblingIds = (nodes: readonly CollectionEntry[], node: CollectionEntry) =>
  nodes.filter((n) => n.parent_id === node.parent_id && n.id !== node.id).map((n) => n.id);

export const childIds = (nodes: readonly CollectionEntry[], id: number) =>
  nodes.filter((n) => n.parent_id === id).map((n) => n.id);

// The remembered collapsed ids that still name a collection.
export function existingIds(ids: ReadonlySet<number>, nodes: readonly CollectionEntry[]): Set<number> {
  const known = new Set(nodes.map((n) => n.id));
  return new Set([...ids].filter((id) => known.has(id)));
}

// A stored list of ids: a JSON array of numbers; unreadable text or entries that are not finite
// numbers are left out.
export function readIdList(text: string | null): Set<number> {
  if (!text) return new Set();
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return new Set();
    return new Set(value.filter((v): v is number => typeof v === 'number' && Number.isFinite(v)));
  } catch {
    return new Set();
  }
}
