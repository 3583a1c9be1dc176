import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { FolderEntry, Json } from '../../platform/commands';
import { memoryPlatform, type Handlers, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore } from '../../test/fixtures';

const at = (y: number, m: number) => new Date(y, m - 1, 10, 12).getTime();
const device = [
  {
    id: 'p1',
    filename: 'IMG_0001.JPG',
    width: 400,
    height: 300,
    fileSize: 1000,
    createdAt: at(2026, 3),
    duration: 0,
    isVideo: false,
    downloaded: false,
  },
  {
    id: 'p2',
    filename: 'IMG_0002.JPG',
    width: 400,
    height: 300,
    fileSize: 2000,
    createdAt: at(2026, 2),
    duration: 0,
    isVideo: false,
    downloaded: true,
  },
  {
    id: 'p3',
    filename: 'IMG_0003.JPG',
    width: 400,
    height: 300,
    fileSize: 3000,
    createdAt: at(2025, 12),
    duration: 0,
    isVideo: false,
    downloaded: false,
  },
];
const listing = (catalogPercent = 100) =>
  ({ deviceName: 'iPhone von Kim', catalogPercent, files: device }) as unknown as Json;
const bilder: FolderEntry = {
  path: '/home/kim/Bilder',
  parent_path: null,
  name: 'Bilder',
  depth: 0,
  asset_count: 3,
  is_missing: false,
  is_trash: false,
};

function phone(extra: Handlers = {}): MemoryPlatform {
  return memoryPlatform(
    browsingCore(3, {
      list_folders: () => [bilder],
      iphone_list_files: () => listing(),
      iphone_thumbnail: () => '/9j/AA==',
      choose_folder: () => '/home/kim/Bilder/iPhone',
      iphone_download_files: () => 1,
      start_import: () => null,
      ...extra,
    }),
  );
}
const calls = (p: MemoryPlatform, cmd: string) =>
  p.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
const cards = () =>
  [...document.querySelectorAll('.asset-card[data-index] .card-name')].map((c) => c.textContent);
const openTab = async () => fireEvent.click(await screen.findByRole('tab', { name: 'iPhone' }));

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('iPhone source', () => {
  test('lists the device with its previews, counts what is shown and filters by year, month and download', async () => {
    localStorage.setItem('lumora-iphone-month', '7');
    const p = phone();
    render(<App platform={p} />);
    await openTab();
    expect(await screen.findByRole('heading', { name: 'iPhone wird eingelesen …' })).toBeTruthy();
    await waitFor(() => expect(cards()).toEqual(['IMG_0001.JPG', 'IMG_0002.JPG', 'IMG_0003.JPG']));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('iPhone von Kim');
    expect(document.querySelector('.toolbar-totals')?.textContent).toMatch(/^3 Dateien/);
    await waitFor(() =>
      expect(calls(p, 'iphone_thumbnail')).toContainEqual({ itemId: 'p1', width: 560, height: 560 }),
    );
    await waitFor(() => expect(document.querySelectorAll('.asset-card img.thumb')).toHaveLength(3));
    expect(screen.getAllByTitle('Bereits über Lumora geladen')).toHaveLength(1);

    const [year, month] = screen.getAllByRole('combobox') as HTMLSelectElement[];
    expect(month.disabled).toBe(true);
    fireEvent.change(year, { target: { value: '2026' } });
    expect(localStorage.getItem('lumora-iphone-month')).toBe('');
    await waitFor(() => expect(cards()).toEqual(['IMG_0001.JPG', 'IMG_0002.JPG']));
    expect([...month.options].map((o) => o.textContent)).toEqual(['Alle Monate', 'März', 'Februar']);
    fireEvent.change(month, { target: { value: '2' } });
    await waitFor(() => expect(cards()).toEqual(['IMG_0002.JPG']));
    fireEvent.change(year, { target: { value: '' } });
    fireEvent.click(screen.getByRole('switch', { name: /Noch nicht geladen/ }));
    await waitFor(() => expect(cards()).toEqual(['IMG_0001.JPG', 'IMG_0003.JPG']));
    expect(document.querySelector('.toolbar-totals')?.textContent).toMatch(/^2 Dateien/);
  });

  test('downloads the chosen items one by one into the remembered folder, then imports it', async () => {
    localStorage.setItem('lumora-iphone-download-folder', '/home/kim/Downloads');
    let failSecond = false;
    const p = phone({
      choose_folder: () => '/home/kim/iPhone',
      iphone_download_files: ({ itemIds }) => {
        if (failSecond && itemIds[0] === 'p3') throw 'Ungültiger Zielordner';
        return 1;
      },
    });
    render(<App platform={p} />);
    await openTab();
    await waitFor(() => expect(cards()).toHaveLength(3));
    const download = screen.getByRole('button', { name: 'Auswahl laden' }) as HTMLButtonElement;
    expect(download.disabled).toBe(true);
    expect(download.title).toBe('Bitte zuerst Medien auswählen');
    fireEvent.click(screen.getByRole('button', { name: 'IMG_0001.JPG auswählen' }));
    fireEvent.click(screen.getByRole('button', { name: 'IMG_0003.JPG auswählen' }));
    failSecond = true;
    await waitFor(() => expect(download.disabled).toBe(false));
    fireEvent.click(download);

    await screen.findByDisplayValue('1 Datei vom iPhone geladen. 1 nicht geladen.');
    expect(calls(p, 'choose_folder').at(-1)).toEqual({ initialDirectory: '/home/kim/Downloads' });
    expect(localStorage.getItem('lumora-iphone-download-folder')).toBe('/home/kim/iPhone');
    expect(calls(p, 'iphone_download_files')).toEqual([
      { itemIds: ['p1'], destination: '/home/kim/iPhone', files: [device[0]] },
      { itemIds: ['p3'], destination: '/home/kim/iPhone', files: [device[2]] },
    ]);
    // Outside every source folder: a new import, not a refresh.
    await waitFor(() => expect(calls(p, 'start_import').at(-1)).toEqual({ path: '/home/kim/iPhone' }));
    expect(screen.getByText('2 / 2')).toBeTruthy();
    // The loaded item is marked and leaves the selection; the failed one stays chosen.
    expect(screen.getAllByTitle('Bereits über Lumora geladen')).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'IMG_0001.JPG auswählen' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'IMG_0003.JPG aus Auswahl entfernen' })).toBeTruthy();
  });

  test('a destination inside a source folder is refreshed', async () => {
    const p = phone();
    render(<App platform={p} />);
    await openTab();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.contextMenu(document.querySelector('.asset-card[data-index="0"]')!, {
      clientX: 300,
      clientY: 200,
    });
    const menu = await screen.findByRole('menu');
    expect(
      within(menu)
        .getAllByRole('menuitem')
        .map((m) => m.textContent),
    ).toEqual(['Auswahl laden …', 'Auswahl löschen …', 'Dateiname kopieren']);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Auswahl laden …' }));
    await screen.findByDisplayValue('1 Datei vom iPhone geladen.');
    await waitFor(() =>
      expect(calls(p, 'start_import').at(-1)).toEqual({ path: '/home/kim/Bilder/iPhone', refresh: true }),
    );
  });

  test('the menu deletes the selection on the phone only after its question, and the items leave the list', async () => {
    const p = phone({ iphone_delete_files: ({ itemIds }) => itemIds.length });
    render(<App platform={p} />);
    await openTab();
    await waitFor(() => expect(cards()).toHaveLength(3));
    fireEvent.click(screen.getByRole('button', { name: 'IMG_0001.JPG auswählen' }));
    fireEvent.click(screen.getByRole('button', { name: 'IMG_0003.JPG auswählen' }));
    const remove = async () => {
      fireEvent.contextMenu(document.querySelector('.asset-card[data-index="1"]')!, {
        clientX: 300,
        clientY: 200,
      });
      fireEvent.click(
        within(await screen.findByRole('menu')).getByRole('menuitem', { name: 'Auswahl löschen …' }),
      );
      return screen.findByRole('dialog', { name: 'Auswahl auf dem iPhone löschen' });
    };
    const question = await remove();
    expect(question.textContent).toContain(
      '2 Dateien wird direkt auf dem iPhone gelöscht. Der lokale Katalog bleibt unverändert.',
    );
    fireEvent.click(within(question).getByRole('button', { name: 'Abbrechen' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(calls(p, 'iphone_delete_files')).toEqual([]);
    fireEvent.click(within(await remove()).getByRole('button', { name: 'Auswahl löschen' }));
    await screen.findByDisplayValue('2 Dateien auf dem iPhone gelöscht.');
    expect(calls(p, 'iphone_delete_files')).toEqual([{ itemIds: ['p1', 'p3'] }]);
    expect(cards()).toEqual(['IMG_0002.JPG']);
  });

  test('a partial listing is asked again every 1200 ms until complete; failures are retried four times', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let answers = [40, 40, 100];
    const p = phone({ iphone_list_files: () => listing(answers.shift() ?? 100) });
    render(<App platform={p} />);
    await act(async () => void (await vi.advanceTimersByTimeAsync(50)));
    await openTab();
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    expect(calls(p, 'iphone_list_files')).toHaveLength(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1200)));
    expect(calls(p, 'iphone_list_files')).toHaveLength(2);
    await act(async () => void (await vi.advanceTimersByTimeAsync(1200)));
    await act(async () => void (await vi.advanceTimersByTimeAsync(3000)));
    expect(calls(p, 'iphone_list_files')).toHaveLength(3);

    // Another tab ends the polling; the next visit fails five times before the error shows.
    answers = [];
    p.handlers.iphone_list_files = () => {
      throw 'Kein iPhone gefunden';
    };
    fireEvent.click(screen.getByRole('tab', { name: 'Ordner' }));
    await openTab();
    await act(async () => void (await vi.advanceTimersByTimeAsync(120 + 4 * 900 + 100)));
    expect(calls(p, 'iphone_list_files')).toHaveLength(3 + 5);
    expect(screen.getByRole('heading', { name: 'iPhone konnte nicht gelesen werden' })).toBeTruthy();
    expect(screen.getByText('Kein iPhone gefunden')).toBeTruthy();
  });
});
