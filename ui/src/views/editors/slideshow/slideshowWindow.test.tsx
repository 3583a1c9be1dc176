// The slideshow inside the main window: the target pane's tab opens the editor and its options in
// place of grid and source pane, the keys and Ctrl+Z act on the show, the length field sets the
// standing time, the player goes full screen and away with Escape, and the preferences set the
// defaults a new show starts with.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { App } from '../../../app/App';
import { memoryPlatform, type MemoryPlatform } from '../../../platform/memory';
import { browsingCore } from '../../../test/fixtures';
import { collectionNode, collectionStore } from '../../../test/collections';
import { slideshowBackend } from '../../../test/slideshow';
import { builtInSlideshowDefaults } from '../../../model/slideshow';
import { thumbnailCache } from '../../../state/browse/gridPictures';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function openEditor(
  prepare: (backend: ReturnType<typeof slideshowBackend>) => void = () => undefined,
  beforeOpen: (platform: MemoryPlatform) => Promise<void> = async () => undefined,
) {
  const backend = slideshowBackend();
  prepare(backend);
  const store = collectionStore([collectionNode(7, null, 'Urlaub')], { 7: backend.assets.map((a) => a.id) });
  const platform = memoryPlatform(
    browsingCore(4, {
      ...store.handlers,
      ...backend.handlers,
      list_assets: ({ offset, limit }) => backend.assets.slice(offset, offset + limit),
    }),
  );
  render(<App platform={platform} />);
  const row = await waitFor(() => {
    const r = document.querySelector<HTMLElement>('.collection-tree [data-collection-id="7"]');
    if (!r) throw new Error('no collection row yet');
    return r;
  });
  await beforeOpen(platform);
  fireEvent.click(row.querySelector('.tree-label') ?? row);
  const tab = screen.getByRole('tab', { name: 'Diaschau-Editor' });
  await waitFor(() => expect((tab as HTMLButtonElement).disabled).toBe(false));
  fireEvent.click(tab);
  await screen.findByRole('complementary', { name: 'Show' });
  return { platform, backend };
}

const orderWrites = (p: MemoryPlatform) =>
  p.calls
    .filter((c) => c.cmd === 'set_slideshow_active_asset_order')
    .map((c) => (c.args as { assetIds: number[] }).assetIds);
const showSide = () => screen.getByRole('region', { name: 'Diaschau' });
const candidateSide = () => screen.getByRole('region', { name: 'Kandidaten' });
const ctrl = (key: string) => act(() => void fireEvent.keyDown(document.body, { key, ctrlKey: true }));

test('candidates go into the show with the keys, audio last, and Ctrl+Z takes each step back', async () => {
  const { platform, backend } = await openEditor();
  // A new show: the front-end defaults were written.
  expect(backend.projects.get(7)!.settings.standzeit).toBe(5000);
  await within(candidateSide()).findByText('lied.mp3');
  expect(showSide().textContent).toContain('Bilder 0 • Tondateien 0 • Auswahl 3');

  fireEvent.pointerDown(within(candidateSide()).getByText('lied.mp3'), { button: 0 });
  fireEvent.pointerUp(window);
  await ctrl('ArrowLeft');
  fireEvent.pointerDown(within(candidateSide()).getByText('bild-2.jpg'), { button: 0 });
  fireEvent.pointerUp(window);
  await ctrl('ArrowLeft');
  await waitFor(() => expect(orderWrites(platform)).toEqual([[100], [2, 100]]));
  await ctrl('a');
  await ctrl('ArrowLeft');
  await waitFor(() => expect(orderWrites(platform).at(-1)).toEqual([2, 1, 3, 100]));
  await waitFor(() => expect(showSide().textContent).toContain('Bilder 3 • Tondateien 1 • Auswahl 0'));

  for (const expected of [[2, 100], [100], []]) {
    await ctrl('z');
    await waitFor(() => expect(orderWrites(platform).at(-1)).toEqual(expected));
  }
});

test('the length field sets the standing time; the player runs full screen until Escape', async () => {
  // A show stored before: its own settings (6000 ms, no end fade) hold.
  const { platform, backend } = await openEditor((b) => (b.project(7).order = [1, 2, 3]));
  const length = screen.getByRole('textbox', { name: 'Show-Länge in Minuten und Sekunden' });
  await waitFor(() => expect((length as HTMLInputElement).value).toBe('0:18'));
  fireEvent.focus(length);
  fireEvent.change(length, { target: { value: '0:30' } });
  fireEvent.keyDown(length, { key: 'Enter' });
  fireEvent.blur(length);
  await waitFor(() => expect(backend.projects.get(7)!.settings.standzeit).toBe(10000));
  expect((length as HTMLInputElement).value).toBe('0:30');

  fireEvent.focus(length);
  fireEvent.change(length, { target: { value: '1:60' } });
  fireEvent.blur(length);
  expect((length as HTMLInputElement).value).toBe('0:30');

  fireEvent.click(screen.getByRole('button', { name: 'Diaschau starten' }));
  await screen.findByRole('region', { name: 'Diaschau-Wiedergabe' });
  expect(platform.fullscreen).toBe(true);
  fireEvent.keyDown(window, { key: 'Escape' });
  await waitFor(() => expect(screen.queryByRole('region', { name: 'Diaschau-Wiedergabe' })).toBeNull());
  expect(platform.fullscreen).toBe(false);
  // The editor stays open.
  expect(screen.getByRole('complementary', { name: 'Show' })).toBeTruthy();
});

test('the viewer opened from the show walks its images and follows the show when it changes', async () => {
  const { platform, backend } = await openEditor((b) => (b.project(7).order = [1, 2, 3, 100]));
  const viewerName = () => document.querySelector('.viewer .viewer-name')?.textContent;
  // The editor's current item of the show follows the viewer.
  const currentInShow = () => showSide().querySelector('.slideshow-grid-card.current')?.textContent ?? '';
  fireEvent.doubleClick(await within(showSide()).findByText('bild-2.jpg'));
  await waitFor(() => expect(viewerName()).toBe('bild-2.jpg'));
  expect(currentInShow()).toContain('bild-2.jpg');
  // The image shown leaves the show elsewhere: the viewer shows the one that took its place.
  backend.project(7).order = [1, 3, 100];
  await act(async () => platform.fire('catalog-changed', null));
  await waitFor(() => expect(viewerName()).toBe('bild-3.jpg'));
  await waitFor(() => expect(currentInShow()).toContain('bild-3.jpg'));
  // No image left: the viewer closes.
  backend.project(7).order = [100];
  await act(async () => platform.fire('catalog-changed', null));
  await waitFor(() => expect(document.querySelector('.viewer')).toBeNull());
});

test('"Aktuell" asks the open editor to show its current item instead of the grid', async () => {
  await openEditor((b) => (b.project(7).order = [1, 2, 3, 100]));
  // The show scrolled far past its current item: the editor scrolls back to it when asked.
  fireEvent.pointerDown(await within(showSide()).findByText('bild-1.jpg'), { button: 0 });
  fireEvent.pointerUp(window);
  const grid = showSide().querySelector<HTMLElement>('.slideshow-grid')!;
  grid.scrollTop = 5000;
  const button = screen.getByRole('button', { name: 'Aktuell' });
  expect(button.getAttribute('title')).toBe('Im Editor ausgewähltes Bild sichtbar machen');
  fireEvent.click(button);
  await waitFor(() => expect(grid.scrollTop).toBeLessThan(5000));
});

test('activating the collection the editor shows leaves the editor; E opens it again, read afresh', async () => {
  const { platform, backend } = await openEditor((b) => (b.project(7).order = [1]));
  const reads = () => platform.calls.filter((c) => c.cmd === 'slideshow_active_asset_order').length;
  await within(showSide()).findByText('bild-1.jpg');

  // E with the editor open on this collection reads it again: an order changed elsewhere shows.
  const before = reads();
  backend.project(7).order = [1, 2];
  act(() => void fireEvent.keyDown(document.body, { key: 'e' }));
  await within(showSide()).findByText('bild-2.jpg');
  expect(reads()).toBe(before + 1);
  expect(screen.getByRole('tab', { name: 'Diaschau-Editor' }).getAttribute('aria-selected')).toBe('true');

  const row = document.querySelector<HTMLElement>('.collection-tree [data-collection-id="7"]')!;
  fireEvent.click(row.querySelector('.tree-label') ?? row);
  await waitFor(() => expect(screen.queryByRole('complementary', { name: 'Show' })).toBeNull());
  expect(screen.getByRole('tab', { name: 'Sammlungen' }).getAttribute('aria-selected')).toBe('true');
  expect(document.querySelector('.slideshow-editor')).toBeNull();
});

test('the preferences store each default a show can take; a new show starts with them', async () => {
  const stored = () => JSON.parse(localStorage.getItem('lumora-slideshow-defaults-v1') ?? 'null');
  const field = (name: string) => screen.getByRole('spinbutton', { name: new RegExp(`^${name}`) });
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
  const { backend } = await openEditor(undefined, async (platform) => {
    act(() => platform.fire('open-preferences', null));
    fireEvent.click(await screen.findByRole('tab', { name: 'Diaschau' }));
    expect(
      screen.getByText('Diese Werte gelten beim ersten Öffnen einer Sammlung als Diaschau.'),
    ).toBeTruthy();
    expect((field('Standzeit') as HTMLInputElement).value).toBe('5000');

    type('Standzeit', '7000');
    expect(stored().standzeit).toBe(7000);
    // Below the field's least value, or a strength the back end refuses: kept as typed, not stored,
    // and leaving the field shows what is stored.
    type('Standzeit', '50');
    type('Stärke', '1.5');
    expect(stored()).toEqual({ standzeit: 7000 });
    expect((field('Standzeit') as HTMLInputElement).value).toBe('50');
    fireEvent.blur(field('Standzeit'));
    expect((field('Standzeit') as HTMLInputElement).value).toBe('7000');
    type('Überblendung', '1250.4');
    type('Zoom Ende', '1.08');
    expect(stored()).toEqual({ standzeit: 7000, blendendauer: 1250, scale_ende: 1.08 });

    fireEvent.click(screen.getByRole('button', { name: 'Diaschau zurücksetzen' }));
    expect(stored()).toEqual(builtInSlideshowDefaults);
    expect((field('Standzeit') as HTMLInputElement).value).toBe('5000');
    type('Endblende', '0');
    fireEvent.click(screen.getByRole('button', { name: 'Fertig' }));
  });
  expect(backend.projects.get(7)!.settings).toEqual({ ...builtInSlideshowDefaults, blendzeit: 0 });
});

test('opening asks for each picture of its first screen once, before the editor is drawn', async () => {
  let ask: ((id: number) => Promise<string | null>) | null = null;
  await openEditor((backend) => {
    backend.project(7).order = [3, 1];
    backend.handlers.thumbnail_data = ({ id }) => (ask ? ask(id) : null);
  });
  fireEvent.click(screen.getByRole('tab', { name: 'Sammlungen' }));
  await waitFor(() => expect(document.querySelector('.slideshow-editor')).toBeNull());
  thumbnailCache.invalidate();
  // The grid's box, which the editor takes over (happy-dom lays nothing out): one column on each
  // side, two rows.
  const box = { clientWidth: 350, clientHeight: 38 + 2 * 164 };
  for (const side of ['clientWidth', 'clientHeight'] as const)
    vi.spyOn(HTMLElement.prototype, side, 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('content-area') ? box[side] : 0;
    });
  const asked: { id: number; editorDrawn: boolean }[] = [];
  const answers: (() => void)[] = [];
  ask = (id) => {
    asked.push({ id, editorDrawn: document.querySelector('.slideshow-editor') !== null });
    return new Promise((resolve) => answers.push(() => resolve(`data:image/png;base64,${id}`)));
  };
  fireEvent.click(screen.getByRole('tab', { name: 'Diaschau-Editor' }));
  await waitFor(() => expect(document.querySelectorAll('.slideshow-grid-card')).toHaveLength(4));
  act(() => answers.forEach((answer) => answer()));
  await waitFor(() => expect(document.querySelectorAll('.slideshow-grid-card img')).toHaveLength(3));
  // Row by row across both sides; the song has no picture to ask for.
  expect(asked).toEqual([
    { id: 3, editorDrawn: false },
    { id: 2, editorDrawn: false },
    { id: 1, editorDrawn: false },
  ]);
});
