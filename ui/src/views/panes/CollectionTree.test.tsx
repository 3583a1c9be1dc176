import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { App } from '../../app/App';
import type { CollectionEntry } from '../../platform/commands';
import { memoryPlatform, type MemoryPlatform } from '../../platform/memory';
import { collectionNode as node, collectionStore } from '../../test/collections';
import { browsingCore } from '../../test/fixtures';
import { statusIs } from '../../test/gridMenu';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function start(nodes: CollectionEntry[], orders: Record<number, number[]> = {}) {
  const store = collectionStore(nodes, orders);
  const platform = memoryPlatform(browsingCore(30, store.handlers));
  render(<App platform={platform} />);
  return { store, platform };
}
const row = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('.collection-tree [data-collection-id]')].find(
    (r) => r.querySelector('.tree-label')?.textContent === name,
  )!;
const calls = (p: MemoryPlatform, cmd: string) => p.calls.filter((c) => c.cmd === cmd).map((c) => c.args);

describe('the collection tree', () => {
  test('"＋" names a new collection with the selected assets; Shift+"＋" makes one below the active', async () => {
    sessionStorage.setItem('lumora-selected-assets', '[3,4,5]');
    const { store } = start([]);
    await screen.findByText('Noch keine Sammlungen. Mit „+“ oben rechts anlegen.');
    fireEvent.click(screen.getByRole('button', { name: 'Neue Sammlung' }));
    const input = screen.getByPlaceholderText('Name der Sammlung');
    expect(document.activeElement).toBe(input);
    expect(screen.getByRole('button', { name: 'Anlegen' })).toHaveProperty('disabled', true);
    fireEvent.change(input, { target: { value: 'Urlaub' } });
    fireEvent.submit(input);
    await statusIs('Sammlung „Urlaub“ mit 3 Medien angelegt');
    await waitFor(() => expect(row('Urlaub').className).toContain('active'));
    expect(store.members.get(100)).toEqual([3, 4, 5]);

    fireEvent.click(screen.getByRole('button', { name: 'Neue Sammlung' }), { shiftKey: true });
    const sub = screen.getByPlaceholderText('Name der Untersammlung');
    fireEvent.change(sub, { target: { value: 'Strand' } });
    fireEvent.keyDown(sub, { key: 'Enter' });
    fireEvent.submit(sub);
    await waitFor(() => expect(row('Strand')).toBeTruthy());
    expect(store.nodes.find((n) => n.name === 'Strand')?.parent_id).toBe(100);
    expect(row('Strand').style.paddingLeft).toBe('24px');
  });

  test('a failed rename keeps its form; Escape closes it; names with quotes, slashes and length stay text', async () => {
    const long = `„A“/"b"/${'x'.repeat(500)}`;
    const { platform } = start([node(1, null, long)]);
    await waitFor(() => expect(row(long)).toBeTruthy());
    platform.handlers.rename_collection = () => {
      throw 'Der Name ist schon vergeben';
    };
    fireEvent.doubleClick(row(long));
    const input = await screen.findByPlaceholderText('Neuer Sammlungsname');
    expect(input).toHaveProperty('value', long);
    fireEvent.change(input, { target: { value: 'Neu' } });
    fireEvent.submit(input);
    await screen
      .findByText('Der Name ist schon vergeben', { selector: '.message-dialog *' })
      .catch(() => null);
    await waitFor(() => expect(calls(platform, 'rename_collection')).toHaveLength(1));
    expect(screen.getByPlaceholderText('Neuer Sammlungsname')).toBeTruthy();
    // The first Escape closes the message over the window, the second the form.
    fireEvent.keyDown(screen.getByPlaceholderText('Neuer Sammlungsname'), { key: 'Escape' });
    expect(screen.getByPlaceholderText('Neuer Sammlungsname')).toBeTruthy();
    fireEvent.keyDown(screen.getByPlaceholderText('Neuer Sammlungsname'), { key: 'Escape' });
    expect(screen.queryByPlaceholderText('Neuer Sammlungsname')).toBeNull();
    expect(row(long).querySelector('.tree-label')?.textContent).toBe(long);
  });

  test('a row dragged onto another shows its badge and the mark, and moves there on release', async () => {
    const { platform } = start([
      node(1, null, 'Urlaub', 0),
      node(2, 1, 'Strand'),
      node(3, null, 'Arbeit', 1),
    ]);
    await waitFor(() => expect(row('Arbeit')).toBeTruthy());
    const over = vi.spyOn(document, 'elementFromPoint');
    // happy-dom lays nothing out: every row is zero high, so the pointer counts as in its middle.
    over.mockReturnValue(row('Strand'));
    fireEvent.pointerDown(row('Urlaub'), { button: 0, pointerId: 5, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(window, { pointerId: 5, clientX: 13, clientY: 13 });
    expect(document.querySelector('.collection-drag-badge')?.hasAttribute('hidden')).toBe(true);
    fireEvent.pointerMove(window, { pointerId: 5, clientX: 20, clientY: 20 });
    // Over its own child: refused.
    expect(document.querySelector('.collection-drag-badge')?.textContent).toBe('Sammlung: Urlaub');
    expect(document.querySelector('[class*="drop-"]')).toBeNull();
    over.mockReturnValue(row('Arbeit'));
    fireEvent.pointerMove(window, { pointerId: 5, clientX: 20, clientY: 40 });
    expect(row('Arbeit').className).toContain('drop-inside');
    expect(row('Urlaub').className).toContain('dragged');
    fireEvent.pointerUp(window, { pointerId: 5, clientX: 20, clientY: 40 });
    await waitFor(() =>
      expect(calls(platform, 'move_collection_at')).toEqual([
        { nodeId: 1, parentId: 3, targetId: 3, placement: 'inside' },
      ]),
    );
    expect(document.querySelector('.collection-drag-badge')?.hasAttribute('hidden')).toBe(true);
  });

  test('assets dropped from outside join the row; all present already records nothing', async () => {
    const { platform } = start([node(1, null, 'Strand')], { 1: [1, 2] });
    await waitFor(() => expect(row('Strand')).toBeTruthy());
    const drop = (data: Record<string, string>) =>
      fireEvent.drop(row('Strand'), {
        dataTransfer: { types: Object.keys(data), getData: (t: string) => data[t] ?? '' },
      });
    drop({ 'text/plain': 'lumora-assets:[1,2]' });
    await statusIs('Die Medien sind bereits in „Strand“');
    drop({ 'text/plain': 'Urlaubsfotos [1,2]' });
    drop({ 'application/x-lumora-assets': '[1,"x"]' });
    drop({ 'application/x-lumora-assets': '[2,3]' });
    await statusIs('1 Medien zu „Strand“ hinzugefügt');
    expect(calls(platform, 'add_assets_to_collection')).toEqual([
      { nodeId: 1, assetIds: [1, 2] },
      { nodeId: 1, assetIds: [2, 3] },
    ]);
    // Only the new one goes again on undo.
    await act(async () => {
      fireEvent.keyDown(window, { key: 'z', ctrlKey: true });
    });
    await waitFor(() =>
      expect(calls(platform, 'remove_assets_from_collection')).toEqual([{ nodeId: 1, assetIds: [3] }]),
    );
  });

  test('the row menu offers the operations but no random play; hiding and showing siblings', async () => {
    start([node(1, null, 'A', 0), node(2, null, 'B', 1), node(3, null, 'C', 2)]);
    await waitFor(() => expect(row('C')).toBeTruthy());
    fireEvent.contextMenu(row('B'), { clientX: 30, clientY: 30 });
    const menu = screen.getByRole('menu');
    const labels = within(menu)
      .getAllByRole('menuitem')
      .map((i) => i.textContent);
    expect(labels).toContain('Sammlung zufällig sortieren …');
    expect(labels).toContain('Als TrackLoom-Playlist senden');
    expect(labels.some((l) => l?.includes('abspielen'))).toBe(false);
    fireEvent.click(within(menu).getByRole('menuitem', { name: 'Andere Sammlungen ausblenden' }));
    expect([...document.querySelectorAll('.collection-tree .tree-label')].map((l) => l.textContent)).toEqual([
      'B',
    ]);
    fireEvent.contextMenu(row('B'), { clientX: 30, clientY: 30 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Alle Sammlungen zeigen' }));
    expect(document.querySelectorAll('.collection-tree .tree-label')).toHaveLength(3);
  });
});
