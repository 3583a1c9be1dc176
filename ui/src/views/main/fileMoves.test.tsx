import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { FolderEntry, Json } from '../../platform/commands';
import { memoryPlatform, type Handlers, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore } from '../../test/fixtures';
import { moveSummary } from '../../state/catalogue/fileMoves';

const folder: FolderEntry = {
  path: '/fotos/urlaub',
  parent_path: null,
  name: 'urlaub',
  depth: 0,
  asset_count: 3,
  is_missing: false,
  is_trash: false,
};
const taken = new Set(['/dl/b.jpg', '/dl/c.jpg']);

// The back-end's answers: a file whose name is taken reports a conflict for "ask".
function mover(extra: Handlers = {}): MemoryPlatform {
  let nextId = 100;
  return memoryPlatform(
    browsingCore(3, {
      list_folders: () => [folder],
      folder_is_available: () => true,
      start_thumbnail_backfill: () => null,
      move_file_to_folder_resolved: ({ sourcePath, targetFolder, action }) => {
        if (sourcePath === null) throw 'invalid args';
        const name = sourcePath.split('/').pop()!;
        const destination = `${targetFolder}/${name}`;
        const conflict = taken.has(sourcePath);
        const base = { source: sourcePath, destination, conflict: false, moved: null, replaced: false };
        if (conflict && action === 'ask') return { ...base, conflict: true } as unknown as Json;
        if (conflict && action === 'skip') return base as unknown as Json;
        const moved = {
          asset_id: nextId++,
          old_path: sourcePath,
          new_path: action === 'keep_both' ? destination.replace('.jpg', ' (1).jpg') : destination,
        };
        return { ...base, moved, replaced: conflict && action === 'replace' } as unknown as Json;
      },
      ...extra,
    }),
  );
}
const moveCalls = (p: MemoryPlatform) =>
  p.calls
    .filter((c) => c.cmd === 'move_file_to_folder_resolved')
    .map((c) => c.args as Record<string, unknown>);
const grid = () => document.querySelector('.content-area')!;

async function openFolder(p: MemoryPlatform) {
  render(<App platform={p} />);
  const row = await screen.findByRole('treeitem', { name: /urlaub/ });
  fireEvent.click(row);
  await waitFor(() => expect(document.querySelector('.asset-grid')).toBeTruthy());
  // The back-end's moving command is found first; only then are drops taken.
  await waitFor(() => expect(p.calls.some((c) => c.cmd === 'move_file_to_folder_resolved')).toBe(true));
  await act(async () => undefined);
}
const drop = (p: MemoryPlatform, paths: string[], at = { x: 0, y: 0 }) =>
  act(() => p.drag({ type: 'drop', paths, position: at }));

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('lumora-folder-default-collapse-v1', '1');
});
afterEach(cleanup);

describe('files dropped from the file manager', () => {
  test('are moved after the question; a conflict answer can hold for the rest', async () => {
    const p = mover();
    await openFolder(p);
    act(() => p.drag({ type: 'over', paths: [], position: { x: 0, y: 0 } }));
    expect(grid().classList.contains('external-drop')).toBe(true);
    await drop(p, ['/dl/a.jpg', '/dl/b.jpg', '/dl/a.jpg', '/dl/c.jpg']);
    expect(grid().classList.contains('external-drop')).toBe(false);

    const question = await screen.findByRole('dialog', { name: 'Dateien in Ordner verschieben' });
    expect(question.textContent).toContain(
      '3 Dateien werden im Dateimanager nach „urlaub“ verschoben und anschließend in den Katalog aufgenommen. Bei gleichnamigen Zieldateien wählen Sie Überspringen, Ersetzen oder Beide behalten.',
    );
    fireEvent.click(within(question).getByRole('button', { name: 'Verschieben und importieren' }));

    const conflict = await screen.findByRole('dialog', { name: 'Datei im Ziel bereits vorhanden' });
    expect(conflict.querySelector('.confirm-dialog-message')?.textContent).toBe(
      'Datei 2 von 3\n\nQuelle: /dl/b.jpg\n\nZiel: /fotos/urlaub/b.jpg\n\nÜberspringen lässt die Quelle liegen. Beide behalten ergänzt eine freie Nummer am Dateinamen. Ersetzen überschreibt die bisherige Zieldatei endgültig und kann nicht rückgängig gemacht werden. Abbrechen beendet den restlichen Vorgang; bereits verschobene Dateien bleiben am Ziel.',
    );
    expect(
      within(conflict)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['×', 'Vorgang abbrechen', 'Überspringen', 'Ersetzen', 'Beide behalten']);
    fireEvent.click(within(conflict).getByRole('checkbox'));
    fireEvent.click(within(conflict).getByRole('button', { name: 'Beide behalten' }));

    await screen.findByDisplayValue('3 verschoben · 0 übersprungen');
    expect(
      moveCalls(p)
        .filter((c) => c.targetFolder === '/fotos/urlaub')
        .map((c) => [c.sourcePath, c.action]),
    ).toEqual([
      ['/dl/a.jpg', 'ask'],
      ['/dl/b.jpg', 'ask'],
      ['/dl/b.jpg', 'keep_both'],
      ['/dl/c.jpg', 'ask'],
      ['/dl/c.jpg', 'keep_both'],
    ]);
    expect(
      moveCalls(p)
        .filter((c) => c.targetFolder === '/fotos/urlaub')
        .every((c) => c.assetId === null),
    ).toBe(true);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(p.calls.some((c) => c.cmd === 'start_thumbnail_backfill')).toBe(true);
    // The moved files are the selection now.
    expect(document.querySelector('.status-count.active b')?.textContent).toBe('3');
  });

  test.each([
    ['Vorgang abbrechen', '1 verschoben · 0 übersprungen · abgebrochen'],
    ['Überspringen', '2 verschoben · 1 übersprungen'],
    ['Ersetzen', '3 verschoben · 0 übersprungen · Ersetzen nicht rückgängig möglich'],
  ])('answering "%s" to each conflict', async (answer, status) => {
    const p = mover();
    await openFolder(p);
    await drop(p, ['/dl/a.jpg', '/dl/b.jpg', '/dl/d.jpg']);
    fireEvent.click(await screen.findByRole('button', { name: 'Verschieben und importieren' }));
    fireEvent.click(
      within(await screen.findByRole('dialog', { name: 'Datei im Ziel bereits vorhanden' })).getByRole(
        'button',
        { name: answer },
      ),
    );
    await screen.findByDisplayValue(status);
  });

  test('while files move, keys reach only the conflict question: Escape there stops the rest', async () => {
    const p = mover();
    await openFolder(p);
    await drop(p, ['/dl/a.jpg', '/dl/b.jpg', '/dl/d.jpg']);
    fireEvent.click(await screen.findByRole('button', { name: 'Verschieben und importieren' }));
    await screen.findByRole('dialog', { name: 'Datei im Ziel bereits vorhanden' });
    fireEvent.keyDown(window, { key: 'Escape' });
    await screen.findByDisplayValue('1 verschoben · 0 übersprungen · abgebrochen');
    expect(moveCalls(p).some((c) => c.sourcePath === '/dl/d.jpg')).toBe(false);
  });

  test('a failure ends the loop and says that moved files stay', async () => {
    const p = mover();
    const move = p.handlers.move_file_to_folder_resolved!;
    p.handlers.move_file_to_folder_resolved = (args) => {
      if (args.sourcePath === '/dl/d.jpg') throw 'Nicht unterstütztes Dateiformat';
      return move(args);
    };
    await openFolder(p);
    await drop(p, ['/dl/a.jpg', '/dl/d.jpg', '/dl/e.jpg']);
    fireEvent.click(await screen.findByRole('button', { name: 'Verschieben und importieren' }));
    const message = await screen.findByRole('dialog', { name: 'Meldung' });
    expect((message.querySelector('textarea') as HTMLTextAreaElement).value).toBe(
      'Nicht unterstütztes Dateiformat\n\n1 verschoben · 0 übersprungen · mit Fehler beendet\n\nBereits verschobene Dateien bleiben am Ziel.',
    );
    expect(moveCalls(p).some((c) => c.sourcePath === '/dl/e.jpg')).toBe(false);
  });

  test('outside the grid or without a single folder open there is no target', async () => {
    const p = mover();
    await openFolder(p);
    act(() => p.drag({ type: 'over', paths: [], position: { x: 5000, y: 5000 } }));
    expect(grid().classList.contains('external-drop')).toBe(false);
    fireEvent.click(screen.getByRole('treeitem', { name: /Alle Ordner/ }));
    await drop(p, ['/dl/a.jpg']);
    await screen.findByDisplayValue(
      'Zum Verschieben bitte einen einzelnen Source-Ordner öffnen und die Datei ins Grid ziehen.',
    );
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('while a collection shows, the folder still chosen in the tree takes no drop', async () => {
    const p = mover();
    await openFolder(p);
    fireEvent.click(screen.getByRole('treeitem', { name: /Alle Sammlungen/ }));
    await screen.findByRole('heading', { level: 1, name: 'Alle Sammlungen' });
    await drop(p, ['/dl/a.jpg']);
    await screen.findByDisplayValue(
      'Zum Verschieben bitte einen einzelnen Source-Ordner öffnen und die Datei ins Grid ziehen.',
    );
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(moveCalls(p).some((c) => c.sourcePath === '/dl/a.jpg')).toBe(false);
  });

  test('the window takes no drops while the back-end cannot move files', async () => {
    const p = memoryPlatform(
      browsingCore(3, { list_folders: () => [folder], folder_is_available: () => true }),
    );
    render(<App platform={p} />);
    fireEvent.click(await screen.findByRole('treeitem', { name: /urlaub/ }));
    await waitFor(() => expect(p.calls.some((c) => c.cmd === 'move_file_to_folder_resolved')).toBe(true));
    await drop(p, ['/dl/a.jpg']);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector('.status-text')).toBeNull();
  });
});

test('the summary names every way the loop can end', () => {
  expect(moveSummary({ moved: 2, skipped: 1, cancelled: true, failed: true, replaced: true })).toBe(
    '2 verschoben · 1 übersprungen · abgebrochen · mit Fehler beendet · Ersetzen nicht rückgängig möglich',
  );
});
