import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FolderEntry, Json } from '../../platform/commands';
import { memoryPlatform, type Handlers, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore, folderEntry as entry } from '../../test/fixtures';

// The window: keys, the selection and the folder operations through the in-memory back-end.
function catalogue(extra: Handlers = {}): { p: MemoryPlatform; folders: FolderEntry[] } {
  const folders = [
    entry('/fotos', null, 0, 4),
    entry('/fotos/urlaub', '/fotos', 1, 3),
    entry('/fotos/arbeit', '/fotos', 1, 1),
  ];
  const p = memoryPlatform(
    browsingCore(4, {
      list_folders: () => [...folders],
      folder_is_available: () => true,
      manual_folder_watch_scope: () => [],
      ...extra,
    }),
  );
  return { p, folders };
}
const statusText = () => document.querySelector<HTMLInputElement>('.status-text')?.value ?? '';
const statusIs = (text: string) => waitFor(() => expect(statusText()).toBe(text));
const selectedCards = () =>
  [...document.querySelectorAll('.asset-card.selected .card-name')].map((n) => n.textContent);
const key = (target: EventTarget, shift = false) => {
  const event = new KeyboardEvent('keydown', {
    key: shift ? 'Z' : 'z',
    ctrlKey: true,
    shiftKey: shift,
    bubbles: true,
    cancelable: true,
  });
  act(() => void target.dispatchEvent(event));
  return event.defaultPrevented;
};
const toggle = async (name: string) =>
  fireEvent.click(
    await screen.findByRole('button', { name: new RegExp(`^${name} (auswählen|aus Auswahl entfernen)$`) }),
  );
// The window with one file selected, so the history holds an entry.
const withOneSelected = async (p: MemoryPlatform) => {
  render(<App platform={p} />);
  await toggle('bild-1.jpg');
  await statusIs('Auswahl geändert');
};
const row = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.source-pane [role=treeitem]')].find(
    (r) => r.querySelector('.tree-label')?.textContent === name,
  )!;
const calls = (p: MemoryPlatform, cmd: string) => p.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('lumora-folder-default-collapse-v1', '1');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('undo in the window', () => {
  test('Ctrl+Z and Ctrl+Shift+Z walk the selection; the same set again records nothing', async () => {
    const { p } = catalogue();
    await withOneSelected(p);
    await toggle('bild-3.jpg');
    expect(selectedCards()).toEqual(['bild-1.jpg', 'bild-3.jpg']);
    expect(key(window)).toBe(true);
    await statusIs('Auswahl wiederhergestellt: 1 Medien');
    expect(selectedCards()).toEqual(['bild-1.jpg']);
    expect(JSON.parse(sessionStorage.getItem('lumora-selected-assets')!)).toEqual([1]);
    key(window, true);
    await waitFor(() => expect(selectedCards()).toEqual(['bild-1.jpg', 'bild-3.jpg']));

    // Select all, then Escape and select all again: only real changes are entries.
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    await statusIs('Sichtbare Medien ausgewählt');
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    await waitFor(() => expect(selectedCards()).toHaveLength(4));
    fireEvent.keyDown(window, { key: 'Escape' });
    await statusIs('Auswahl gelöscht');
    key(window);
    await waitFor(() => expect(selectedCards()).toHaveLength(4));
    key(window);
    await waitFor(() => expect(selectedCards()).toEqual(['bild-1.jpg', 'bild-3.jpg']));
    await statusIs('Auswahl wiederhergestellt: 2 Medien');
  });

  test('a text field keeps Ctrl+Z for itself; in the iPhone tab the key is swallowed', async () => {
    const { p } = catalogue({
      iphone_list_files: () => ({ deviceName: 'iPhone', catalogPercent: 100, files: [] }) as unknown as Json,
    });
    render(<App platform={p} />);
    await toggle('bild-2.jpg');
    await statusIs('Auswahl geändert');
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    const field = await screen.findByRole('searchbox');
    expect(key(field)).toBe(false);
    expect(selectedCards()).toEqual(['bild-2.jpg']);

    // A click gives the tab the focus, as it does in the window.
    const tab = screen.getByRole('tab', { name: 'iPhone' });
    tab.focus();
    fireEvent.click(tab);
    await screen.findByRole('heading', { level: 1, name: 'iPhone' });
    expect(key(tab)).toBe(true);
    await act(async () => undefined);
    expect(statusText()).toBe('Auswahl geändert');
  });

  test('a folder renamed and then moved goes back step by step, on the back-end and in the tree', async () => {
    const { p, folders } = catalogue({
      rename_source_folder: ({ path, name }) => {
        const to = `${path.slice(0, path.lastIndexOf('/'))}/${name}`;
        folders[1] = entry(to, to.slice(0, to.lastIndexOf('/')), to.split('/').length - 2, 3);
        return to;
      },
      move_source_folder: ({ path, targetParent }) => {
        const to = `${targetParent}/${path.split('/').pop()}`;
        folders[1] = entry(to, targetParent, to.split('/').length - 2, 3);
        return to;
      },
    });
    render(<App platform={p} />);
    await waitFor(() => expect(row('urlaub')).toBeTruthy());
    fireEvent.doubleClick(row('urlaub'));
    const field = await screen.findByRole('textbox', { name: 'Neuer Ordnername' });
    fireEvent.change(field, { target: { value: 'Reise' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await statusIs('Ordner umbenannt: Reise');
    await waitFor(() => expect(row('Reise')).toBeTruthy());

    vi.spyOn(document, 'elementFromPoint').mockReturnValue(row('arbeit'));
    fireEvent.pointerDown(row('Reise'), { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(row('Reise'), { pointerId: 1, clientX: 30, clientY: 60 });
    fireEvent.pointerUp(row('Reise'), { pointerId: 1, clientX: 30, clientY: 60 });
    await statusIs('Ordner verschoben: Reise → arbeit');

    key(window);
    await statusIs('Rückgängig: Ordner nach „arbeit“ verschoben');
    key(window);
    await statusIs('Rückgängig: Ordner umbenannt: „urlaub“ → „Reise“');
    await waitFor(() => expect(row('urlaub')).toBeTruthy());
    expect(localStorage.getItem('lumora-active-folder-path')).toBe('/fotos/urlaub');
    key(window, true);
    await statusIs('Wiederholt: Ordner umbenannt: „urlaub“ → „Reise“');
    expect(calls(p, 'move_source_folder').slice(1)).toEqual([
      { path: '/fotos/arbeit/Reise', targetParent: '/fotos' },
    ]);
    expect(calls(p, 'rename_source_folder').slice(1)).toEqual([
      { path: '/fotos/Reise', name: 'urlaub' },
      { path: '/fotos/urlaub', name: 'Reise' },
    ]);
  });
});

describe('the history is emptied', () => {
  test('by a catalogue switch', async () => {
    const { p } = catalogue({
      new_catalog: ({ name }) => ({ path: `/data/${name}.sqlite3`, assets: 0, collections: 0 }),
    });
    await withOneSelected(p);
    await act(async () => p.fire('new-catalog', null));
    const prompt = await screen.findByRole('dialog', { name: 'Neuer Katalog' });
    fireEvent.change(within(prompt).getByRole('textbox'), { target: { value: 'Reise' } });
    fireEvent.click(within(prompt).getByRole('button', { name: 'Erstellen' }));
    fireEvent.click(
      within(await screen.findByRole('dialog', { name: 'Katalog vor dem Wechsel speichern' })).getByRole(
        'button',
        { name: 'Nein' },
      ),
    );
    await statusIs('Neuer Katalog „Reise“ erstellt');
    key(window);
    await statusIs('Nichts rückgängig zu machen');
  });

  test('by reassigning a folder to a new place', async () => {
    const { p } = catalogue({
      choose_folder: ({ initialDirectory }) => (initialDirectory === null ? '/neu/urlaub' : null),
      reassign_source_folder: ({ destination }) => destination,
    });
    await withOneSelected(p);
    fireEvent.contextMenu(row('urlaub'), { clientX: 40, clientY: 200 });
    fireEvent.click(
      within(await screen.findByRole('menu'))
        .getByText('Ordner neu zuweisen …')
        .closest('button')!,
    );
    fireEvent.click(
      within(await screen.findByRole('dialog', { name: 'Ordner neu zuweisen' })).getByRole('button', {
        name: 'Neu zuweisen',
      }),
    );
    await statusIs('Ordner neu zugewiesen: /neu/urlaub');
    key(window);
    await statusIs('Nichts rückgängig zu machen');
  });

  test('by a file move that replaced a file, which itself records nothing', async () => {
    const { p } = catalogue({
      move_file_to_folder_resolved: ({ sourcePath, targetFolder, action }) => {
        if (sourcePath === null) throw 'invalid args';
        const destination = `${targetFolder}/a.jpg`;
        const base = { source: sourcePath, destination, conflict: false, moved: null, replaced: false };
        if (action === 'ask') return { ...base, conflict: true } as unknown as Json;
        return {
          ...base,
          moved: { asset_id: 9, old_path: sourcePath, new_path: destination },
          replaced: true,
        } as unknown as Json;
      },
      start_thumbnail_backfill: () => null,
    });
    render(<App platform={p} />);
    await waitFor(() => expect(row('urlaub')).toBeTruthy());
    fireEvent.click(row('urlaub'));
    await toggle('bild-1.jpg');
    await statusIs('Auswahl geändert');
    await waitFor(() => expect(p.calls.some((c) => c.cmd === 'move_file_to_folder_resolved')).toBe(true));
    await act(async () => undefined);
    act(() => p.drag({ type: 'drop', paths: ['/dl/a.jpg'], position: { x: 0, y: 0 } }));
    fireEvent.click(await screen.findByRole('button', { name: 'Verschieben und importieren' }));
    fireEvent.click(
      within(await screen.findByRole('dialog', { name: 'Datei im Ziel bereits vorhanden' })).getByRole(
        'button',
        { name: 'Ersetzen' },
      ),
    );
    await statusIs('1 verschoben · 0 übersprungen · Ersetzen nicht rückgängig möglich');
    key(window);
    await statusIs('Nichts rückgängig zu machen');
  });
});

describe('selection clicks in the window', () => {
  const names = () =>
    [...document.querySelectorAll('.asset-card .card-name')].map((n) => n.textContent ?? '');
  const shiftToggle = async (name: string) =>
    fireEvent.click(
      await screen.findByRole('button', { name: new RegExp(`^${name} (auswählen|aus Auswahl entfernen)$`) }),
      { shiftKey: true },
    );
  // The window over the four files, and their names in the order the grid shows them.
  const shown = async () => {
    const { p } = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(names()).toHaveLength(4));
    return { p, order: names() };
  };

  test('Shift adds the range from the anchor, which stays; without an anchor it toggles the one file', async () => {
    const { order } = await shown();
    await shiftToggle(order[1]);
    await waitFor(() => expect(selectedCards()).toEqual([order[1]]));
    await toggle(order[1]);
    await waitFor(() => expect(selectedCards()).toEqual([]));
    await toggle(order[0]);
    await shiftToggle(order[2]);
    await waitFor(() => expect(selectedCards()).toEqual(order.slice(0, 3)));
    await shiftToggle(order[3]);
    await waitFor(() => expect(selectedCards()).toEqual(order));
  });

  test('Ctrl+I inverts the selection within the list', async () => {
    const { order } = await shown();
    await toggle(order[2]);
    fireEvent.keyDown(window, { key: 'i', ctrlKey: true });
    await statusIs('Auswahl umgekehrt');
    expect(selectedCards()).toEqual(order.filter((n) => n !== order[2]));
  });

  test('typing asks for a new list once, 180 ms after the last key', async () => {
    const { p } = await shown();
    fireEvent.keyDown(window, { key: 'f', ctrlKey: true });
    const field = await screen.findByRole('searchbox');
    const before = calls(p, 'list_assets').length;
    for (const text of ['b', 'bi', 'bil']) fireEvent.change(field, { target: { value: text } });
    await new Promise((r) => setTimeout(r, 100));
    expect(calls(p, 'list_assets')).toHaveLength(before);
    await waitFor(() =>
      expect(calls(p, 'list_assets').some((a) => (a as { query: string }).query === 'bil')).toBe(true),
    );
    const queries = calls(p, 'list_assets').map((a) => (a as { query: string }).query);
    expect(queries).not.toContain('b');
    expect(queries).not.toContain('bi');
  });
});
