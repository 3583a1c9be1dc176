import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { AssetRecord } from '../../platform/commands';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { App } from '../../app/App';
import { asset, browsingCore, folderEntry } from '../../test/fixtures';
import { card, statusIs } from '../../test/gridMenu';

const photo = asset(1, {
  filename: 'strand.jpg',
  path: '/fotos/strand.jpg',
  width: 4000,
  height: 3000,
  file_size: 3_500_000,
  camera_make: 'Canon',
  camera_model: 'EOS R5',
  lens: 'RF 24-105mm',
  iso: '200',
  aperture: 'f/4.0',
  gps_latitude: 52.52,
  gps_longitude: 13.405,
  location_address: 'Berlin',
  keywords: 'a, b',
});
const song = asset(2, {
  filename: 'lied.mp3',
  path: '/musik/lied.mp3',
  extension: 'mp3',
  audio_title: 'Sommer',
  audio_duration: '3:12',
});

let written: string[] = [];

function start(records: AssetRecord[], handlers: Handlers = {}) {
  const p = memoryPlatform(
    browsingCore(records.length, {
      list_folders: () => [folderEntry('/fotos', null, 0, records.length)],
      list_assets: ({ offset, limit }) => records.slice(offset, offset + limit),
      list_asset_ids: () => records.map((r) => r.id),
      list_manual_locations: () => [{ name: 'Deutschland › Berlin › Mitte', pinned: false }],
      list_location_buckets: () => [],
      audio_technical_metadata: () => ({ format: 'mp3', codec: 'mp3', sample_rate: 44100, bit_rate: 192000 }),
      audio_analysis: () => ({
        bpm: 121.6,
        musical_key: 'A',
        musical_scale: 'minor',
        key_strength: 0.834,
        danceability: 1.234,
        genre_labels: 'Pop, Rock',
        mood_labels: null,
      }),
      audio_text_track: () => '<b onclick="alert(1)">Erste Zeile</b>\nZweite Zeile',
      ...handlers,
    }),
  );
  render(<App platform={p} />);
  return p;
}

async function openInfo(id: number) {
  await waitFor(() => expect(card(id)).toBeTruthy());
  fireEvent.click(card(id));
  fireEvent.click(screen.getByRole('tab', { name: 'Info' }));
  return screen.findByLabelText('Info');
}

const row = (panel: HTMLElement, label: string) =>
  within(panel).getAllByText(label, { selector: 'dt' })[0].nextElementSibling as HTMLElement;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  written = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (t: string) => void written.push(t) },
  });
});
afterEach(cleanup);

describe('the info tab', () => {
  test('without a focused file it says how to get one; the slideshow tab waits for a collection', async () => {
    start([photo]);
    await waitFor(() => expect(card(1)).toBeTruthy());
    fireEvent.click(screen.getByRole('tab', { name: 'Info' }));
    expect(await screen.findByText('Keine Datei fokussiert')).toBeTruthy();
    const slideshow = screen.getByRole('tab', { name: 'Diaschau-Editor' });
    expect((slideshow as HTMLButtonElement).disabled).toBe(true);
    expect(slideshow.title).toBe('Bitte zuerst eine Sammlung auswählen');
  });

  test('an image shows its rows; a click copies a value, never the dash', async () => {
    start([photo]);
    const panel = await openInfo(1);
    await waitFor(() => expect(row(panel, 'Name').textContent).toBe('strand.jpg'));
    expect(row(panel, 'Größe').textContent).toBe('3,3 MB');
    expect(row(panel, 'Pixel').textContent).toBe('4000 × 3000');
    expect(row(panel, 'Belichtung').textContent).toBe('f/4.0 · ISO 200');
    expect(row(panel, 'Koordinaten').textContent).toBe('52,52, 13,405');
    expect(row(panel, 'Objektiv').textContent).toBe('RF 24-105mm');
    fireEvent.click(row(panel, 'Objektiv'));
    fireEvent.click(row(panel, 'EXIF-Ort'));
    await waitFor(() => expect(written).toEqual(['RF 24-105mm']));
    expect(row(panel, 'EXIF-Ort').textContent).toBe('—');
  });

  test('Ctrl+C copies the last value pointed at, or the path; not from a text field', async () => {
    start([photo]);
    const panel = await openInfo(1);
    await waitFor(() => expect(row(panel, 'Name').textContent).toBe('strand.jpg'));
    act(() => void fireEvent.keyDown(document.body, { key: 'c', ctrlKey: true }));
    await waitFor(() => expect(written).toEqual(['/fotos/strand.jpg']));
    fireEvent.focus(row(panel, 'Kamera'));
    act(() => void fireEvent.keyDown(document.body, { key: 'c', ctrlKey: true }));
    await waitFor(() => expect(written).toEqual(['/fotos/strand.jpg', 'Canon EOS R5']));
    act(() => void fireEvent.keyDown(screen.getByLabelText('Manuell'), { key: 'c', ctrlKey: true }));
    act(() => void fireEvent.keyDown(document.body, { key: 'c', ctrlKey: true, altKey: true }));
    await new Promise((r) => setTimeout(r, 20));
    expect(written).toHaveLength(2);
  });

  test('the tooltip waits 180 ms and shows label and value', async () => {
    start([photo]);
    const panel = await openInfo(1);
    await waitFor(() => expect(row(panel, 'Pfad').textContent).toBe('/fotos/strand.jpg'));
    fireEvent.pointerEnter(row(panel, 'Pfad'), { clientX: 100, clientY: 40 });
    expect(screen.queryByRole('tooltip')).toBeNull();
    const tip = await screen.findByRole('tooltip');
    expect(tip.textContent).toBe('Pfad/fotos/strand.jpg');
    expect(tip.style.left).toBe('112px');
    fireEvent.pointerLeave(row(panel, 'Pfad'));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  test('an audio file shows technical data and analysis; its lyrics open as plain text and keep the keys', async () => {
    const p = start([song]);
    const panel = await openInfo(2);
    await waitFor(() => expect(row(panel, 'Rate').textContent).toBe('44,1 kHz · 192 kbit/s'));
    expect(row(panel, 'Format').textContent).toBe('mp3 · mp3');
    expect(row(panel, 'Tempo-Vorschlag').textContent).toBe('122 BPM');
    expect(row(panel, 'Tonart').textContent).toBe('A minor');
    expect(row(panel, 'Sicherheit').textContent).toBe('83 %');
    expect(row(panel, 'Tanzbarkeit (0–3)').textContent).toBe('1,23');
    expect(row(panel, 'Genre').textContent).toBe('Pop\nRock');
    expect(screen.getByLabelText('Titel')).toHaveProperty('value', 'Sommer');
    const track = row(panel, 'Textspur');
    expect(track.textContent).toBe('Vorhanden');
    fireEvent.keyDown(track, { key: 'Enter' });
    const dialog = await screen.findByRole('dialog', { name: 'Liedtext' });
    const text = dialog.querySelector('pre')!;
    expect(text.textContent).toBe('<b onclick="alert(1)">Erste Zeile</b>\nZweite Zeile');
    expect(text.querySelector('b')).toBeNull();
    // Other keys do not reach the window (Delete would remove the file).
    const callsBefore = p.calls.length;
    const removed = fireEvent.keyDown(document.body, { key: 'Delete' });
    expect(removed).toBe(false);
    // Nor do Ctrl+A and Escape: the selection of the window stays as it was.
    fireEvent.keyDown(document.body, { key: 'a', ctrlKey: true });
    await act(async () => undefined);
    const after = p.calls.slice(callsBefore).map((c) => c.cmd);
    expect(after.filter((cmd) => cmd === 'remove_assets_from_catalog' || cmd === 'list_asset_ids')).toEqual(
      [],
    );
    fireEvent.click(within(dialog).getByText('Text kopieren'));
    await waitFor(() => expect(written).toEqual([text.textContent]));
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Liedtext' })).toBeNull());
  });
});

describe('edits in the panel', () => {
  test('the date saves on Enter; keywords change through the button', async () => {
    const calls: unknown[] = [];
    start([photo], {
      set_asset_manual_date: (args) => {
        calls.push(args);
        return null;
      },
      asset_keyword_snapshots: () => [{ id: 1, keywords: 'a, b' }],
      modify_asset_keywords: (args) => {
        calls.push(args);
        return null;
      },
    });
    await openInfo(1);
    const date = await screen.findByLabelText('Manuell');
    fireEvent.change(date, { target: { value: '12.03.2021' } });
    fireEvent.keyDown(date, { key: 'Enter' });
    await statusIs('Datum gespeichert: 1 Medium');
    fireEvent.change(screen.getByLabelText('Tags'), { target: { value: 'a, c' } });
    fireEvent.click(screen.getByRole('button', { name: 'Ändern' }));
    await statusIs('Schlagwort geändert: 1 Medium');
    expect(calls).toEqual([
      { assetIds: [1], date: '12.03.2021' },
      { assetIds: [1], previous: 'b', replacement: 'c' },
    ]);
  });

  // The fields stay from one file to the next; what was typed but not saved must not follow the focus.
  test.each([
    ['Manuell', photo, asset(3, { manual_captured_date: '2020' }), '12.03.2021', '', '2020'],
    ['Tags', photo, asset(3, { keywords: 'x' }), 'a, c', 'a, b', 'x'],
    ['Titel', song, asset(4, { extension: 'mp3', audio_title: 'Winter' }), 'Herbst', 'Sommer', 'Winter'],
  ])(
    '%s: unsaved text stays with its file, the next file shows its own value',
    async (label, first, next, typed, stored, nextStored) => {
      start([first, next]);
      await openInfo(first.id);
      const field = (await screen.findByLabelText(label)) as HTMLInputElement;
      await waitFor(() => expect(field.value).toBe(stored));
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.click(card(next.id));
      await waitFor(() => expect((screen.getByLabelText(label) as HTMLInputElement).value).toBe(nextStored));
      expect(screen.getByLabelText(label)).toBe(field);
      fireEvent.click(card(first.id));
      await waitFor(() => expect(field.value).toBe(stored));
    },
  );

  test('the section menus: the place name into the address, the keyword edits for the image', async () => {
    const saved: unknown[] = [];
    const named = {
      ...photo,
      location_name: 'Berlin-Mitte',
      location_address: null,
      gps_latitude: null,
      gps_longitude: null,
    };
    start([named], {
      set_asset_location_addresses: (args) => {
        saved.push(args);
        return null;
      },
      asset_data: () => ({ ...named, location_address: 'Berlin-Mitte' }),
    });
    await openInfo(1);
    fireEvent.contextMenu(await screen.findByRole('region', { name: 'Schlagworte' }), {
      clientX: 50,
      clientY: 50,
    });
    const keywordMenu = await screen.findByRole('menu', { name: 'Schlagworte' });
    expect(
      within(keywordMenu)
        .getAllByRole('menuitem')
        .map((m) => m.textContent),
    ).toEqual(['Für Bild ändern', 'Für Bild ersetzen']);
    fireEvent.keyDown(window, { key: 'x' });
    await waitFor(() => expect(screen.queryByRole('menu', { name: 'Schlagworte' })).toBeNull());
    fireEvent.contextMenu(screen.getByRole('region', { name: 'Ort' }), { clientX: 50, clientY: 50 });
    fireEvent.click(await screen.findByRole('menuitem', { name: 'Ort in Adresse übernehmen' }));
    await statusIs('Adresse gespeichert: 1 Medium');
    expect(saved).toEqual([{ assetIds: [1], address: 'Berlin-Mitte' }]);
  });

  test('the place popup lists saved places and results as text; choosing one saves its path', async () => {
    let stored = 'Berlin';
    const saved: unknown[] = [];
    start([photo], {
      resolve_location: () => [
        { path: 'Deutschland › Berlin', label: '<img src=x onerror="alert(1)">Berlin' },
      ],
      set_asset_location_addresses: (args) => {
        saved.push(args);
        stored = args.address as string;
        return null;
      },
      asset_data: () => ({ ...photo, location_address: stored }),
    });
    await openInfo(1);
    const field = await screen.findByLabelText('Adresse');
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: 'Berl' } });
    const popup = await screen.findByRole('dialog', { name: 'Adresse auswählen' });
    expect(within(popup).getByText('Gespeicherter Ort')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(within(popup).getByText('<img src=x onerror="alert(1)">Berlin')).toBeTruthy());
    expect(popup.querySelector('img')).toBeNull();
    expect(within(popup).getByText('2 Treffer · Pfeiltasten und Eingabe zur Auswahl')).toBeTruthy();
    const link = within(popup).getByText('© OpenStreetMap-Mitwirkende') as HTMLAnchorElement;
    expect(link.href).toBe('https://www.openstreetmap.org/copyright');
    // Arrow keys walk the results; Enter on one chooses it.
    fireEvent.keyDown(field, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement?.textContent).toContain('Deutschland › Berlin');
    fireEvent.click(document.activeElement!);
    await statusIs('Adresse gespeichert: 1 Medium');
    expect(saved).toEqual([{ assetIds: [1], address: 'Deutschland › Berlin' }]);
    expect(screen.queryByRole('dialog', { name: 'Adresse auswählen' })).toBeNull();
  });

  test('a failed search shows its text in the popup and stores nothing', async () => {
    const p = start([photo], {
      resolve_location: () => Promise.reject('Ortssuche fehlgeschlagen: HTTP 500'),
    });
    await openInfo(1);
    const field = await screen.findByLabelText('Adresse');
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: 'Potsdam' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    const popup = await screen.findByRole('dialog', { name: 'Adresse auswählen' });
    await waitFor(() =>
      expect(within(popup).getByRole('alert').textContent).toBe('Ortssuche fehlgeschlagen: HTTP 500'),
    );
    fireEvent.keyDown(popup, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Adresse auswählen' })).toBeNull());
    expect(p.calls.some((c) => c.cmd === 'set_asset_location_addresses')).toBe(false);
  });

  test('clicking a panorama frames its sources in red; PAN beside the prompt turns the marking off and on', async () => {
    const pano = asset(3, {
      filename: 'strand.pan.jpg',
      ai_prompt: 'Nahtstellen sauber verbinden',
      panorama_sources:
        '[{"asset_id":1,"asset_uuid":"u1","filename":"strand.jpg","path":"/fotos/strand.jpg"}]',
    });
    const other = asset(4, { filename: 'wald.jpg' });
    const p = start([photo, other, pano], {
      panorama_source_asset_ids: ({ id }) => (id === 3 ? [1, 4] : []),
    });
    const marked = () =>
      [...document.querySelectorAll('.asset-card.panorama-source')].map((c) =>
        Number(c.getAttribute('data-asset-id')),
      );
    // A plain photo has no toggle.
    const panel = await openInfo(1);
    expect(within(panel).queryByRole('button', { name: 'PAN' })).toBeNull();
    fireEvent.click(card(3));
    await waitFor(() => expect(marked()).toEqual([1, 4]));
    const pan = await within(panel).findByRole('button', { name: 'PAN' });
    expect(pan.getAttribute('aria-pressed')).toBe('true');
    expect(pan.title).toBe('Panorama-Quellen rot markieren / Markierung ausschalten');
    fireEvent.click(pan);
    await waitFor(() => expect(marked()).toEqual([]));
    expect(pan.getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(pan);
    await waitFor(() => expect(marked()).toEqual([1, 4]));
    // A click on one of the sources keeps the marking; the key toggles it off.
    fireEvent.click(card(4));
    act(() => void fireEvent.keyDown(document.body, { key: 'p', ctrlKey: true }));
    await waitFor(() => expect(marked()).toEqual([]));
    expect(p.calls.filter((c) => c.cmd === 'panorama_source_asset_ids')).toHaveLength(2);
  });
});
