// The main window's undo and redo. The back-end keeps no history: each undoable action records, when
// it has succeeded, an entry that knows how to reverse and repeat itself through back-end commands.
// The stacks live in memory only and belong to the catalogue that was open when they were filled.
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import { rebasePath } from '../../model/folderOps';

export interface UndoEntry {
  label: string;
  // Each step may answer its own status text instead of the generic one.
  undo: () => Promise<string | void>;
  redo: () => Promise<string | void>;
  // Entries that remember folder paths follow a folder that changed its path.
  rebaseFolder?: (from: string, to: string) => void;
}

export interface UndoHost {
  showStatus: (text: string, kind?: 'error') => void;
  // Steps are refused silently while this holds (files being moved, a catalogue switch).
  blocked: () => boolean;
}

// Each stack keeps its newest entries only: a removal's row snapshots must not live all session.
export const undoStackLimit = 100;

const pushBounded = (stack: UndoEntry[], entry: UndoEntry) => {
  stack.push(entry);
  if (stack.length > undoStackLimit) stack.splice(0, stack.length - undoStackLimit);
};

export class UndoHistory {
  private done: UndoEntry[] = [];
  private undone: UndoEntry[] = [];
  private running = false;
  // Grows with every clear, so a step that ends after the catalogue changed is forgotten.
  private generation = 0;

  constructor(private readonly host: UndoHost) {}

  record(entry: UndoEntry): void {
    pushBounded(this.done, entry);
    this.undone = [];
    this.host.showStatus(entry.label);
  }

  undo(): Promise<void> {
    return this.step(this.done, this.undone, 'undo');
  }

  redo(): Promise<void> {
    return this.step(this.undone, this.done, 'redo');
  }

  clear(): void {
    this.done = [];
    this.undone = [];
    this.generation++;
  }

  rebaseFolder(from: string, to: string): void {
    for (const entry of [...this.done, ...this.undone]) entry.rebaseFolder?.(from, to);
  }

  get sizes(): { undo: number; redo: number } {
    return { undo: this.done.length, redo: this.undone.length };
  }

  private async step(from: UndoEntry[], to: UndoEntry[], kind: 'undo' | 'redo'): Promise<void> {
    // One step at a time: a second key press while a step runs must not reverse the next entry too.
    if (this.running || this.host.blocked()) return;
    const entry = from.pop();
    if (!entry) {
      this.host.showStatus(kind === 'undo' ? 'Nichts rückgängig zu machen' : 'Nichts zu wiederholen');
      return;
    }
    this.running = true;
    const generation = this.generation;
    try {
      const text = await entry[kind]();
      if (generation !== this.generation) return;
      pushBounded(to, entry);
      this.host.showStatus(
        text || (kind === 'undo' ? `Rückgängig: ${entry.label}` : `Wiederholt: ${entry.label}`),
      );
    } catch (error) {
      // The entry is dropped: a half-reversed action must not be tried again.
      if (generation === this.generation) this.host.showStatus(errorText(error), 'error');
    } finally {
      this.running = false;
    }
  }
}

const sortedIds = (ids: Iterable<number>) => [...ids].sort((a, b) => a - b);

// An entry for a change of the selection, or null when the set stayed the same.
export function selectionEntry(
  before: ReadonlySet<number>,
  after: ReadonlySet<number>,
  label: string,
  restore: (ids: Set<number>) => void,
): UndoEntry | null {
  const old = sortedIds(before);
  const next = sortedIds(after);
  if (old.length === next.length && old.every((id, i) => id === next[i])) return null;
  // Device items (negative ids) are not brought back: their ids are positions in a listing that is
  // read anew on every visit of the iPhone tab, where undo is held back anyway.
  const apply = async (ids: number[]) => {
    const kept = ids.filter((id) => id >= 0);
    restore(new Set(kept));
    return `Auswahl wiederhergestellt: ${formatCount(kept.length)} Medien`;
  };
  return { label, undo: () => apply(old), redo: () => apply(next) };
}

export interface FolderStepDeps {
  rename: (path: string, name: string) => Promise<string>;
  move: (path: string, targetParent: string) => Promise<string>;
  // Everything the window remembers about the folder follows it to its new path (the history too).
  rebase: (from: string, to: string) => void;
  expand: (path: string) => void;
  reload: () => Promise<void>;
}

// Renaming a source folder back and forth, always at the folder's current path.
export function folderRenameEntry(
  path: string,
  oldName: string,
  newName: string,
  deps: FolderStepDeps,
): UndoEntry {
  const state = { path };
  const renameTo = async (name: string) => {
    const from = state.path;
    const to = await deps.rename(from, name);
    deps.rebase(from, to);
    state.path = to;
    await deps.reload();
  };
  return {
    label: `Ordner umbenannt: „${oldName}“ → „${newName}“`,
    undo: () => renameTo(oldName),
    redo: () => renameTo(newName),
    rebaseFolder: (from, to) => {
      state.path = rebasePath(state.path, from, to);
    },
  };
}

// Moving a source folder back into its first parent and again into the target.
export function folderMoveEntry(
  path: string,
  firstParent: string | null,
  target: string,
  targetName: string,
  deps: FolderStepDeps,
): UndoEntry {
  const state = { path, firstParent, target };
  const moveInto = async (parent: string | null) => {
    if (parent === null) throw 'Ursprungsordner konnte nicht bestimmt werden';
    const from = state.path;
    const to = await deps.move(from, parent);
    deps.rebase(from, to);
    state.path = to;
    deps.expand(parent);
    await deps.reload();
  };
  return {
    label: `Ordner nach „${targetName}“ verschoben`,
    undo: () => moveInto(state.firstParent),
    redo: () => moveInto(state.target),
    rebaseFolder: (from, to) => {
      state.path = rebasePath(state.path, from, to);
      if (state.firstParent !== null) state.firstParent = rebasePath(state.firstParent, from, to);
      state.target = rebasePath(state.target, from, to);
    },
  };
}
