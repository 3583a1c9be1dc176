import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { asset } from '../../test/fixtures';
import { settle, windowModel } from '../../test/windowModel';

const setup = windowModel;

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('gestures on the selection', () => {
  test('a click drops the similar reference; a range click adds the items between the anchor and the card', async () => {
    const { w, now, showList } = setup();
    w.nav.activateFolder('/fotos');
    showList();
    w.view.set.similarReference(asset(1));
    w.nav.select(3, 2, 'toggle');
    expect(now().view.similarReference).toBeNull();
    w.nav.select(5, 4, 'range');
    await settle();
    expect(now().sel.selection).toEqual(new Set([3, 4, 5]));
    expect(now().sel.focusedIndex).toBe(4);
  });
  test('all, inverted and none: the focus goes to the first item, the similar reference goes with a full selection', async () => {
    const { w, now, showList } = setup({ list_asset_ids: () => [1, 2, 3] });
    w.nav.activateFolder('/fotos');
    showList();
    w.sel.set(new Set([2]));
    await w.nav.invertSelection();
    expect(now().sel.selection).toEqual(new Set([1, 3]));
    w.view.set.similarReference(asset(1));
    await w.nav.selectAll();
    expect(now().sel).toMatchObject({ selection: new Set([1, 2, 3]), focusedIndex: 0, rangeAnchor: 0 });
    expect(now().view.similarReference).toBeNull();
    w.nav.clearSelection();
    expect(now().sel.selection.size).toBe(0);
    // Each gesture is one step back.
    await w.history.undo();
    expect(now().sel.selection).toEqual(new Set([1, 2, 3]));
  });

  test('the focused file goes to the clipboard; without a focus it says so', async () => {
    const { w, said, platform, showList } = setup({ copy_asset_file: () => null });
    await w.nav.copyCurrentMedium();
    expect(said.at(-1)).toBe('Kein aktuelles Medium zum Kopieren vorhanden.');
    showList();
    w.sel.setFocus(4);
    await w.nav.copyCurrentMedium();
    expect(said.at(-1)).toBe('Medium kopiert');
    expect(platform.calls.find((c) => c.cmd === 'copy_asset_file')?.args).toEqual({ id: 5 });
  });
});
