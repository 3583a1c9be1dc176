import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import type { AssetRecord } from '../../platform/commands';
import { storageKeys } from '../../platform/storage';
import { App } from '../../app/App';
import { card, menu, openMenu, statusIs } from '../../test/gridMenu';
import { asset, browsingCore, folderEntry } from '../../test/fixtures';
import { assetSummary } from '../../model/assetSummary';
import { nameVariantStem } from '../../model/assetNames';
import { refreshPreviews, type PreviewRefreshProgress } from '../../state/catalogue/previewRefresh';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

const folders = [
  folderEntry('/fotos', null, 0, 5),
  folderEntry('/fotos/urlaub', '/fotos', 1, 4),
  folderEntry('/fotos/urlaub/tag1', '/fotos/urlaub', 2, 0),
];
const records: AssetRecord[] = [
  asset(1),
  asset(2, { filename: 'lied.mp3', extension: 'mp3', path: '/fotos/urlaub/lied.mp3' }),
  asset(3, { filename: 'film.mp4', extension: 'mp4', path: '/fotos/urlaub/film.mp4' }),
  asset(4, { is_trashed: true }),
  asset(5, { filename: 'export - IMG_1234.jpg', path: '/anderswo/export - IMG_1234.jpg' }),
];

async function start(handlers: Handlers = {}) {
  const platform = memoryPlatform(
    browsingCore(records.length, {
      list_folders: () => folders,
      list_assets: ({ offset, limit }) => records.slice(offset, offset + limit),
      list_asset_ids: () => records.map((r) => r.id),
      asset_data: ({ id }) => records.find((r) => r.id === id) ?? null,
      ...handlers,
    }),
  );
  render(<App platform={platform} />);
  await screen.findAllByRole('gridcell');
  return platform;
}

const choose = async (id: number, label: string) => {
  await openMenu(id);
  fireEvent.click(within(menu()).getByRole('menuitem', { name: label }));
};
const callsOf = (platform: ReturnType<typeof memoryPlatform>, cmd: string) =>
  platform.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
const later = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('the entries of the grid menu', () => {
  const common = [
    'Auswahl umkehrenStrg+I',
    'Öffnen mit›',
    'Teilen mit›',
    'KopierenStrg+C',
    'Im Dateimanager anzeigen',
    'Im Ordner zeigen',
  ];
  const copies = [
    'Name kopieren',
    'Dateiname kopieren',
    'Pfad kopieren',
    'Alle Daten kopieren',
    'Umbenennen …',
    'Namensvarianten suchen',
  ];
  const removal = ['Diese Datei aus Katalog entfernenEntf', 'Diese Datei in Papierkorb legen …Strg+Entf'];
  test.each([
    [
      'an image',
      1,
      [...common, 'Vorschau aktualisieren', ...copies, 'Ähnliche Bilder finden', 'Effekte›', ...removal],
    ],
    ['an audio file: no preview to refresh, no similar images', 2, [...common, ...copies, ...removal]],
    ['a video: no similar images', 3, [...common, 'Vorschau aktualisieren', ...copies, ...removal]],
    ['a file in the Trash', 4, ['Zurücklegen', 'Im Dateimanager zeigen']],
  ])('%s', async (_, id, labels) => {
    await start();
    await openMenu(id);
    expect(
      within(menu())
        .getAllByRole('menuitem')
        .map((b) => b.textContent),
    ).toEqual(labels);
  });

  test('after an entry is chosen a shield where the menu was takes the next press, then goes', async () => {
    await start();
    await choose(1, 'Name kopieren');
    const shield = document.querySelector<HTMLElement>('.context-menu-shield')!;
    expect([shield.style.left, shield.style.top]).toEqual(['40px', '40px']);
    expect(fireEvent.pointerDown(shield)).toBe(false); // swallowed, so the card below sees no press
    expect(document.querySelector('.context-menu-shield')).toBeNull();
  });

  test('a file in the Trash is shown in the file manager', async () => {
    const platform = await start({ reveal_asset_in_finder: () => null });
    await choose(4, 'Im Dateimanager zeigen');
    await statusIs('Im Dateimanager gezeigt');
    expect(callsOf(platform, 'reveal_asset_in_finder')).toEqual([{ id: 4 }]);
  });
});

describe('texture maps from the "Effekte" submenu', () => {
  test('normal then specular maps of the picture behind the overlay, the result in the status line', async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const platform = await start({
      generate_normal_maps: async () => {
        await held;
        return [5, 10, 20].map((s) => ({ path: `/fotos/urlaub/bild-1-N${s}.png`, asset_id: 10 + s }));
      },
      generate_specular_maps: () => [{ path: '/fotos/urlaub/bild-1-specular.png', asset_id: 40 }],
    });
    await openMenu(1);
    fireEvent.click(within(menu()).getByRole('menuitem', { name: 'Effekte' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Textur-Maps: N5 · N10 · N20 + Specular' }));
    expect(screen.queryByRole('menu', { name: 'Medium' })).toBeNull();
    const overlay = await screen.findByRole('status', { name: 'Textur-Maps werden erzeugt' });
    expect(overlay.textContent).toBe('Textur-Maps: Stufen 5 · 10 · 20');
    await statusIs('Textur-Maps N5, N10, N20 und Specular werden für 1 Bild erzeugt …');
    release();
    await statusIs('Textur-Maps fertig: 4 PNG-Varianten · bild-1-specular.png');
    expect(screen.queryByRole('status', { name: 'Textur-Maps werden erzeugt' })).toBeNull();
    expect(callsOf(platform, 'generate_normal_maps')).toEqual([{ assetIds: [1] }]);
    expect(callsOf(platform, 'generate_specular_maps')).toEqual([{ assetIds: [1] }]);
  });

  test('a failure shows in the message box', async () => {
    await start({
      generate_normal_maps: () => Promise.reject('Originaldatei nicht gefunden: /fotos/bild-1.jpg'),
    });
    await openMenu(1);
    fireEvent.click(within(menu()).getByRole('menuitem', { name: 'Effekte' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Textur-Maps: N5 · N10 · N20 + Specular' }));
    const box = await screen.findByRole('dialog');
    expect(box.textContent).toContain('Originaldatei nicht gefunden: /fotos/bild-1.jpg');
  });
});

describe('"Im Ordner zeigen"', () => {
  test('opens the deepest folder holding the file, selects and focuses it there, and leaves a hit order', async () => {
    localStorage.setItem(storageKeys.sortSource, 'selection_order');
    const platform = await start();
    // In the selection view, sorted by hit order, with a search text.
    fireEvent.click(within(card(3)).getByRole('button', { name: 'film.mp4 auswählen' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Auswahl' }));
    await waitFor(() => expect(document.querySelectorAll('.asset-card[data-asset-id]').length).toBe(5));
    await choose(3, 'Im Ordner zeigen');
    await statusIs('Im Source-Ordner ausgewählt: urlaub');
    await waitFor(() => expect(card(3).classList.contains('focused')).toBe(true));
    expect(document.querySelector('.tree-row.active')?.getAttribute('data-key')).toBe('/fotos/urlaub');
    expect(screen.getByRole('tab', { name: 'Ordner' }).getAttribute('aria-selected')).toBe('true');
    expect(
      [...document.querySelectorAll('.asset-card.selected')].map((c) => c.getAttribute('data-asset-id')),
    ).toEqual(['3']);
    const listing = callsOf(platform, 'list_asset_ids').at(-1);
    expect(listing).toMatchObject({
      query: '',
      folderPath: '/fotos/urlaub',
      includeSubfolders: true,
      assetIds: null,
      sortOrder: 'captured_desc',
    });
  });

  test('a file outside every source folder is reported and nothing changes', async () => {
    await start();
    await choose(5, 'Im Ordner zeigen');
    await statusIs('Ordner ist nicht im Source-Baum');
    expect(document.querySelector('.tree-row.active')?.textContent).toContain('Alle Ordner');
  });
  test("the analysis panel's current file opens it in its folder", async () => {
    const platform = await start();
    const running = {
      running: true,
      cancelled: false,
      root: null,
      discovered: 9,
      processed: 4,
      imported: 0,
      skipped: 0,
      failed: 0,
      current_file: 'film.mp4',
      current_asset_id: 3,
      message: 'Bildanalyse läuft',
    };
    await act(async () => {
      platform.fire('analysis-progress', running);
      await new Promise((r) => requestAnimationFrame(() => r(null)));
    });
    const panel = await screen.findByRole('group', { name: 'Bildanalyse läuft' });
    expect(panel.textContent).toContain('4 von 9 · film.mp4');
    fireEvent.click(within(panel).getByRole('button', { name: 'film.mp4' }));
    await statusIs('Im Source-Ordner ausgewählt: urlaub');
    expect(callsOf(platform, 'asset_data')).toContainEqual({ id: 3 });
    await waitFor(() => expect(card(3).classList.contains('focused')).toBe(true));
  });
});

describe('refreshing previews', () => {
  const steps = (
    failing: Record<number, string>,
    names: Record<number, string | null>,
    stopAfter = Infinity,
  ) => {
    const seen: PreviewRefreshProgress[] = [];
    const refreshed: number[] = [];
    return {
      seen,
      refreshed,
      steps: {
        refresh: async (id: number) => {
          if (failing[id]) throw failing[id];
        },
        fileName: async (id: number) => names[id] ?? null,
        refreshed: (id: number) => refreshed.push(id),
        progress: (p: PreviewRefreshProgress) => seen.push(p),
        stopped: () => seen.length > stopAfter,
      },
    };
  };
  test.each([
    ['one file', [7], {}, {}, Infinity, [7], 'Vorschau aktualisiert', null],
    ['three files', [1, 2, 3], {}, {}, Infinity, [1, 2, 3], '3 Vorschauen aktualisiert', null],
    [
      'failures name the first one by its file',
      [1, 2, 3],
      { 2: 'Datei fehlt', 3: 'kaputt' },
      { 2: 'b.jpg', 3: 'c.jpg' },
      Infinity,
      [1],
      null,
      '2 von 3 Vorschauen fehlgeschlagen. Erste Ursache: b.jpg: Datei fehlt',
    ],
    [
      'an asset that cannot be loaded is named by its id',
      [9],
      { 9: 'Bild nicht im Katalog gefunden' },
      {},
      Infinity,
      [],
      null,
      '1 von 1 Vorschauen fehlgeschlagen. Erste Ursache: ID 9: Bild nicht im Katalog gefunden',
    ],
    [
      'a stop ends before the next file, failures or not',
      [1, 2, 3],
      { 1: 'kaputt' },
      {},
      1,
      [],
      null,
      'Vorschau-Aktualisierung gestoppt: 1 von 3 bearbeitet.',
    ],
  ])('%s', async (_, ids, failing, names, stopAfter, refreshed, notice, failure) => {
    const run = steps(failing, names, stopAfter);
    const outcome = refreshPreviews(ids, run.steps);
    if (notice) await expect(outcome).resolves.toBe(notice);
    else await expect(outcome).rejects.toBe(failure);
    expect(run.refreshed).toEqual(refreshed);
    expect(run.seen.at(-1)).toEqual({
      processed: Math.min(ids.length, stopAfter),
      total: ids.length,
      failed: Object.keys(failing).length > 0 ? Math.min(Object.keys(failing).length, stopAfter) : 0,
    });
  });

  test('the selection is refreshed one file at a time under a panel with a stop button; a second start is refused', async () => {
    const pending: (() => void)[] = [];
    const platform = await start({
      refresh_asset_preview: () => new Promise<null>((resolve) => pending.push(() => resolve(null))),
    });
    fireEvent.click(within(card(1)).getByRole('button', { name: 'bild-1.jpg auswählen' }));
    fireEvent.click(within(card(3)).getByRole('button', { name: 'film.mp4 auswählen' }));
    await choose(1, 'Vorschau aktualisieren');
    const panel = await screen.findByRole('group', { name: 'Vorschauen aktualisieren' });
    expect(panel.textContent).toContain('0 von 2');
    await choose(1, 'Vorschau aktualisieren');
    await statusIs('Eine Vorschau-Aktualisierung läuft bereits.');
    pending.shift()!();
    await waitFor(() => expect(panel.textContent).toContain('1 von 2'));
    fireEvent.click(within(panel).getByRole('button', { name: 'Stoppen' }));
    await waitFor(() => expect(pending).toHaveLength(1));
    pending.shift()!();
    await statusIs('Vorschau-Aktualisierung gestoppt: 2 von 2 bearbeitet.');
    expect(screen.queryByRole('group', { name: 'Vorschauen aktualisieren' })).toBeNull();
    expect(callsOf(platform, 'refresh_asset_preview')).toEqual([{ id: 1 }, { id: 3 }]);
  });

  test('an asset that is not selected is refreshed alone', async () => {
    const platform = await start({ refresh_asset_preview: () => null });
    fireEvent.click(within(card(1)).getByRole('button', { name: 'bild-1.jpg auswählen' }));
    await choose(3, 'Vorschau aktualisieren');
    await statusIs('Vorschau aktualisiert');
    expect(callsOf(platform, 'refresh_asset_preview')).toEqual([{ id: 3 }]);
  });
});

describe('copying texts of an asset', () => {
  test('the summary of a photo lists every field, a missing one as "-"', () => {
    const photo = asset(1, {
      filename: 'IMG_1.JPG',
      path: '/fotos/urlaub/IMG_1.JPG',
      extension: 'jpg',
      width: 4000,
      height: 3000,
      file_size: 3 * 1024 * 1024 + 300 * 1024,
      captured_at: 0,
      camera_make: 'Canon',
      camera_model: 'EOS R6',
      aperture: 'f/2.8',
      shutter: '1/125 s',
      iso: '400',
      gps_latitude: 52.5200081,
      gps_longitude: 13.4,
      location_name: 'Berlin',
      keywords: 'Urlaub, Stadt',
      rating: 4,
    });
    expect(assetSummary(photo).split('\n')).toEqual([
      'Name: IMG_1.JPG',
      'Ordner: /fotos/urlaub',
      'Pfad: /fotos/urlaub/IMG_1.JPG',
      'Dateigroesse: 3,3 MB',
      'Abmessungen: 4000 x 3000',
      'Aufnahme: -',
      `Geaendert: ${new Date(1700000000 * 1000).toLocaleString('de-DE')}`,
      'Kamera: Canon EOS R6',
      'Objektiv: -',
      'Belichtung: f/2.8 | 1/125 s | ISO 400',
      'Ort: Berlin',
      'EXIF-Ort: -',
      'Adresse: -',
      'Koordinaten: 52,520008, 13,4',
      'KI-Prompt: -',
      'Schlagworte: Urlaub, Stadt',
      'Bewertung: 4',
    ]);
  });

  test('the summary of an audio file has its tags, and format and rate only with technical data', () => {
    const song = asset(2, {
      filename: 'lied.flac',
      path: '/lied.flac',
      extension: 'FLAC',
      width: null,
      height: null,
      file_size: 0,
      audio_title: 'Lied',
      audio_duration: '3:05',
      rating: 0,
    });
    const lines = assetSummary(song).split('\n');
    expect(lines.slice(0, 7)).toEqual([
      'Name: lied.flac',
      'Ordner: /lied.flac',
      'Pfad: /lied.flac',
      'Dateigroesse: 0 B',
      'Laufzeit: 3:05',
      'Format: -',
      'Rate: -',
    ]);
    expect(lines.slice(7).map((l) => l.split(':')[0])).toEqual([
      'Titel',
      'Künstler',
      'Album',
      'Album-Künstler',
      'Track',
      'CD',
      'Jahr',
      'Genre',
      'Komponist',
      'Kommentar',
      'Geaendert',
      'Bewertung',
    ]);
    expect(lines[7]).toBe('Titel: Lied');
    expect(lines.at(-1)).toBe('Bewertung: 0');
    const withTech = assetSummary(song, {
      format: 'FLAC',
      codec: 'flac',
      sample_rate: 44100,
      bit_rate: 912345,
    }).split('\n');
    expect(withTech.slice(5, 7)).toEqual(['Format: FLAC · flac', 'Rate: 44,1 kHz · 912 kbit/s']);
  });

  test('"Alle Daten kopieren" puts the summary on the clipboard', async () => {
    const written: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (t: string) => void written.push(t) },
    });
    await start();
    await choose(1, 'Alle Daten kopieren');
    await statusIs('Mediendaten kopiert');
    expect(written).toEqual([assetSummary(records[0])]);
  });
});

describe('searching for name variants and similar images', () => {
  test.each([
    ['IMG_1234.jpg', 'IMG_1234'],
    ['export - IMG_1234.jpg', 'IMG_1234'],
    ['Bearbeitet__Strand.tif', 'Strand'],
    ['RESIZED-scaled-foto.png', 'scaled-foto'],
    ['exporte.jpg', 'exporte'],
    ['copy_.jpg', 'copy_'],
    ['.profil', '.profil'],
  ])('%s searches for %s', (name, stem) => expect(nameVariantStem(name)).toBe(stem));

  test('"Namensvarianten suchen" searches at once for the stem without its prefix', async () => {
    const platform = await start();
    await choose(5, 'Namensvarianten suchen');
    await statusIs('Namensvarianten suchen: IMG_1234');
    expect((screen.getByRole('searchbox', { name: 'Suche' }) as HTMLInputElement).value).toBe('IMG_1234');
    await waitFor(() =>
      expect(
        callsOf(platform, 'list_assets').some((a) => a.query === 'IMG_1234' && a.assetIds === null),
      ).toBe(true),
    );
    expect(document.querySelector('.toolbar-title h1')?.textContent).toBe('Suche');
  });

  test('similar images become the selection in hit order, the image first; none found says so', async () => {
    const hits = [asset(3), asset(1), asset(2)].map((a, i) => ({ asset: a, distance: i }));
    let answer = hits;
    const platform = await start({ find_similar_assets: () => answer });
    await choose(1, 'Ähnliche Bilder finden');
    await statusIs('2 ähnliche Bilder gefunden (Schwelle 26)');
    expect(callsOf(platform, 'find_similar_assets')).toEqual([{ assetId: 1, maxDistance: 26, limit: 1000 }]);
    await waitFor(() =>
      expect(callsOf(platform, 'list_assets').at(-1)).toMatchObject({
        assetIds: [1, 3, 2],
        sortOrder: 'selection_order',
      }),
    );
    expect(screen.getByRole('tab', { name: 'Auswahl' }).getAttribute('aria-selected')).toBe('true');
    answer = [];
    await choose(1, 'Ähnliche Bilder finden');
    await statusIs('Keine ähnlichen Bilder gefunden (Schwelle 26)');
  });
  test('a new threshold searches again once it has stayed for 220 ms, keeping the focused position', async () => {
    const platform = await start({
      find_similar_assets: () => [asset(3), asset(2)].map((a, i) => ({ asset: a, distance: i })),
    });
    await choose(1, 'Ähnliche Bilder finden');
    await statusIs('2 ähnliche Bilder gefunden (Schwelle 26)');
    await waitFor(() => expect(card(3)).toBeTruthy());
    fireEvent.click(card(3));
    await waitFor(() => expect(card(3).classList.contains('focused')).toBe(true));
    const field = screen.getByRole('spinbutton');
    fireEvent.change(field, { target: { value: '30' } });
    fireEvent.change(field, { target: { value: '31' } });
    await statusIs('2 ähnliche Bilder gefunden (Schwelle 31)');
    expect(callsOf(platform, 'find_similar_assets').map((a) => a.maxDistance)).toEqual([26, 31]);
    await later();
    expect(card(3).classList.contains('focused')).toBe(true);
  });
});

describe('Ctrl+C in the grid', () => {
  const ctrlC = (target: Element) => fireEvent.keyDown(target, { key: 'c', ctrlKey: true });
  test('copies the focused file, names audio as such, and needs a focused item', async () => {
    const platform = await start({ copy_asset_file: () => null });
    const grid = screen.getByRole('grid', { name: 'Medien' });
    ctrlC(grid);
    await statusIs('Kein aktuelles Medium zum Kopieren vorhanden.');
    fireEvent.click(card(3));
    ctrlC(grid);
    await statusIs('Medium kopiert');
    fireEvent.click(card(2));
    ctrlC(grid);
    await statusIs('Audio kopiert');
    expect(callsOf(platform, 'copy_asset_file')).toEqual([{ id: 3 }, { id: 2 }]);
  });

  test('outside the grid and in text fields it is left to the page', async () => {
    const platform = await start({ copy_asset_file: () => null });
    fireEvent.click(card(3));
    ctrlC(document.body);
    fireEvent.click(screen.getByRole('button', { name: 'Suchfeld einblenden' }));
    ctrlC(await screen.findByRole('searchbox', { name: 'Suche' }));
    await later();
    expect(callsOf(platform, 'copy_asset_file')).toEqual([]);
  });
});
