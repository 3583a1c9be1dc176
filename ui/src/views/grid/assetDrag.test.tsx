import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { memoryPlatform, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore, folderEntry, stats } from '../../test/fixtures';

const folders = [
  folderEntry('/fotos', null, 0, 30),
  folderEntry('/fotos/urlaub', '/fotos', 1, 20),
  folderEntry('/fotos/arbeit', '/fotos', 1, 10),
];
const row = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.source-pane [role=treeitem]')].find(
    (r) => r.querySelector('.tree-label')?.textContent === name,
  )!;
const card = (id: number) => document.querySelector<HTMLElement>(`.asset-card[data-asset-id="${id}"]`)!;
// The window's start-up probe of the command carries no folder; the moves do.
const moves = (p: MemoryPlatform) =>
  p.calls
    .filter((c) => c.cmd === 'move_file_to_folder_resolved')
    .map((c) => c.args as { assetId: number; targetFolder: unknown })
    .filter((m) => typeof m.targetFolder === 'string');

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('lumora-folder-default-collapse-v1', '1');
});
afterEach(cleanup);

// The window on thirty photos in three folders, with moves that always succeed.
function start(): MemoryPlatform {
  const p = memoryPlatform(
    browsingCore(30, {
      list_folders: () => folders,
      asset_stats: () => stats(30),
      move_file_to_folder_resolved: () => ({ conflict: false, moved: null }),
      list_folder_asset_order: () => [],
      reorder_folder_assets: () => null,
    }),
  );
  render(<App platform={p} />);
  return p;
}

describe('dragging cards from the grid', () => {
  // happy-dom does no layout: the element under the pointer is the one the test names.
  const drag = (id: number, over: HTMLElement | null, travel: number) => {
    const grid = document.querySelector<HTMLElement>('.asset-grid')!;
    vi.spyOn(document, 'elementFromPoint').mockReturnValue(over);
    fireEvent.pointerDown(card(id), { button: 0, pointerId: 3, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(grid, { pointerId: 3, clientX: 100 + travel, clientY: 100 });
    const badge = document.querySelector('.asset-drag-badge')?.textContent ?? null;
    const marked =
      document.querySelector('.drop-target')?.querySelector('.tree-label')?.textContent ??
      document
        .querySelector<HTMLElement>('.reorder-after, .reorder-before')
        ?.className.match(/reorder-\w+/)?.[0] ??
      null;
    fireEvent.pointerUp(grid, { pointerId: 3, clientX: 100 + travel, clientY: 100 });
    fireEvent.click(card(id));
    vi.restoreAllMocks();
    return { badge, marked };
  };

  test('past 7 px a card drags, the folder row under the pointer is marked, and the drop moves its file there', async () => {
    const p = start();
    await waitFor(() => expect(row('arbeit')).toBeTruthy());
    await waitFor(() => expect(card(2)).toBeTruthy());
    // Six pixels are a click, not a drag.
    expect(drag(2, row('arbeit'), 6)).toEqual({ badge: null, marked: null });
    expect(moves(p)).toEqual([]);
    // Over no folder row: the drag shows its count and drops nothing.
    expect(drag(2, null, 40)).toEqual({ badge: '1 Datei', marked: null });
    expect(moves(p)).toEqual([]);
    expect(drag(2, row('arbeit'), 40)).toEqual({ badge: '1 Datei', marked: 'arbeit' });
    await waitFor(() =>
      expect(moves(p).map((m) => [m.assetId, m.targetFolder])).toEqual([[2, '/fotos/arbeit']]),
    );
    expect(document.querySelector('.asset-drag-badge')).toBeNull();
  });

  test('a selected card drags the whole selection', async () => {
    const p = start();
    await waitFor(() => expect(card(3)).toBeTruthy());
    fireEvent.click(
      screen.getByRole('button', { name: `${card(1).querySelector('.card-name')!.textContent} auswählen` }),
    );
    fireEvent.click(
      screen.getByRole('button', { name: `${card(3).querySelector('.card-name')!.textContent} auswählen` }),
    );
    expect(drag(3, row('urlaub'), 20)).toEqual({ badge: '2 Dateien', marked: 'urlaub' });
    await waitFor(() =>
      expect(
        moves(p)
          .map((m) => m.assetId)
          .sort(),
      ).toEqual([1, 3]),
    );
  });

  test('in an open folder a card let go on another goes after it; elsewhere the cards keep their order', async () => {
    const p = start();
    await waitFor(() => expect(card(5)).toBeTruthy());
    const reorders = () => p.calls.filter((c) => c.cmd === 'reorder_folder_assets').map((c) => c.args);
    // "Alle Ordner" has no order of its own to change.
    expect(drag(2, card(5), 40)).toEqual({ badge: '1 Datei', marked: null });
    // The folder's list replaces the cards of "Alle Ordner": wait until it was asked for and drawn.
    const lists = () => p.calls.filter((c) => c.cmd === 'list_assets').length;
    const listed = lists();
    fireEvent.click(row('urlaub').querySelector('.tree-label')!);
    await waitFor(() => expect(lists()).toBeGreaterThan(listed));
    // happy-dom lays nothing out: every card is zero wide, so a pointer right of it means "after".
    // The folder's list and then its stored order may each draw the cards anew: a drag that starts
    // between two renders finds no card or lands in the old list, so it is tried until one lands in
    // the folder's own (a drag that marks nothing drops nothing).
    await waitFor(() => expect(drag(2, card(5), 40)).toEqual({ badge: '1 Datei', marked: 'reorder-after' }));
    await waitFor(() => expect(reorders()).toHaveLength(1));
    expect(reorders()[0]).toMatchObject({
      folderPath: '/fotos/urlaub',
      assetIds: [2],
      targetAssetId: 5,
      placeAfter: true,
    });
    // A card let go on itself is no reorder (once the list read again after the reorder is drawn).
    await waitFor(() => expect(card(5)).toBeTruthy());
    drag(5, card(5), 40);
    expect(reorders()).toHaveLength(1);
  });
});
