import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { AssetScope, TimeBucket } from '../../platform/commands';
import { memoryPlatform, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { asset, browsingCore, idle, stats, folderEntry as entry } from '../../test/fixtures';
import { trashFolderKey } from '../../model/trees';

const folders = [
  entry('/fotos', null, 0, 30),
  entry('/fotos/urlaub', '/fotos', 1, 20),
  entry('/fotos/urlaub/strand', '/fotos/urlaub', 2, 5),
  entry('/fotos/arbeit', '/fotos', 1, 10),
  entry(trashFolderKey, null, 0, 2, { name: 'Papierkorb', is_trash: true }),
];
const buckets: TimeBucket[] = [
  { key: '2026', parent_key: null, label: '2026', level: 'year', asset_count: 30 },
  { key: '2026-03', parent_key: '2026', label: 'März 2026', level: 'month', asset_count: 30 },
  { key: '2026-03-15', parent_key: '2026-03', label: '15. März 2026', level: 'day', asset_count: 30 },
];

// Counts per folder as the back-end would give them; the statistics follow the scope asked for.
function catalogue(extra = {}): MemoryPlatform {
  const countOf = (scope: Partial<AssetScope>) =>
    scope.timeKey
      ? 30
      : scope.folderPath
        ? (folders.find((f) => f.path === scope.folderPath)?.asset_count ?? 0)
        : 30;
  return memoryPlatform(
    browsingCore(30, {
      list_folders: () => folders,
      list_time_buckets: () => buckets,
      asset_stats: (args) => stats(countOf(args)),
      asset_data: ({ id }) =>
        asset(id, {
          path: '/fotos/urlaub/strand/bild.jpg',
          captured_at: new Date(2026, 2, 15, 12).getTime() / 1000,
        }),
      folder_is_available: () => true,
      start_import: () => null,
      ...extra,
    }),
  );
}
const rows = () =>
  [...document.querySelectorAll('.source-pane .tree [role=treeitem]')].map(
    (r) => r.querySelector('.tree-label')?.textContent,
  );
const lastCall = (p: MemoryPlatform, cmd: string) =>
  p.calls.filter((c) => c.cmd === cmd).at(-1)?.args as Record<string, unknown> | undefined;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

describe('folder tree', () => {
  test('the first load shows the roots only; the marker opens a folder without activating it; a click scopes the grid', async () => {
    const p = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(rows()).toEqual(['fotos', '♲ Papierkorb']));
    expect(localStorage.getItem('lumora-folder-default-collapse-v1')).toBe('1');
    const row = (name: string) =>
      [...document.querySelectorAll<HTMLElement>('.source-pane [role=treeitem]')].find(
        (r) => r.querySelector('.tree-label')?.textContent === name,
      )!;

    fireEvent.click(row('fotos').querySelector('.tree-marker')!);
    expect(rows()).toEqual(['fotos', 'arbeit', 'urlaub', '♲ Papierkorb']);
    expect(row('fotos').getAttribute('aria-selected')).toBe('false');

    fireEvent.click(row('urlaub'));
    await waitFor(() =>
      expect(lastCall(p, 'asset_stats')).toMatchObject({
        folderPath: '/fotos/urlaub',
        includeSubfolders: true,
      }),
    );
    expect(row('urlaub').getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('urlaub');
    await waitFor(() =>
      expect(document.querySelector('.toolbar-totals')?.textContent).toMatch(/^20 Dateien/),
    );
    expect(localStorage.getItem('lumora-active-folder-path')).toBe('/fotos/urlaub');
    expect(JSON.parse(localStorage.getItem('lumora-collapsed-folder-paths')!)).not.toContain('/fotos');
    expect(lastCall(p, 'folder_is_available')).toEqual({ path: '/fotos/urlaub' });

    fireEvent.click(screen.getByRole('switch', { name: /Mit Unterordnern/ }));
    await waitFor(() =>
      expect(lastCall(p, 'asset_stats')).toMatchObject({
        folderPath: '/fotos/urlaub',
        includeSubfolders: false,
      }),
    );
    expect(localStorage.getItem('lumora-include-subfolders')).toBe('false');
  });

  test('arrow keys walk the rows and activate each; a folder that went away is marked missing', async () => {
    localStorage.setItem('lumora-folder-default-collapse-v1', '1');
    const p = catalogue({ folder_is_available: ({ path }: { path: string }) => path !== '/fotos/arbeit' });
    render(<App platform={p} />);
    await waitFor(() => expect(rows()).toEqual(['fotos', 'arbeit', 'urlaub', 'strand', '♲ Papierkorb']));
    const all = screen.getByRole('treeitem', { name: /Alle Ordner/ });
    all.focus();
    fireEvent.keyDown(all, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    await waitFor(() => expect(lastCall(p, 'asset_stats')).toMatchObject({ folderPath: '/fotos/arbeit' }));
    await waitFor(() =>
      expect(document.querySelector('.tree-row.missing .tree-missing')?.textContent).toBe(' fehlt'),
    );
  });

  test('the trash row offers only refreshing, which reloads without an import', async () => {
    const p = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(rows()).toContain('♲ Papierkorb'));
    const trashRow = screen.getByTitle('Nur von Lumora in den Papierkorb gelegte Dateien');
    fireEvent.contextMenu(trashRow, { clientX: 40, clientY: 300 });
    const menu = await screen.findByRole('menu');
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((m) => m.textContent),
    ).toEqual(['Aktualisieren']);
    const statsBefore = p.calls.filter((c) => c.cmd === 'list_folders').length;
    fireEvent.click(within(menu).getByRole('menuitem'));
    await screen.findByDisplayValue('Papierkorb aktualisiert');
    expect(p.calls.filter((c) => c.cmd === 'list_folders').length).toBe(statsBefore + 1);
    expect(p.calls.some((c) => c.cmd === 'start_import' && (c.args as { refresh?: boolean }).refresh)).toBe(
      false,
    );
  });

  test('"Aktualisieren" on a folder starts a refreshing import; hiding and showing folders', async () => {
    localStorage.setItem('lumora-folder-default-collapse-v1', '1');
    const p = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(rows()).toHaveLength(5));
    const open = async (name: string) => {
      const row = [...document.querySelectorAll<HTMLElement>('.source-pane [role=treeitem]')].find(
        (r) => r.querySelector('.tree-label')?.textContent === name,
      )!;
      fireEvent.contextMenu(row, { clientX: 40, clientY: 200 });
      return screen.findByRole('menu');
    };
    fireEvent.click(within(await open('urlaub')).getByRole('menuitem', { name: 'Aktualisieren' }));
    await waitFor(() =>
      expect(lastCall(p, 'start_import')).toEqual({ path: '/fotos/urlaub', refresh: true }),
    );

    fireEvent.click(within(await open('urlaub')).getByRole('menuitem', { name: 'Andere Ordner ausblenden' }));
    await waitFor(() => expect(rows()).toEqual(['fotos', 'urlaub', 'strand']));
    fireEvent.click(within(await open('strand')).getByRole('menuitem', { name: 'Alle Ordner zeigen' }));
    await waitFor(() => expect(rows()).toEqual(['fotos', 'arbeit', 'urlaub', 'strand', '♲ Papierkorb']));
    expect(lastCall(p, 'asset_stats')).toMatchObject({ folderPath: '/fotos/urlaub/strand' });
    fireEvent.click(within(await open('fotos')).getByRole('menuitem', { name: 'Alle einklappen' }));
    await waitFor(() => expect(rows()).toEqual(['fotos', '♲ Papierkorb']));
  });
});

describe('time tree', () => {
  test('switching from a folder follows the selected asset to its day, sorted by time taken', async () => {
    sessionStorage.setItem('lumora-selected-assets', '[7]');
    const p = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Zeit' })).toBeTruthy());
    await act(async () => {
      fireEvent.click(screen.getByRole('tab', { name: 'Zeit' }));
    });
    await waitFor(() =>
      expect(lastCall(p, 'asset_stats')).toMatchObject({ timeKey: '2026-03-15', folderPath: null }),
    );
    // The buckets are asked for 200 ms after the tree is shown.
    expect(
      (await screen.findByRole('treeitem', { name: /15\. März 2026/ })).getAttribute('aria-selected'),
    ).toBe('true');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('15. März 2026');
    expect(lastCall(p, 'list_assets')).toMatchObject({ sortOrder: 'captured_asc' });
    expect(document.querySelector('.status-left')?.textContent).toContain('Auswahl: 1');
    expect(localStorage.getItem('lumora-active-time-key')).toBe('2026-03-15');

    fireEvent.click(screen.getByRole('treeitem', { name: /Alle Zeiten/ }));
    await waitFor(() => expect(lastCall(p, 'asset_stats')).toMatchObject({ timeKey: null }));
    expect(document.querySelector('.status-left')?.textContent).toContain('Auswahl: 0');
  });
});

describe('time tree failures', () => {
  test('the buckets are asked for 200 ms after the tab is shown, and a failure is worded', async () => {
    const p = catalogue({ list_time_buckets: () => Promise.reject('kaputt') });
    render(<App platform={p} />);
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Zeit' })).toBeTruthy());
    const asked = () => p.calls.filter((c) => c.cmd === 'list_time_buckets').length;
    const before = asked();
    fireEvent.click(screen.getByRole('tab', { name: 'Zeit' }));
    await new Promise((r) => setTimeout(r, 100));
    expect(asked()).toBe(before);
    await waitFor(() =>
      expect(document.querySelector<HTMLInputElement>('.status-text')?.value).toBe(
        'Zeitbaum konnte nicht geladen werden: kaputt',
      ),
    );
    expect(asked()).toBe(before + 1);
  });
});

describe('place tree', () => {
  const places = [
    { key: 'place:deutschland', parent_key: null, label: 'Deutschland', asset_count: 3 },
    { key: 'place:deutschland › köln', parent_key: 'place:deutschland', label: 'Köln', asset_count: 1 },
    { key: 'place:deutschland › berlin', parent_key: 'place:deutschland', label: 'Berlin', asset_count: 2 },
    { key: 'place:spanien', parent_key: null, label: 'Spanien', asset_count: 4 },
    { key: 'place:spanien › madrid', parent_key: 'place:spanien', label: 'Madrid', asset_count: 4 },
  ];

  test('the tab opens the tree at the single selected photo’s place; a row scopes the grid and keeps the selection', async () => {
    sessionStorage.setItem('lumora-selected-assets', '[7]');
    const p = catalogue({
      list_location_buckets: () => places,
      asset_data: ({ id }: { id: number }) => asset(id, { location_name: 'Berlin, Deutschland' }),
    });
    render(<App platform={p} />);
    const tab = await screen.findByRole('tab', { name: 'Orte' });
    await act(async () => {
      fireEvent.click(tab);
    });
    await waitFor(() =>
      expect(lastCall(p, 'asset_stats')).toMatchObject({
        locationKey: 'place:deutschland › berlin',
        folderPath: null,
        timeKey: null,
      }),
    );
    // The way to Berlin is open, Spain is closed; Berlin before Köln by name.
    expect(rows()).toEqual(['Alle Orte', 'Deutschland', 'Berlin', 'Köln', 'Spanien']);
    expect(screen.getByRole('treeitem', { name: /Berlin/ }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Berlin');

    fireEvent.click(screen.getByRole('treeitem', { name: /Spanien/ }).querySelector('.tree-marker')!);
    expect(rows()).toContain('Madrid');
    fireEvent.click(screen.getByRole('treeitem', { name: /Madrid/ }));
    await waitFor(() =>
      expect(lastCall(p, 'asset_stats')).toMatchObject({ locationKey: 'place:spanien › madrid' }),
    );
    expect(document.querySelector('.status-left')?.textContent).toContain('Auswahl: 1');
    expect(localStorage.getItem('lumora-active-location-key')).toBe('place:spanien › madrid');

    fireEvent.contextMenu(screen.getByRole('treeitem', { name: /Madrid/ }), { clientX: 40, clientY: 200 });
    fireEvent.click(
      within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Andere Orte ausblenden' }),
    );
    expect(rows()).toEqual(['Alle Orte', 'Madrid']);
    fireEvent.contextMenu(screen.getByRole('treeitem', { name: /Madrid/ }), { clientX: 40, clientY: 200 });
    fireEvent.click(
      within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Alle Orte zeigen' }),
    );
    fireEvent.contextMenu(screen.getByRole('treeitem', { name: /Madrid/ }), { clientX: 40, clientY: 200 });
    fireEvent.click(
      within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Alle einklappen' }),
    );
    expect(rows()).toEqual(['Alle Orte', 'Deutschland', 'Spanien']);

    fireEvent.click(screen.getByRole('treeitem', { name: /Alle Orte/ }));
    await waitFor(() => expect(lastCall(p, 'asset_stats')).toMatchObject({ locationKey: null }));
  });

  test('photos without names are told of with the reason; the button runs the lookup, whose progress replaces it', async () => {
    let problem: string | null = null;
    const p = catalogue({
      list_location_buckets: () => [],
      unnamed_place_status: () => ({ unnamed_count: 2, problem }),
      start_location_address_backfill: () => {
        problem = 'Keine Verbindung zum Ortsdienst https://geo (Could not resolve host)';
        return null;
      },
      location_address_progress: () => ({
        ...idle,
        running: true,
        message: 'Ermittle Adressen aus Koordinaten – 1 von 2',
      }),
    });
    render(<App platform={p} />);
    const tab = await screen.findByRole('tab', { name: 'Orte' });
    await act(async () => {
      fireEvent.click(tab);
    });
    const notice = () => document.querySelector<HTMLElement>('.place-names-notice');
    await waitFor(() =>
      expect(notice()?.textContent).toContain('2 Fotos mit GPS-Position haben noch keinen Ortsnamen.'),
    );
    expect(notice()?.getAttribute('role')).toBe('status');
    expect(document.querySelector('.source-pane .pane-hint')).toBeNull();
    fireEvent.click(within(notice()!).getByRole('button', { name: 'Ortsnamen ermitteln' }));
    await waitFor(() =>
      expect(notice()?.textContent).toContain('Ermittle Adressen aus Koordinaten – 1 von 2'),
    );
    expect(notice()?.querySelector('button')).toBeNull();
    // The job ends: the pane reads again and says why the names are still missing.
    act(() =>
      p.fire('location-progress', {
        ...idle,
        message: 'Präziser Adressabgleich fertig: 0 Adressen ergänzt, 2 ohne Ergebnis',
      }),
    );
    await waitFor(() =>
      expect(notice()?.textContent).toContain(
        'Ortsnamen konnten nicht ermittelt werden: Keine Verbindung zum Ortsdienst https://geo (Could not resolve host).',
      ),
    );
    expect(notice()?.getAttribute('role')).toBe('alert');
    expect(notice()?.querySelector('button')?.textContent).toBe('Erneut versuchen');
  });

  test('a stored place key of an older form is read back as a bucket key; stored garbage is dropped', async () => {
    localStorage.setItem('lumora-source-mode', 'places');
    localStorage.setItem('lumora-active-location-key', 'manual:Deutschland › Berlin');
    localStorage.setItem('lumora-collapsed-location-keys', JSON.stringify(['auto:Spanien', ' › ', 3]));
    const p = catalogue({ list_location_buckets: () => places });
    render(<App platform={p} />);
    const tab = await screen.findByRole('tab', { name: 'Orte' });
    await act(async () => {
      fireEvent.click(tab);
    });
    await waitFor(() =>
      expect(lastCall(p, 'asset_stats')).toMatchObject({ locationKey: 'place:deutschland › berlin' }),
    );
    expect(rows()).toEqual(['Alle Orte', 'Deutschland', 'Berlin', 'Köln', 'Spanien']);
    expect(JSON.parse(localStorage.getItem('lumora-collapsed-location-keys')!)).toEqual(['place:spanien']);
  });
});
