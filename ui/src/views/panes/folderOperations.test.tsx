import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FolderEntry } from '../../platform/commands';
import { memoryPlatform, type Handlers, type MemoryPlatform } from '../../platform/memory';
import { thumbnailCache } from '../../state/browse/gridPictures';
import { App } from '../../app/App';
import { asset, browsingCore, stats, folderEntry as entry } from '../../test/fixtures';

// A catalogue whose folder list follows the renames, moves and removals the handlers make.
function catalogue(extra: Handlers = {}): { p: MemoryPlatform; folders: FolderEntry[] } {
  const folders = [
    entry('/fotos', null, 0, 30),
    entry('/fotos/urlaub', '/fotos', 1, 20),
    entry('/fotos/urlaub/strand', '/fotos/urlaub', 2, 5),
    entry('/fotos/arbeit', '/fotos', 1, 10),
  ];
  const p = memoryPlatform(
    browsingCore(30, {
      list_folders: () => [...folders],
      asset_stats: () => stats(30),
      folder_is_available: () => true,
      start_import: () => null,
      manual_folder_watch_scope: () => [],
      ...extra,
    }),
  );
  return { p, folders };
}
const labels = () =>
  [...document.querySelectorAll('.source-pane .tree [role=treeitem]')].map(
    (r) => r.querySelector('.tree-label')?.textContent,
  );
const row = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.source-pane [role=treeitem]')].find(
    (r) => r.querySelector('.tree-label')?.textContent === name,
  )!;
const calls = (p: MemoryPlatform, cmd: string) => p.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const menuOf = async (name: string) => {
  fireEvent.contextMenu(row(name), { clientX: 40, clientY: 200 });
  return screen.findByRole('menu');
};
const choose = async (name: string, entry: string) =>
  fireEvent.click(
    within(await menuOf(name))
      .getByText(entry)
      .closest('button')!,
  );

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('lumora-folder-default-collapse-v1', '1');
});
afterEach(cleanup);

describe('inline rename', () => {
  test('a double-click opens the name field; Enter renames with the trimmed name and the remembered paths follow', async () => {
    const { p, folders } = catalogue({
      rename_source_folder: ({ name }) => {
        folders.splice(
          1,
          2,
          entry(`/fotos/${name}`, '/fotos', 1, 20),
          entry(`/fotos/${name}/strand`, `/fotos/${name}`, 2, 5),
        );
        return `/fotos/${name}`;
      },
    });
    localStorage.setItem('lumora-collapsed-folder-paths', JSON.stringify(['/fotos/urlaub/strand']));
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('urlaub'));
    fireEvent.doubleClick(row('urlaub'));
    const field = await screen.findByRole('textbox', { name: 'Neuer Ordnername' });
    expect(document.activeElement).toBe(field);
    expect((field as HTMLInputElement).selectionEnd).toBe('urlaub'.length);
    fireEvent.change(field, { target: { value: '  Reise ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() =>
      expect(calls(p, 'rename_source_folder')).toEqual([{ path: '/fotos/urlaub', name: 'Reise' }]),
    );
    await screen.findByDisplayValue('Ordner umbenannt: Reise');
    await waitFor(() => expect(labels()).toContain('Reise'));
    expect(localStorage.getItem('lumora-active-folder-path')).toBe('/fotos/Reise');
    expect(JSON.parse(localStorage.getItem('lumora-collapsed-folder-paths')!)).toEqual([
      '/fotos/Reise/strand',
    ]);
  });

  test.each([
    [
      'Escape cancels',
      (f: HTMLElement) => (
        fireEvent.change(f, { target: { value: 'Neu' } }),
        fireEvent.keyDown(f, { key: 'Escape' })
      ),
    ],
    ['an unchanged name does nothing', (f: HTMLElement) => fireEvent.keyDown(f, { key: 'Enter' })],
    [
      'a blank name does nothing',
      (f: HTMLElement) => (fireEvent.change(f, { target: { value: '  ' } }), fireEvent.blur(f)),
    ],
  ])('%s', async (_what, finish) => {
    const { p } = catalogue({ rename_source_folder: () => '/x' });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('arbeit'));
    fireEvent.doubleClick(row('arbeit'));
    finish(await screen.findByRole('textbox', { name: 'Neuer Ordnername' }));
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Neuer Ordnername' })).toBeNull());
    expect(calls(p, 'rename_source_folder')).toEqual([]);
  });

  test('a refused name is shown as the back-end says it, and the tree stays', async () => {
    const { p } = catalogue({
      rename_source_folder: () => {
        throw 'Ordnername ist nicht gültig';
      },
    });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('arbeit'));
    fireEvent.click(within(await menuOf('arbeit')).getByRole('menuitem', { name: 'Umbenennen …' }));
    const field = await screen.findByRole('textbox', { name: 'Neuer Ordnername' });
    fireEvent.change(field, { target: { value: '.versteckt' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(await screen.findByRole('dialog', { name: 'Meldung' })).toBeTruthy();
    expect(labels()).toContain('arbeit');
  });
});

describe('menu operations', () => {
  test('removing asks first; Enter does not confirm, the button does; the active folder inside it gives way to all folders', async () => {
    const { p, folders } = catalogue({
      remove_root_folder: () => {
        folders.splice(1, 2);
        return 25;
      },
    });
    localStorage.setItem('lumora-active-folder-path', '/fotos/urlaub/strand');
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('urlaub'));
    await choose('urlaub', 'Ordner aus Katalog entfernen …');
    const dialog = await screen.findByRole('dialog', { name: 'Ordner aus Katalog entfernen' });
    expect(dialog.textContent).toContain(
      '„urlaub“ mit 20 Dateien wird nur aus der Lumora entfernt. Originaldateien auf der Platte bleiben unverändert.',
    );
    fireEvent.keyDown(dialog, { key: 'Enter' });
    expect(calls(p, 'remove_root_folder')).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Aus Katalog entfernen' }));
    await screen.findByDisplayValue('25 Medien aus Katalog entfernt');
    expect(calls(p, 'remove_root_folder')).toEqual([{ path: '/fotos/urlaub' }]);
    await waitFor(() => expect(labels()).toEqual(['fotos', 'arbeit']));
    expect(localStorage.getItem('lumora-active-folder-path')).toBe('');
  });

  test('a new subfolder is asked for by name, opened and activated', async () => {
    const { p, folders } = catalogue({
      create_source_subfolder: ({ parentPath, name }) => {
        folders.push(entry(`${parentPath}/${name}`, parentPath, 2, 0));
        return `${parentPath}/${name}`;
      },
    });
    localStorage.setItem('lumora-collapsed-folder-paths', JSON.stringify(['/fotos/arbeit']));
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('arbeit'));
    await choose('arbeit', 'Neuer Unterordner …');
    const prompt = await screen.findByRole('dialog', { name: 'Neuer Unterordner' });
    expect(prompt.textContent).toContain('Neuen Unterordner in „arbeit“ anlegen:');
    const field = within(prompt).getByRole('textbox') as HTMLInputElement;
    expect(field.value).toBe('Neuer Ordner');
    fireEvent.change(field, { target: { value: 'Belege' } });
    fireEvent.click(within(prompt).getByRole('button', { name: 'Anlegen' }));
    await screen.findByDisplayValue('Unterordner angelegt: /fotos/arbeit/Belege');
    expect(calls(p, 'create_source_subfolder')).toEqual([{ parentPath: '/fotos/arbeit', name: 'Belege' }]);
    await waitFor(() => expect(row('Belege').getAttribute('aria-selected')).toBe('true'));
  });

  test('the watch switch follows the subfolder choice and draws the dots of the watched folder and those below it', async () => {
    let watched: { path: string; recursive: boolean }[] = [];
    const { p } = catalogue({
      manual_folder_watch_set: ({ path, enabled, recursive }) =>
        (watched = enabled ? [{ path, recursive }] : []),
      manual_folder_watches: () => watched,
    });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('urlaub'));
    await choose('urlaub', 'Ordner überwachen');
    await screen.findByDisplayValue('Ordnerüberwachung eingeschaltet – mit Unterordnern');
    expect(calls(p, 'manual_folder_watch_set')).toEqual([
      { path: '/fotos/urlaub', enabled: true, recursive: true },
    ]);
    expect(within(row('urlaub')).getByRole('img', { name: 'Ordnerüberwachung aktiv' }).title).toBe(
      'Ordnerüberwachung aktiv; Unterordner gemäß ‚Mit Unterordnern‘',
    );
    expect(within(row('strand')).getByRole('img').title).toBe('Durch übergeordneten Ordner mit überwacht');
    expect(within(row('arbeit')).queryByRole('img')).toBeNull();

    const menu = await menuOf('urlaub');
    const item = within(menu).getByRole('menuitemcheckbox', { name: '✓ Ordner überwachen' });
    expect(item.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(item);
    await screen.findByDisplayValue('Ordnerüberwachung ausgeschaltet');
    await waitFor(() => expect(document.querySelector('.watch-dot')).toBeNull());
  });

  test('excluded folders: the list below the folder, and the ticked one restored and refreshed', async () => {
    const { p } = catalogue({
      list_excluded_folders: () => [
        { path: '/fotos/urlaub', relative_path: 'urlaub', asset_count: 12, is_missing: false },
        { path: '/fotos/alt', relative_path: 'alt', asset_count: 3, is_missing: true },
      ],
      restore_excluded_folders: ({ paths }) => paths.length,
    });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('fotos'));
    await choose('fotos', 'Ausgeschlossene Ordner verwalten …');
    const dialog = await screen.findByRole('dialog', { name: 'Ausgeschlossene Ordner in „fotos“' });
    expect(calls(p, 'list_excluded_folders')).toEqual([{ parentPath: '/fotos' }]);
    expect(dialog.textContent).toContain('3 Dateien beim Entfernen · fehlt weiterhin');
    const restore = within(dialog).getByRole('button', {
      name: 'Ausgewählte wieder aufnehmen',
    }) as HTMLButtonElement;
    expect(restore.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole('checkbox', { name: /urlaub/ }));
    fireEvent.click(restore);
    await screen.findByDisplayValue('1 Ordner wieder aufgenommen; vollständige Aktualisierung läuft');
    expect(calls(p, 'restore_excluded_folders')).toEqual([{ paths: ['/fotos/urlaub'] }]);
    expect(calls(p, 'start_import').at(-1)).toEqual({ path: '/fotos/urlaub', refresh: true });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('reassigning asks for the new place and confirms it; cancelling the chooser changes nothing', async () => {
    const answers: (string | null)[] = [null, '/neu/urlaub'];
    // The window's start-up probe of the chooser is not a user's answer.
    const { p } = catalogue({
      choose_folder: ({ initialDirectory }) => (initialDirectory === null ? (answers.shift() ?? null) : null),
      reassign_source_folder: ({ destination }) => destination,
    });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('urlaub'));
    await choose('urlaub', 'Ordner neu zuweisen …');
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(screen.queryByRole('dialog')).toBeNull();
    await choose('urlaub', 'Ordner neu zuweisen …');
    const dialog = await screen.findByRole('dialog', { name: 'Ordner neu zuweisen' });
    expect(dialog.textContent).toContain('Bisheriger Ordner: /fotos/urlaub\nNeuer Speicherort: /neu/urlaub');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Neu zuweisen' }));
    await screen.findByDisplayValue('Ordner neu zugewiesen: /neu/urlaub');
    expect(calls(p, 'reassign_source_folder')).toEqual([
      { path: '/fotos/urlaub', destination: '/neu/urlaub' },
    ]);
  });
});

describe('folder drag', () => {
  // happy-dom does no layout: the row under the pointer is the one the test names.
  const dragTo = (from: string, to: string | null) => {
    const source = row(from);
    const target = to ? row(to) : null;
    vi.spyOn(document, 'elementFromPoint').mockReturnValue(target);
    fireEvent.pointerDown(source, { button: 0, pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(source, { pointerId: 1, clientX: 12, clientY: 12 });
    const early = document.querySelector('.drop-target');
    fireEvent.pointerMove(source, { pointerId: 1, clientX: 30, clientY: 60 });
    const marked = document.querySelector('.drop-target')?.querySelector('.tree-label')?.textContent ?? null;
    fireEvent.pointerUp(source, { pointerId: 1, clientX: 30, clientY: 60 });
    fireEvent.click(source);
    vi.restoreAllMocks();
    return { early, marked };
  };

  test('a folder dropped onto another moves there; its own parent, itself and its subtree are no targets', async () => {
    const { p, folders } = catalogue({
      move_source_folder: ({ path, targetParent }) => {
        const moved = `${targetParent}/${path.split('/').pop()}`;
        folders.splice(1, 2, entry(`${moved}`, targetParent, 2, 20), entry(`${moved}/strand`, moved, 3, 5));
        return moved;
      },
    });
    localStorage.setItem('lumora-collapsed-folder-paths', JSON.stringify(['/fotos/arbeit']));
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('strand'));
    for (const target of ['fotos', 'urlaub', 'strand', null]) {
      expect(dragTo('urlaub', target).marked).toBeNull();
    }
    expect(calls(p, 'move_source_folder')).toEqual([]);
    const { early, marked } = dragTo('urlaub', 'arbeit');
    expect(early).toBeNull();
    expect(marked).toBe('arbeit');
    await screen.findByDisplayValue('Ordner verschoben: urlaub → arbeit');
    expect(calls(p, 'move_source_folder')).toEqual([
      { path: '/fotos/urlaub', targetParent: '/fotos/arbeit' },
    ]);
    // The click that ends the drag does not activate the dragged row; the target is opened.
    expect(calls(p, 'folder_is_available')).toEqual([]);
    await waitFor(() => expect(labels()).toEqual(['fotos', 'arbeit', 'urlaub', 'strand']));
  });
});

describe('searches from the folder menu', () => {
  const plan = (matches: number) => ({
    database: '/k.sqlite',
    catalog_id: 'c',
    folder: '/fotos/urlaub',
    search_folder: '/neu',
    missing: 3,
    ambiguous: 1,
    not_found: 3 - matches,
    unavailable: 0,
    unreadable_entries: 0,
    matches: Array.from({ length: matches }, (_, i) => ({
      asset_id: i + 1,
      old_path: `/fotos/urlaub/b${i}.jpg`,
      new_path: `/neu/b${i}.jpg`,
      file_size: 10,
    })),
  });

  test('moved files: the search panel, the plan, and joining the matches', async () => {
    let finish: (v: never) => void = () => undefined;
    const { p } = catalogue({
      choose_folder: () => '/neu',
      search_relocated_files: () => new Promise((resolve) => (finish = resolve)),
      apply_relocated_files: () => 2,
      cancel_relink_search: () => null,
    });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('urlaub'));
    await choose('urlaub', 'Verschobene Dateien suchen …');
    const panel = await screen.findByRole('group', {
      name: 'Suche verschobene Dateien einschließlich Unterordnern …',
    });
    expect(panel.textContent).toContain('Es werden keine Originaldateien verändert.');
    expect(calls(p, 'search_relocated_files')).toEqual([{ folder: '/fotos/urlaub', searchFolder: '/neu' }]);
    fireEvent.click(within(panel).getByRole('button', { name: 'Abbrechen' }));
    expect(calls(p, 'cancel_relink_search')).toHaveLength(1);
    await act(async () => finish(plan(2) as never));
    const dialog = await screen.findByRole('dialog', { name: 'Verschobene Dateien suchen' });
    expect(dialog.textContent).toContain('Ausgangsordner: /fotos/urlaub');
    expect(dialog.textContent).toContain(
      '3 fehlende Dateien · 2 eindeutig zuordenbar · 1 mehrdeutig oder Ziel bereits katalogisiert · 1 ohne Treffer',
    );
    expect(within(dialog).getByRole('list', { name: 'Vorgeschlagene Zuordnungen' }).textContent).toContain(
      '→ /neu/b1.jpg',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: '2 Dateien verbinden' }));
    await screen.findByDisplayValue('2 verschobene Dateien wieder verbunden');
    expect((calls(p, 'apply_relocated_files')[0] as { plan: unknown }).plan).toEqual(plan(2));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('lumora-active-folder-path')).toBe('/neu');
  });

  test('a plan without matches cannot be applied and suggests another search folder', async () => {
    const { p } = catalogue({ choose_folder: () => '/neu', search_relocated_files: () => plan(0) });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('urlaub'));
    await choose('urlaub', 'Verschobene Dateien suchen …');
    const dialog = await screen.findByRole('dialog', { name: 'Verschobene Dateien suchen' });
    expect(dialog.textContent).toContain(
      'Keine eindeutigen Zuordnungen gefunden. Gegebenenfalls einen anderen oder engeren Suchordner wählen.',
    );
    expect(
      (within(dialog).getByRole('button', { name: '0 Dateien verbinden' }) as HTMLButtonElement).disabled,
    ).toBe(true);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Abbrechen' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  test('missing files in the visible list: the panel counts from the events, the hits become the selection', async () => {
    let finish: (v: number[]) => void = () => undefined;
    const { p } = catalogue({
      find_missing_assets: () => new Promise<number[]>((resolve) => (finish = resolve)),
      asset_stats: ({ assetIds }) => stats(assetIds ? assetIds.length : 30),
      list_assets: ({ assetIds, offset, limit }) =>
        (assetIds ?? []).slice(offset, offset + limit).map((id) => asset(id)),
    });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('urlaub'));
    await choose('urlaub', 'Fehlende in sichtbarer Auswahl suchen');
    const panel = await screen.findByRole('group', { name: 'Suche fehlende Dateien' });
    await waitFor(() => expect(calls(p, 'find_missing_assets')).toHaveLength(1));
    expect((calls(p, 'find_missing_assets')[0] as { assetIds: number[] }).assetIds).toHaveLength(30);
    act(() =>
      p.fire('missing-search-progress', { processed: 20, total: 30, missing: 2, unavailable: 4 } as never),
    );
    expect(panel.textContent).toContain('20 von 30 · 2 fehlen · 4 nicht prüfbar');
    await act(async () => finish([4, 9]));
    await screen.findByDisplayValue(
      '2 fehlende Dateien ausgewählt · 4 Dateien wegen nicht erreichbarer Ordner/Volumes nicht geprüft',
    );
    expect(screen.queryByRole('group', { name: 'Suche fehlende Dateien' })).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Nicht mehr vorhandene Dateien');
    await waitFor(() => expect(calls(p, 'asset_stats').at(-1)).toMatchObject({ assetIds: [4, 9] }));
    // The cards of the hits carry the missing mark although their records do not say so.
    await waitFor(() => expect(document.querySelectorAll('.asset-card.missing')).toHaveLength(2));
  });
});

describe('folder watch events', () => {
  test('an error shows the warning sign; a recorded change with previews starts the thumbnails and clears it', async () => {
    const { p } = catalogue({ start_thumbnail_backfill: () => null });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('fotos'));
    act(() =>
      p.fire('folder-watch-error', { folder: '/fotos', message: 'Ordner nicht erreichbar' } as never),
    );
    expect(
      screen.getByRole('img', { name: 'Automatische Übernahme: Ordner nicht erreichbar' }).textContent,
    ).toBe('⚠');
    const starts = calls(p, 'start_thumbnail_backfill').length;
    act(() =>
      p.fire('folder-watch-updated', { folder: '/fotos', ids: [3], missing: false, previews: true } as never),
    );
    await waitFor(() => expect(calls(p, 'start_thumbnail_backfill').length).toBe(starts + 1));
    expect(screen.queryByRole('img', { name: /Automatische Übernahme/ })).toBeNull();
    act(() =>
      p.fire('folder-watch-updated', {
        folder: '/fotos',
        ids: [3],
        missing: false,
        previews: false,
      } as never),
    );
    await new Promise((r) => setTimeout(r, 50));
    expect(calls(p, 'start_thumbnail_backfill').length).toBe(starts + 1);
  });

  test('a watch update or a catalogue change drops the thumbnails of the ids it names, one naming none drops all', async () => {
    const { p } = catalogue({ start_thumbnail_backfill: () => null });
    render(<App platform={p} />);
    await waitFor(() => expect(labels()).toContain('fotos'));
    const fill = () => [3, 4, 5].forEach((id) => thumbnailCache.set(id, `data:image/jpeg;base64,${id}`));
    const kept = () => [3, 4, 5].filter((id) => thumbnailCache.has(id));
    const cases: [string, unknown, number[]][] = [
      ['folder-watch-updated', { folder: '/fotos', ids: [3], missing: false, previews: false }, [4, 5]],
      ['folder-watch-updated', { folder: '/fotos', ids: [], missing: true, previews: false }, []],
      ['catalog-changed', { asset_ids: [4, 5] }, [3]],
      ['catalog-changed', null, []],
    ];
    for (const [event, payload, left] of cases) {
      thumbnailCache.invalidate();
      fill();
      act(() => p.fire(event as 'catalog-changed', payload as never));
      expect(kept(), `${event} ${JSON.stringify(payload)}`).toEqual(left);
    }
  });
});
