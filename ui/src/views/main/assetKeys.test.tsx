import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { AssetCatalogSnapshot } from '../../platform/commands';
import { memoryPlatform, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { asset, browsingCore, folderEntry } from '../../test/fixtures';
import { card, menu, openMenu, statusIs } from '../../test/gridMenu';

// Four images whose ratings and rows the back-end keeps.
function catalogue() {
  const ratings = new Map<number, number>();
  const gone = new Set<number>();
  const ids = () => [1, 2, 3, 4].filter((id) => !gone.has(id));
  const p = memoryPlatform(
    browsingCore(4, {
      list_folders: () => [folderEntry('/fotos', null, 0, 4)],
      list_assets: ({ offset, limit, assetIds }) =>
        (assetIds ?? ids())
          .filter((id) => !gone.has(id))
          .slice(offset, offset + limit)
          .map((id) => asset(id, { rating: ratings.get(id) ?? 0 })),
      list_asset_ids: () => ids(),
      set_rating: ({ id, rating }) => {
        ratings.set(id, rating);
        return null;
      },
      remove_assets_from_catalog: ({ assetIds }) => {
        assetIds.forEach((id) => gone.add(id));
        return assetIds.map((id) => ({ id }) as AssetCatalogSnapshot);
      },
      restore_assets_to_catalog: ({ snapshots }) => {
        snapshots.forEach((s) => gone.delete(s.id));
        return null;
      },
    }),
  );
  return { p, ratings, gone };
}
const calls = (p: MemoryPlatform, cmd: string) => p.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const press = (key: string, ctrlKey = false) => act(() => void fireEvent.keyDown(window, { key, ctrlKey }));

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

describe('the asset keys of the window', () => {
  test('a digit rates the focused card, Ctrl+Z puts the old rating back', async () => {
    const { p, ratings } = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(card(2)).toBeTruthy());
    fireEvent.click(card(2));
    press('4');
    await statusIs('Bewertung geändert: 0 → 4');
    expect(ratings.get(2)).toBe(4);
    press('z', true);
    await statusIs('Rückgängig: Bewertung geändert: 0 → 4');
    expect(ratings.get(2)).toBe(0);
    // A digit right after another reads the rating the first one left.
    press('5');
    await statusIs('Bewertung geändert: 0 → 5');
    press('2');
    await statusIs('Bewertung geändert: 5 → 2');
    press('z', true);
    await statusIs('Rückgängig: Bewertung geändert: 5 → 2');
    expect(ratings.get(2)).toBe(5);
    // A digit with Ctrl is the zoom's, not a rating.
    press('0', true);
    expect(calls(p, 'set_rating')).toHaveLength(5);
  });

  test('Delete removes the focused card, Ctrl+Z brings it back; Ctrl+Delete asks before the Trash', async () => {
    const { p, gone } = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(card(3)).toBeTruthy());
    fireEvent.click(card(3));
    press('Delete');
    await statusIs('1 Datei aus Katalog entfernt');
    expect(gone.has(3)).toBe(true);
    await waitFor(() => expect(card(3)).toBeNull());
    press('z', true);
    await statusIs('Rückgängig: 1 Datei aus Katalog entfernt');
    await waitFor(() => expect(card(3)).toBeTruthy());

    fireEvent.click(card(1));
    press('Delete', true);
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('1 Datei in Papierkorb legen?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Abbrechen' }));
    expect(calls(p, 'trash_assets')).toEqual([]);
  });

  test('the grid menu counts the selection in its removal entries and renames with the prompt', async () => {
    const { p } = catalogue();
    render(<App platform={p} />);
    await waitFor(() => expect(card(1)).toBeTruthy());
    for (const name of ['bild-1.jpg', 'bild-2.jpg'])
      fireEvent.click(screen.getByRole('button', { name: `${name} auswählen` }));
    await openMenu(1);
    const labels = within(menu())
      .getAllByRole('menuitem')
      .map((b) => b.textContent);
    expect(labels.slice(-4)).toEqual([
      'Diese Datei aus Katalog entfernenEntf',
      '2 ausgewählte Dateien aus Katalog entfernen …',
      'Diese Datei in Papierkorb legen …Strg+Entf',
      '2 ausgewählte Dateien in Papierkorb legen …',
    ]);
    fireEvent.click(within(menu()).getByRole('menuitem', { name: 'Umbenennen …' }));
    const dialog = await screen.findByRole('dialog', { name: 'Medium umbenennen' });
    expect(within(dialog).getByRole<HTMLInputElement>('textbox').value).toBe('bild-1');
  });
});
