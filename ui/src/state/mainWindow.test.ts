import { beforeEach, describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../platform/backendApi';
import type { UnnamedPlaceStatus } from '../platform/commands';
import { memoryPlatform, type Handlers } from '../platform/memory';
import { browsingCore, folderEntry, idle, stats } from '../test/fixtures';
import { createMainWindow } from './mainWindow';
import { startMainWindow } from './window/windowReactions';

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

describe('the folder actions of the menu', () => {
  test('refreshing needs a folder of the folder view; adding asks for a folder and imports it', async () => {
    const { w, platform, stop } = open({
      import_progress: () => idle,
      start_import: () => null,
      choose_folder: () => '/neu',
    });
    await settle();
    // The start probes the command with a path that is no text; only real imports count.
    const imports = () =>
      platform.calls
        .filter((c) => c.cmd === 'start_import' && typeof (c.args as { path: unknown }).path === 'string')
        .map((c) => c.args);
    platform.fire('refresh-active-folder', null);
    await settle();
    expect(w.status.state.get().text).toBe(
      'Zum Aktualisieren bitte einen Ordner in der Ordneransicht wählen.',
    );
    w.nav.activateFolder('/fotos');
    w.pane.set.sourceMode('time');
    platform.fire('refresh-active-folder', null);
    await settle();
    expect(imports()).toEqual([]);
    w.pane.set.sourceMode('folders');
    platform.fire('refresh-active-folder', null);
    await settle();
    expect(imports()).toEqual([{ path: '/fotos', refresh: true }]);

    platform.fire('open-import-folder', null);
    await settle();
    expect(platform.calls.filter((c) => c.cmd === 'choose_folder').at(-1)?.args).toEqual({
      initialDirectory: null,
    });
    expect(imports().at(-1)).toEqual({ path: '/neu' });
    stop();
  });

  test('removing asks about the active folder, or says that none is chosen', async () => {
    const { w, platform, stop } = open();
    await settle();
    platform.fire('remove-active-folder', null);
    expect(w.status.state.get().text).toBe('Bitte zuerst einen Ordner im Source-Baum auswählen');
    w.nav.activateFolder('/fotos');
    platform.fire('remove-active-folder', null);
    await settle();
    expect(w.dialogs.state.get().confirm?.title).toBe('Ordner aus Katalog entfernen');
    stop();
  });
});

describe('photos without place names', () => {
  test('the place view reads how many and why; looking them up runs the address job, after which they are read again', async () => {
    let status: UnnamedPlaceStatus = {
      unnamed_count: 3,
      problem: 'Der Ortsdienst http://geo lehnt die Anfrage ab (HTTP-Status 403)',
    };
    const { w, platform, stop } = open({
      list_location_buckets: () => [],
      unnamed_place_status: () => status,
      start_location_address_backfill: () => null,
      location_address_progress: () => ({
        ...idle,
        running: true,
        message: 'Ermittle Adressen aus Koordinaten – 0 von 3',
      }),
    });
    await settle();
    expect(platform.calls.some((c) => c.cmd === 'unnamed_place_status')).toBe(false);
    w.pane.set.sourceMode('places');
    await settle();
    expect(w.placeNames.state.get()).toEqual({ unnamedCount: 3, problem: status.problem });
    await w.placeNames.lookUp();
    await vi.waitFor(() => expect(w.jobs.records.get().addresses?.running).toBe(true));
    status = { unnamed_count: 0, problem: null };
    w.jobs.apply('addresses', {
      ...idle,
      message: 'Präziser Adressabgleich fertig: 3 Adressen ergänzt, 0 ohne Ergebnis',
    });
    await vi.waitFor(() => expect(w.placeNames.state.get()).toEqual({ unnamedCount: 0, problem: null }));
    stop();
  });

  test('a second start while the job runs says so', async () => {
    const { w, stop } = open({
      start_location_address_backfill: () => Promise.reject('Der Adressabgleich läuft bereits'),
    });
    await w.placeNames.lookUp();
    expect(w.status.state.get().text).toBe('Der Adressabgleich läuft bereits');
    stop();
  });
});

describe('a region export of the cut editor', () => {
  test('holds back a catalogue switch while it runs, and only then', async () => {
    const { w, platform, stop } = open();
    await settle();
    w.cutEditing.setExporting(true);
    await w.catalogActions.newCatalog();
    expect(w.status.state.get().message).toContain(
      'Bitte den Medienexport vor dem Katalogwechsel abschließen lassen.',
    );
    expect(w.dialogs.state.get().prompt).toBeNull();
    w.status.closeMessage();
    w.cutEditing.setExporting(false);
    void w.catalogActions.newCatalog();
    await settle();
    expect(w.dialogs.state.get().prompt).not.toBeNull();
    expect(platform.calls.some((c) => c.cmd === 'new_catalog')).toBe(false);
    stop();
  });
});
