// The pure rules behind the folder operations of the source pane: how remembered paths follow a
// renamed or moved folder, which rows a watch covers, where a dragged folder may go, and the texts of
// the relocated-files plan.
import type { FolderEntry } from '../platform/commands';
import { formatCount } from './format';
import { isWithinFolder, trashFolderKey } from './trees';

// A path at or below `from` moves with it; every other path stays.
export function rebasePath(path: string, from: string, to: string): string {
  if (path === from) return to;
  return path.startsWith(`${from}/`) ? to + path.slice(from.length) : path;
}

export const rebaseSet = (set: ReadonlySet<string>, from: string, to: string) =>
  new Set([...set].map((p) => rebasePath(p, from, to)));

// The folder that holds `path`; null for a top-level path such as "/a".
export function parentFolder(path: string): string | null {
  const cut = path.lastIndexOf('/');
  return cut > 0 ? path.slice(0, cut) : null;
}

export const folderName = (path: string) => path.slice(path.lastIndexOf('/') + 1) || path;

export interface FolderWatch {
  path: string;
  recursive: boolean;
}

// "own" for a folder watched itself, "inherited" for one below a recursive watch, null otherwise.
export function watchMark(path: string, watches: readonly FolderWatch[]): 'own' | 'inherited' | null {
  if (path === trashFolderKey) return null;
  if (watches.some((w) => w.path === path)) return 'own';
  return watches.some((w) => w.recursive && path.startsWith(`${w.path}/`)) ? 'inherited' : null;
}

// A dragged folder may land on any other folder row except the trash, itself, its own subtree and the
// folder it already lies in.
export function canDropFolder(dragged: FolderEntry, target: FolderEntry | null): target is FolderEntry {
  if (!target || dragged.is_trash || target.is_trash) return false;
  if (isWithinFolder(target.path, dragged.path)) return false;
  return parentFolder(dragged.path) !== target.path;
}

// What a typed folder name turns into: null when nothing should happen (blank or unchanged).
export function renamedFolderName(typed: string, current: string): string | null {
  const name = typed.trim();
  return name === '' || name === current ? null : name;
}

export interface RelinkMatch {
  asset_id: number;
  old_path: string;
  new_path: string;
}

export interface RelinkPlan {
  folder: string;
  search_folder: string;
  missing: number;
  matches: RelinkMatch[];
  ambiguous: number;
  not_found: number;
  unavailable: number;
}

// The plan's counting line in three pieces, the middle one drawn bold.
export function relinkCounts(plan: RelinkPlan): [string, string, string] {
  const tail = ` · ${formatCount(plan.ambiguous)} mehrdeutig oder Ziel bereits katalogisiert · ${formatCount(plan.not_found)} ohne Treffer`;
  const unavailable =
    plan.unavailable > 0 ? ` · ${formatCount(plan.unavailable)} ursprüngliche Pfade nicht prüfbar` : '';
  return [
    `${formatCount(plan.missing)} fehlende Dateien · `,
    `${formatCount(plan.matches.length)} eindeutig zuordenbar`,
    tail + unavailable,
  ];
}

export interface MissingSearchProgress {
  processed: number;
  total: number;
  missing: number;
  unavailable: number;
}

export function missingSearchDetail(p: MissingSearchProgress): string {
  const base = `${formatCount(p.processed)} von ${formatCount(p.total)} · ${formatCount(p.missing)} fehlen`;
  return p.unavailable > 0 ? `${base} · ${formatCount(p.unavailable)} nicht prüfbar` : base;
}

// A subfolder excluded from its source folder's imports.
export interface ExcludedFolderEntry {
  path: string;
  relative_path: string;
  asset_count: number;
  is_missing: boolean;
}
