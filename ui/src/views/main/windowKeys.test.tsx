// The key table acting on the window: the sort keys, the crop request, Space and the letters, and
// none of them while typing.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { App } from '../../app/App';
import { memoryPlatform } from '../../platform/memory';
import { asset, browsingCore } from '../../test/fixtures';
import { card, statusIs } from '../../test/gridMenu';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

// Item 2 is a song when asked for.
async function start(song = false, crop = true) {
  const item = (id: number) =>
    song && id === 2
      ? asset(id, { filename: 'lied.mp3', path: '/musik/lied.mp3', extension: 'mp3' })
      : asset(id, { width: 4000, height: 3000 });
  const platform = memoryPlatform(
    browsingCore(3, {
      list_assets: ({ offset, limit }) =>
        Array.from({ length: Math.max(0, Math.min(limit, 3 - offset)) }, (_, i) => item(offset + i + 1)),
      list_asset_ids: () => [1, 2, 3],
      asset_data: ({ id }) => item(id),
      ...(crop ? { crop_asset: () => Promise.reject('missing field') } : {}),
    }),
  );
  render(<App platform={platform} />);
  await screen.findAllByRole('gridcell');
  // The start-up asks what the back end offers.
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return platform;
}
const grid = () => document.querySelector<HTMLElement>('.asset-grid')!;
const press = (target: Element, key: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) =>
  act(() => void fireEvent.keyDown(target, { key, ...mods }));
const viewer = () => document.querySelector<HTMLElement>('.viewer');
const statusText = () => document.querySelector<HTMLInputElement>('.status-text')?.value ?? '';

describe('the window keys', () => {
  test('Ctrl+N, Ctrl+D and u sort and say so; the direction stays', async () => {
    await start();
    fireEvent.click(card(1));
    // The window starts with the newest capture first: the name order keeps that direction.
    await press(grid(), 'n', { ctrlKey: true });
    await statusIs('Sortierung: Dateiname: Z–A');
    await press(grid(), 'u');
    await statusIs('Sortierung: Dateiname: A–Z');
    await press(grid(), 'd', { ctrlKey: true });
    await statusIs('Sortierung: Aufnahme: alt zuerst');
  });

  test('Ctrl+Shift+A opens the focused image in crop mode', async () => {
    await start();
    fireEvent.click(card(2));
    await press(grid(), 'A', { ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(viewer()?.dataset.assetId).toBe('2'));
    await waitFor(() => expect(document.querySelector('.viewer .crop-frame')).toBeTruthy());
  });

  test("without the back end's crop Ctrl+Shift+A still opens the crop frame", async () => {
    await start(false, false);
    fireEvent.click(card(2));
    await press(grid(), 'A', { ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(viewer()?.dataset.assetId).toBe('2'));
    await waitFor(() => expect(document.querySelector('.viewer .crop-frame')).toBeTruthy());
  });

  test('Space opens the focused item in the viewer', async () => {
    await start();
    fireEvent.click(card(3));
    await press(grid(), ' ');
    await waitFor(() => expect(viewer()?.dataset.assetId).toBe('3'));
  });

  test('Space on a song plays it instead of opening it; in the list Ctrl+- needs a collection', async () => {
    const platform = await start(true);
    fireEvent.click(card(2));
    await press(grid(), ' ');
    await waitFor(() => expect(platform.calls.some((c) => c.cmd === 'party_silence')).toBe(true));
    expect(viewer()).toBeNull();
    await press(grid(), 'l');
    await waitFor(() => expect(document.querySelector('.asset-grid.list-mode')).toBeTruthy());
    await press(grid(), '-', { ctrlKey: true });
    await statusIs('Bitte zuerst eine Sammlung als Ziel auswählen.');
  });

  test('letters pick the source mode and the display; typed into the search field they do nothing', async () => {
    await start();
    fireEvent.click(card(1));
    await press(grid(), 'l');
    await waitFor(() => expect(document.querySelector('.asset-grid.list-mode')).toBeTruthy());
    await press(grid(), 'g');
    await waitFor(() => expect(document.querySelector('.asset-grid.list-mode')).toBeNull());
    await press(grid(), 'a');
    await screen.findByRole('heading', { level: 1, name: 'Auswahl' });
    // The slideshow editor needs a collection to open.
    await press(grid(), 'e');
    await statusIs('Bitte zuerst eine Sammlung auswählen.');

    await press(grid(), 'f', { ctrlKey: true });
    const field = await screen.findByRole('searchbox');
    for (const key of ['o', 'u', 'l', 'Delete']) await press(field, key);
    await act(async () => undefined);
    expect(statusText()).toBe('Bitte zuerst eine Sammlung auswählen.');
    expect(screen.getByRole('heading', { level: 1, name: 'Auswahl' })).toBeTruthy();
  });
});
