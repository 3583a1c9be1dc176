// The trees of the source pane as flat lists of visible rows, and the set operations of their menus.
// The back-end sends each tree as a flat list with parent links; the pane draws only what these
// functions return, so collapsing and hiding never touch the back-end.
import type { FolderEntry, TimeBucket } from '../platform/commands';

export const trashFolderKey = '__catalog_trash__';

export interface TreeRow<T> {
  item: T;
  indent: number;
  hasChildren: boolean;
  expanded: boolean;
}

// One collator for every comparison: localeCompare with a locale builds a new one per call, which at
// 25,000 folders cost a third of a second per drawing of the tree. Same order.
export const germanOrder = new Intl.Collator('de');
const byName = (a: FolderEntry, b: FolderEntry) => germanOrder.compare(a.name, b.name);

// Visible folder rows, depth first: roots without a parent (the trash after the other roots), then
// each folder's children by name. A hidden folder takes its whole subtree with it.
export function folderTreeRows(
  folders: readonly FolderEntry[],
  collapsed: ReadonlySet<string>,
  hidden: ReadonlySet<string>,
): TreeRow<FolderEntry>[] {
  const children = new Map<string, FolderEntry[]>();
  const roots: FolderEntry[] = [];
  for (const f of folders) {
    if (hidden.has(f.path)) continue;
    if (f.parent_path === null) roots.push(f);
    else {
      const list = children.get(f.parent_path);
      if (list) list.push(f);
      else children.set(f.parent_path, [f]);
    }
  }
  roots.sort((a, b) => Number(a.is_trash) - Number(b.is_trash) || byName(a, b));
  for (const list of children.values()) list.sort(byName);
  const rows: TreeRow<FolderEntry>[] = [];
  const visit = (f: FolderEntry) => {
    const kids = children.get(f.path) ?? [];
    const expanded = !collapsed.has(f.path);
    rows.push({ item: f, indent: 8 + 16 * f.depth, hasChildren: kids.length > 0, expanded });
    if (expanded) kids.forEach(visit);
  };
  roots.forEach(visit);
  return rows;
}

// Every folder above `path` ("/a/b/c" gives "/a" and "/a/b"); none for the trash key.
export function ancestorPaths(path: string): string[] {
  if (path === trashFolderKey) return [];
  const out: string[] = [];
  for (let i = path.indexOf('/', 1); i > 0; i = path.indexOf('/', i + 1)) out.push(path.slice(0, i));
  return out;
}

export const isWithinFolder = (path: string, folder: string) =>
  path === folder || path.startsWith(folder.endsWith('/') ? folder : `${folder}/`);

// The tree opened just far enough to show `active`: everything else collapsed.
export function revealedCollapse(folders: readonly FolderEntry[], active: string | null): Set<string> {
  const keep = new Set(active ? ancestorPaths(active) : []);
  return new Set(folders.filter((f) => !keep.has(f.path)).map((f) => f.path));
}

export function withoutAncestors(collapsed: ReadonlySet<string>, active: string | null): Set<string> {
  const next = new Set(collapsed);
  if (active) for (const p of ancestorPaths(active)) next.delete(p);
  return next;
}

// "Andere Ordner ausblenden": the folder, its subtree and its ancestors stay and open up.
export function hideOtherFolders(
  folders: readonly FolderEntry[],
  path: string,
  collapsed: ReadonlySet<string>,
): { hidden: Set<string>; collapsed: Set<string> } {
  const ancestors = new Set(ancestorPaths(path));
  const hidden = new Set<string>();
  const open = new Set(collapsed);
  for (const f of folders) {
    if (ancestors.has(f.path) || isWithinFolder(f.path, path)) open.delete(f.path);
    else hidden.add(f.path);
  }
  return { hidden, collapsed: open };
}

export const childFolders = (folders: readonly FolderEntry[], path: string) =>
  folders.filter((f) => f.parent_path === path);

// The deepest catalogued folder that holds the file at `filePath`.
export function folderOfFile(folders: readonly FolderEntry[], filePath: string): FolderEntry | null {
  const slash = filePath.lastIndexOf('/');
  const parent = slash > 0 ? filePath.slice(0, slash) : '/';
  let best: FolderEntry | null = null;
  for (const f of folders) {
    if (f.is_trash || !isWithinFolder(parent, f.path)) continue;
    if (!best || f.path.length > best.path.length) best = f;
  }
  return best;
}

// Local calendar day of the taken date (else the modification date), as YYYY-MM-DD.
export function dayKey(
  capturedAt: number | null | undefined,
  modifiedAt: number | null | undefined,
): string | null {
  const seconds = capturedAt ?? modifiedAt;
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return null;
  const d = new Date(seconds * 1000);
  if (Number.isNaN(d.getTime())) return null;
  const year = d.getFullYear();
  if (year < 0 || year > 9999) return null;
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${String(year).padStart(4, '0')}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// Visible rows of the time tree: years, their months, their days, each in the order received.
export function timeTreeRows(
  buckets: readonly TimeBucket[],
  collapsed: ReadonlySet<string>,
  hidden: ReadonlySet<string>,
): TreeRow<TimeBucket>[] {
  const children = new Map<string, TimeBucket[]>();
  for (const b of buckets) {
    if (b.parent_key === null || hidden.has(b.key)) continue;
    const list = children.get(b.parent_key);
    if (list) list.push(b);
    else children.set(b.parent_key, [b]);
  }
  const indent = { year: 0, month: 24, day: 42 } as const;
  const rows: TreeRow<TimeBucket>[] = [];
  const visit = (b: TimeBucket) => {
    const kids =
      b.level === 'day'
        ? []
        : (children.get(b.key) ?? []).filter((k) => k.level === (b.level === 'year' ? 'month' : 'day'));
    const expanded = !collapsed.has(b.key);
    rows.push({ item: b, indent: indent[b.level], hasChildren: kids.length > 0, expanded });
    if (expanded) kids.forEach(visit);
  };
  buckets.filter((b) => b.level === 'year' && !hidden.has(b.key)).forEach(visit);
  return rows;
}

// Opens the year and month of `key` and closes every other year and month.
export function expandTimeKey(
  buckets: readonly TimeBucket[],
  key: string | null,
  collapsed: ReadonlySet<string>,
): Set<string> {
  if (!key) return new Set(collapsed);
  const open = new Set([key.slice(0, 4), key.slice(0, 7)]);
  const next = new Set(collapsed);
  for (const b of buckets) {
    if (b.level === 'day') continue;
    if (open.has(b.key)) next.delete(b.key);
    else next.add(b.key);
  }
  return next;
}

// The previous or next bucket of the same level that is shown (neither it nor an ancestor hidden).
export function neighbourOfLevel(
  buckets: readonly TimeBucket[],
  hidden: ReadonlySet<string>,
  key: string,
  direction: 1 | -1,
): TimeBucket | null {
  const byKey = new Map(buckets.map((b) => [b.key, b]));
  const current = byKey.get(key);
  if (!current) return null;
  const shown = (b: TimeBucket) => {
    for (let k: string | null = b.key; k !== null; k = byKey.get(k)?.parent_key ?? null)
      if (hidden.has(k)) return false;
    return true;
  };
  const rows = buckets.filter((b) => b.level === current.level);
  for (let i = rows.indexOf(current) + direction; i >= 0 && i < rows.length; i += direction)
    if (shown(rows[i])) return rows[i];
  return null;
}

export const timeSiblings = (buckets: readonly TimeBucket[], key: string) => {
  const parent = buckets.find((b) => b.key === key)?.parent_key ?? null;
  return buckets.filter((b) => b.key !== key && (b.parent_key ?? null) === parent);
};
