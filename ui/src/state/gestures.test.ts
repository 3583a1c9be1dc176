import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../platform/backendApi';
import { memoryPlatform, type Handlers } from '../platform/memory';
import { asset, browsingCore, folderEntry } from '../test/fixtures';
import { createMainWindow } from './mainWindow';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

function setup(handlers: Handlers = {}) {
  const platform = memoryPlatform(browsingCore(50, handlers));
  const w = createMainWindow(createBackendApi(platform), platform, {
    windowWidth: 1440,
    dropThumbnails: () => undefined,
  });
  w.catalog.setFolders([folderEntry('/fotos', null, 0), folderEntry('/fotos/urlaub', '/fotos', 1)]);
  const said: string[] = [];
  w.status.state.subscribe(() => said.push(w.status.state.get().text));
  const now = () => ({
    pane: w.pane.state.get(),
    view: w.view.state.get(),
    sel: w.sel.state.get(),
  });
  return { platform, w, said, now };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('gestures on the selection', () => {
  test('a click drops the similar reference; a range click adds the items between the anchor and the card', async () => {
    const { w, now } = setup();
    w.nav.activateFolder('/fotos');
    w.list.setQuery({
      query: '',
      scope: w.view.listQuery(now().pane, new Set()).scope,
      sortOrder: 'name_asc',
    });
    w.view.set.similarReference(asset(1));
    w.nav.select(3, 2, 'toggle');
    expect(now().view.similarReference).toBeNull();
    w.nav.select(5, 4, 'range');
    await settle();
    expect(now().sel.selection).toEqual(new Set([3, 4, 5]));
    expect(now().sel.focusedIndex).toBe(4);
  });
  test('all, inverted and none: the focus goes to the first item, the similar reference goes with a full selection', async () => {
    const { w, now } = setup({ list_asset_ids: () => [1, 2, 3] });
    w.nav.activateFolder('/fotos');
    w.list.setQuery({
      query: '',
      scope: w.view.listQuery(now().pane, new Set()).scope,
      sortOrder: 'name_asc',
    });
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
    const { w, now, said, platform } = setup({ copy_asset_file: () => null });
    await w.nav.copyCurrentMedium();
    expect(said.at(-1)).toBe('Kein aktuelles Medium zum Kopieren vorhanden.');
    w.list.setQuery({
      query: '',
      scope: w.view.listQuery(now().pane, new Set()).scope,
      sortOrder: 'name_asc',
    });
    w.sel.setFocus(4);
    await w.nav.copyCurrentMedium();
    expect(said.at(-1)).toBe('Medium kopiert');
    expect(platform.calls.find((c) => c.cmd === 'copy_asset_file')?.args).toEqual({ id: 5 });
  });
});
