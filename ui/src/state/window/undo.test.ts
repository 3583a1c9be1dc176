import { describe, expect, test } from 'vitest';
import {
  folderMoveEntry,
  folderRenameEntry,
  selectionEntry,
  UndoHistory,
  type FolderStepDeps,
  type UndoEntry,
} from './undo';

// A history whose status line is a list, with a switch that blocks it as a running file move does.
function history() {
  const shown: string[] = [];
  const host = { blocked: false };
  const h = new UndoHistory({ showStatus: (t) => shown.push(t), blocked: () => host.blocked });
  return { h, shown, host, last: () => shown[shown.length - 1] };
}
// An entry that counts its steps; `fail` makes the next step throw.
function counted(label: string) {
  const steps: string[] = [];
  const control = { fail: null as unknown };
  const step = (kind: string) => async () => {
    if (control.fail !== null) throw control.fail;
    steps.push(kind);
  };
  const e: UndoEntry = { label, undo: step('undo'), redo: step('redo') };
  return { e, steps, control };
}

describe('the undo history', () => {
  test('empty stacks say so', async () => {
    const { h, shown } = history();
    await h.undo();
    await h.redo();
    expect(shown).toEqual(['Nichts rückgängig zu machen', 'Nichts zu wiederholen']);
  });

  test('undo and redo walk the entries newest first; a new action after an undo empties the redo stack', async () => {
    const { h, shown } = history();
    const a = counted('A');
    const b = counted('B');
    h.record(a.e);
    h.record(b.e);
    await h.undo();
    await h.undo();
    await h.redo();
    expect(shown).toEqual(['A', 'B', 'Rückgängig: B', 'Rückgängig: A', 'Wiederholt: A']);
    expect(h.sizes).toEqual({ undo: 1, redo: 1 });
    h.record(counted('C').e);
    await h.redo();
    expect(shown.slice(-2)).toEqual(['C', 'Nichts zu wiederholen']);
    await h.undo();
    await h.undo();
    expect(a.steps).toEqual(['undo', 'redo', 'undo']);
    expect(b.steps).toEqual(['undo']);
  });

  test.each([
    ['a back-end message as it stands', 'Ordner existiert nicht', 'Ordner existiert nicht'],
    ['a failure of the window itself', new Error('kaputt'), 'Error: kaputt'],
  ])('a failing step shows %s and drops the entry', async (_what, failure, text) => {
    const { h, last } = history();
    const older = counted('alt');
    const failing = counted('neu');
    h.record(older.e);
    h.record(failing.e);
    failing.control.fail = failure;
    await h.undo();
    expect(last()).toBe(text);
    expect(h.sizes).toEqual({ undo: 1, redo: 0 });
    // The next undo reverses the older entry; the failed one is gone for good.
    await h.undo();
    expect(last()).toBe('Rückgängig: alt');
    await h.redo();
    expect(last()).toBe('Wiederholt: alt');
    expect(failing.steps).toEqual([]);
  });

  test('steps are refused silently while blocked, and one at a time', async () => {
    const { h, shown, host } = history();
    let finish = () => undefined as void;
    const slow: UndoEntry = {
      label: 'langsam',
      undo: () => new Promise<void>((r) => (finish = r)),
      redo: async () => undefined,
    };
    const other = counted('anders');
    h.record(other.e);
    h.record(slow);
    host.blocked = true;
    await h.undo();
    await h.redo();
    expect(shown).toEqual(['anders', 'langsam']);
    expect(h.sizes).toEqual({ undo: 2, redo: 0 });
    host.blocked = false;
    const running = h.undo();
    // A second press while the first step runs must not reverse the next entry as well.
    await h.undo();
    finish();
    await running;
    expect(other.steps).toEqual([]);
    expect(h.sizes).toEqual({ undo: 1, redo: 1 });
  });

  test('a step that ends after the history was emptied is forgotten', async () => {
    const { h, shown } = history();
    let finish = () => undefined as void;
    h.record({
      label: 'alt',
      undo: () => new Promise<void>((r) => (finish = r)),
      redo: async () => undefined,
    });
    const running = h.undo();
    h.clear();
    finish();
    await running;
    expect(h.sizes).toEqual({ undo: 0, redo: 0 });
    expect(shown).toEqual(['alt']);
  });
});

describe('selection entries', () => {
  test('the same set in another order is no change', () => {
    expect(
      selectionEntry(new Set([3, 1, 2]), new Set([2, 3, 1]), 'Auswahl geändert', () => undefined),
    ).toBeNull();
    expect(selectionEntry(new Set(), new Set(), 'Auswahl gelöscht', () => undefined)).toBeNull();
  });

  test('undo and redo restore the sets and count them in German', async () => {
    const restored: number[][] = [];
    const many = new Set(Array.from({ length: 1234 }, (_, i) => i + 1));
    const e = selectionEntry(new Set([7]), many, 'Sichtbare Medien ausgewählt', (ids) =>
      restored.push([...ids]),
    )!;
    expect(e.label).toBe('Sichtbare Medien ausgewählt');
    expect(await e.undo()).toBe('Auswahl wiederhergestellt: 1 Medien');
    expect(await e.redo()).toBe('Auswahl wiederhergestellt: 1.234 Medien');
    expect(restored.map((ids) => ids.length)).toEqual([1, 1234]);
  });

  test('items of the phone are not brought back into the catalogue’s views', async () => {
    const restored: number[][] = [];
    const e = selectionEntry(new Set([4, -1, -2]), new Set([4]), 'Auswahl geändert', (ids) =>
      restored.push([...ids]),
    )!;
    expect(await e.undo()).toBe('Auswahl wiederhergestellt: 1 Medien');
    expect(restored).toEqual([[4]]);
  });
});

describe('folder entries', () => {
  // A disk of folder paths that the steps rename and move.
  function disk(paths: string[]) {
    const at = new Set(paths);
    const log: string[] = [];
    const relocate = (from: string, to: string) => {
      if (!at.has(from)) throw `Ordner nicht gefunden: ${from}`;
      at.delete(from);
      at.add(to);
      return to;
    };
    const deps: FolderStepDeps = {
      rename: async (path, name) => (
        log.push(`rename ${path} ${name}`),
        relocate(path, `${path.slice(0, path.lastIndexOf('/'))}/${name}`)
      ),
      move: async (path, parent) => (
        log.push(`move ${path} ${parent}`),
        relocate(path, `${parent}/${path.split('/').pop()}`)
      ),
      rebase: () => undefined,
      expand: (path) => log.push(`expand ${path}`),
      reload: async () => void log.push('reload'),
    };
    return { at, log, deps };
  }

  test('a rename is undone at the folder’s current path, after the folder moved elsewhere', async () => {
    const { at, log, deps } = disk(['/fotos/Reise']);
    const h = new UndoHistory({ showStatus: () => undefined, blocked: () => false });
    const e = folderRenameEntry('/fotos/Reise', 'urlaub', 'Reise', deps);
    expect(e.label).toBe('Ordner umbenannt: „urlaub“ → „Reise“');
    h.record(e);
    // Moved by a step the history does not hold (for example a move whose undo failed).
    at.delete('/fotos/Reise');
    at.add('/archiv/Reise');
    h.rebaseFolder('/fotos/Reise', '/archiv/Reise');
    await h.undo();
    await h.redo();
    expect(log).toEqual(['rename /archiv/Reise urlaub', 'reload', 'rename /archiv/urlaub Reise', 'reload']);
    expect([...at]).toEqual(['/archiv/Reise']);
  });

  test('a move goes back into its first parent and again into the target; without a parent it cannot', async () => {
    const { at, log, deps } = disk(['/fotos/arbeit/urlaub']);
    const e = folderMoveEntry('/fotos/arbeit/urlaub', '/fotos', '/fotos/arbeit', 'arbeit', deps);
    expect(e.label).toBe('Ordner nach „arbeit“ verschoben');
    await e.undo();
    expect([...at]).toEqual(['/fotos/urlaub']);
    await e.redo();
    expect([...at]).toEqual(['/fotos/arbeit/urlaub']);
    expect(log).toEqual([
      'move /fotos/arbeit/urlaub /fotos',
      'expand /fotos',
      'reload',
      'move /fotos/urlaub /fotos/arbeit',
      'expand /fotos/arbeit',
      'reload',
    ]);

    const top = folderMoveEntry('/ziel/fotos', null, '/ziel', 'ziel', deps);
    await expect(top.undo()).rejects.toBe('Ursprungsordner konnte nicht bestimmt werden');
  });
});
