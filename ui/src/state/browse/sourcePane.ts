// The source pane's state: which tree is shown, what is active in each, which rows are folded or
// hidden; remembered across starts where the user expects it (the hidden folders last one session).
import type { FolderEntry, TimeBucket } from '../../platform/commands';
import {
  readNullableText,
  readStringSet,
  readSwitch,
  readText,
  storageKeys,
  writeStringSet,
  writeText,
} from '../../platform/storage';
import type { SourceMode } from '../../model/sort';
import { normalizePlaceKey } from '../../model/places';
import {
  ancestorPaths,
  childFolders,
  expandTimeKey,
  hideOtherFolders,
  revealedCollapse,
  withoutAncestors,
} from '../../model/trees';
import { createStore, fieldSetters, type FieldSetters, type Store } from '../store';

export interface SourcePaneState {
  sourceMode: SourceMode;
  activeFolderPath: string | null;
  includeSubfolders: boolean;
  activeTimeKey: string | null;
  activeLocationKey: string | null;
  collapsedFolders: ReadonlySet<string>;
  hiddenFolders: ReadonlySet<string>;
  collapsedTimeKeys: ReadonlySet<string>;
  collapsedLocationKeys: ReadonlySet<string>;
  // Counts up when the folder tree is to scroll its active row into view.
  folderRevealToken: number;
}

export interface SourcePane {
  state: Store<SourcePaneState>;
  set: FieldSetters<SourcePaneState>;
  revealFolder(): void;
  toggleFolder(path: string): void;
  toggleTime(key: string): void;
  togglePlace(key: string): void;
  collapseTimes(keys: readonly string[]): void;
  collapsePlaces(keys: readonly string[]): void;
  // The first folder list of a profile folds every folder but the way to the active one; later lists
  // only open the way to the active folder where it was folded.
  foldersArrived(folders: readonly FolderEntry[]): void;
  // The active day, month or year is kept open, every other one closed.
  keepActiveTimeOpen(buckets: readonly TimeBucket[]): void;
  // The folder menu's view actions; each answers its status text, or null when nothing changed.
  hideOtherFolders(folders: readonly FolderEntry[], path: string): string;
  showAllFolders(folders: readonly FolderEntry[], path: string): string;
  collapseChildren(folders: readonly FolderEntry[], folder: FolderEntry): string;
  collapseAllFolders(folders: readonly FolderEntry[]): string;
  // Writes what is remembered whenever it changes; answers the function that stops.
  persist(): () => void;
}

const toggleIn = (set: ReadonlySet<string>, key: string) => {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
};

export function readSourcePane(): SourcePaneState {
  return {
    sourceMode: 'folders',
    activeFolderPath: readNullableText(storageKeys.activeFolderPath),
    includeSubfolders: readSwitch(storageKeys.includeSubfolders),
    activeTimeKey: readNullableText(storageKeys.activeTimeKey),
    activeLocationKey: normalizePlaceKey(readNullableText(storageKeys.activeLocationKey)),
    collapsedFolders: readStringSet(storageKeys.collapsedFolderPaths),
    hiddenFolders: new Set(),
    collapsedTimeKeys: readStringSet(storageKeys.collapsedTimeKeys),
    collapsedLocationKeys: new Set(
      [...readStringSet(storageKeys.collapsedLocationKeys)]
        .map(normalizePlaceKey)
        .filter((k): k is string => k !== null),
    ),
    folderRevealToken: 0,
  };
}

// `choosingMode` is told whenever a source mode is chosen, the same one again included.
export function createSourcePane(
  initial: SourcePaneState = readSourcePane(),
  choosingMode: () => void = () => undefined,
): SourcePane {
  const state = createStore(initial);
  const set = fieldSetters(state, Object.keys(initial) as (keyof SourcePaneState)[]);
  const setMode = set.sourceMode;
  set.sourceMode = (mode) => {
    choosingMode();
    setMode(mode);
  };

  return {
    state,
    set,
    revealFolder: () => set.folderRevealToken((t) => t + 1),
    toggleFolder: (path) => set.collapsedFolders((c) => toggleIn(c, path)),
    toggleTime: (key) => set.collapsedTimeKeys((c) => toggleIn(c, key)),
    togglePlace: (key) => set.collapsedLocationKeys((c) => toggleIn(c, key)),
    collapseTimes: (keys) => set.collapsedTimeKeys((c) => new Set([...c, ...keys])),
    collapsePlaces: (keys) => set.collapsedLocationKeys((c) => new Set([...c, ...keys])),
    foldersArrived(folders) {
      if (folders.length === 0) return;
      const active = state.get().activeFolderPath;
      if (readText(storageKeys.folderDefaultCollapse) !== '1') {
        writeText(storageKeys.folderDefaultCollapse, '1');
        set.collapsedFolders(revealedCollapse(folders, active));
        return;
      }
      set.collapsedFolders((c) =>
        active && ancestorPaths(active).some((p) => c.has(p)) ? withoutAncestors(c, active) : c,
      );
    },
    keepActiveTimeOpen(buckets) {
      const { sourceMode, activeTimeKey } = state.get();
      if (sourceMode === 'time' && activeTimeKey && buckets.length)
        set.collapsedTimeKeys((c) => expandTimeKey(buckets, activeTimeKey, c));
    },
    hideOtherFolders(folders, path) {
      const next = hideOtherFolders(folders, path, state.get().collapsedFolders);
      set.hiddenFolders(next.hidden);
      set.collapsedFolders(next.collapsed);
      return 'Nur aktueller Ordner mit Unterordnern wird gezeigt';
    },
    showAllFolders(folders, path) {
      set.hiddenFolders(new Set());
      set.collapsedFolders(revealedCollapse(folders, path));
      return 'Alle Ordner werden gezeigt';
    },
    collapseChildren(folders, folder) {
      const children = childFolders(folders, folder.path);
      if (children.length === 0) return 'Keine Unterordner';
      set.collapsedFolders((c) => new Set([...c, ...children.map((k) => k.path)]));
      return `Direkte Unterordner eingeklappt: ${folder.name}`;
    },
    collapseAllFolders(folders) {
      set.collapsedFolders(new Set(folders.map((f) => f.path)));
      return 'Alle Source-Ordner eingeklappt';
    },
    persist() {
      let seen: SourcePaneState | null = null;
      const write = () => {
        const s = state.get();
        const changed = <K extends keyof SourcePaneState>(key: K) => !seen || !Object.is(seen[key], s[key]);
        if (changed('sourceMode')) writeText(storageKeys.sourceMode, s.sourceMode);
        if (changed('activeFolderPath')) writeText(storageKeys.activeFolderPath, s.activeFolderPath ?? '');
        if (changed('activeTimeKey')) writeText(storageKeys.activeTimeKey, s.activeTimeKey ?? '');
        if (changed('includeSubfolders'))
          writeText(storageKeys.includeSubfolders, String(s.includeSubfolders));
        if (changed('collapsedFolders')) writeStringSet(storageKeys.collapsedFolderPaths, s.collapsedFolders);
        if (changed('collapsedTimeKeys')) writeStringSet(storageKeys.collapsedTimeKeys, s.collapsedTimeKeys);
        if (changed('activeLocationKey')) writeText(storageKeys.activeLocationKey, s.activeLocationKey ?? '');
        if (changed('collapsedLocationKeys'))
          writeStringSet(storageKeys.collapsedLocationKeys, s.collapsedLocationKeys);
        seen = s;
      };
      write();
      return state.subscribe(write);
    },
  };
}
