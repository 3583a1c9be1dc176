import { beforeEach, describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../platform/backendApi';
import { memoryPlatform, type Handlers } from '../platform/memory';
import { browsingCore, folderEntry, idle, stats } from '../test/fixtures';
import { createMainWindow } from './mainWindow';
import { startMainWindow } from './windowReactions';

const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
};

function open(handlers: Handlers = {}) {
  const platform = memoryPlatform(
    browsingCore(50, {
      list_folders: () => [folderEntry('/fotos', null, 0, 50)],
      list_manual_locations: () => [],
      ...handlers,
    }),
  );
  const dropped: (readonly number[] | undefined)[] = [];
  const w = createMainWindow(createBackendApi(platform), platform, {
    windowWidth: 1440,
    dropThumbnails: (ids) => dropped.push(ids),
  });
  const stop = startMainWindow(w);
  return { platform, w, dropped, stop };
}

beforeEach(() => localStorage.clear());

describe('the open window follows its own state', () => {
  test('the start loads the catalogue; the watch scope is read again with the subfolder choice', async () => {
    const { w, platform, stop } = open({ manual_folder_watch_scope: () => [] });
    await settle();
    expect(w.catalog.state.get().reloadRevision).toBe(1);
    expect(w.catalog.state.get().folders.map((f) => f.path)).toEqual(['/fotos']);
    const scopes = () =>
      platform.calls.filter((c) => c.cmd === 'manual_folder_watch_scope').map((c) => c.args);
    const before = scopes().length;
    w.nav.toggleSubfolders();
    await settle();
    expect(scopes().slice(before)).toEqual([{ recursive: w.pane.state.get().includeSubfolders }]);
    stop();
  });

  test('a changed catalogue drops only the thumbnails it names and is loaded again; nothing is followed after the stop', async () => {
    const { w, platform, dropped, stop } = open();
    await settle();
    const revision = () => w.catalog.state.get().reloadRevision;
    const base = revision();
    platform.fire('catalog-changed', { asset_ids: [3, 4] });
    platform.fire('catalog-changed', null);
    await settle();
    expect(dropped).toEqual([[3, 4], undefined]);
    expect(revision()).toBe(base + 2);
    stop();
    await settle();
    platform.fire('catalog-changed', null);
    await settle();
    expect(revision()).toBe(base + 2);
    expect(platform.listenerCount('catalog-changed')).toBe(0);
  });

  test('uninstalling waits while a job runs', async () => {
    const { w, platform, stop } = open();
    await settle();
    w.jobs.apply('import', { ...idle, running: true });
    await vi.waitFor(() => expect(w.jobs.records.get().import?.running).toBe(true));
    platform.fire('uninstall', null);
    expect(w.overlays.state.get().uninstallOpen).toBe(false);
    expect(w.status.state.get().text).toMatch(/^Bitte laufende Importe/);
    w.jobs.apply('import', idle);
    await vi.waitFor(() => expect(w.jobs.records.get().import?.running).toBe(false));
    platform.fire('uninstall', null);
    expect(w.overlays.state.get().uninstallOpen).toBe(true);
    stop();
  });

  test('leaving the iPhone drops its items from the selection', async () => {
    const { w, stop } = open();
    await settle();
    w.pane.set.sourceMode('iphone');
    w.sel.set(new Set([-1, -2, 5]));
    await settle();
    w.nav.activateFolder('/fotos', true);
    await settle();
    expect(w.sel.state.get().selection).toEqual(new Set([5]));
    stop();
  });
});

describe('files dropped from the file manager', () => {
  test('without an open folder there is no target; with one the question comes first', async () => {
    const { w, stop } = open({ catalog_stats: () => stats(50) });
    await settle();
    await w.dropFiles(['/tmp/a.jpg'], null);
    expect(w.status.state.get().text).toMatch(/^Zum Verschieben bitte einen einzelnen Source-Ordner/);
    const asked = w.dropFiles(['/tmp/a.jpg', '/tmp/a.jpg', '/tmp/b.jpg'], '/fotos');
    await settle();
    const question = w.dialogs.state.get().confirm;
    expect(question?.title).toBe('Dateien in Ordner verschieben');
    expect(question?.message).toContain('2');
    question?.onCancel?.();
    await asked;
    expect(w.fileMoves.isRunning()).toBe(false);
    stop();
  });
});
