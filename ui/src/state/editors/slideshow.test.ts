// The slideshow slice against a back end that keeps projects as the real one does: first and later
// opens, order writes, settings the back end refuses, the export's report and the player's start.
import { describe, expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform } from '../../platform/memory';
import { builtInSlideshowDefaults } from '../../model/slideshow';
import { slideshowBackend } from '../../test/slideshow';
import { settle } from '../../test/windowModel';
import { createSlideshow } from './slideshow';

function setup(stored: { defaults?: unknown } = {}) {
  const backend = slideshowBackend();
  const { projects, assets } = backend;
  const platform = memoryPlatform({
    ...backend.handlers,
    list_assets: () => assets,
    count_assets: () => assets.length,
    export_collection_slideshow: ({ sync }) => ({
      path: '/export',
      collections: 1,
      assets: sync ? 1 : 1234,
      missing_assets: sync ? 0 : 2,
    }),
  });
  const said: string[] = [];
  const modes: boolean[] = [];
  const slideshow = createSlideshow({
    api: createBackendApi(platform),
    showStatus: (text) => said.push(text),
    collections: () => [{ id: 7, parent_id: null, name: 'Urlaub', position: 0, asset_count: 4 }],
    readDefaults: () => stored.defaults,
    setSlideshowMode: (on) => modes.push(on),
  });
  const data = () => slideshow.state.get().data!;
  return { platform, slideshow, said, modes, projects, data, stored };
}

describe('opening', () => {
  test('the first opening stores the front-end defaults, a later one the stored settings', async () => {
    const t = setup({ defaults: { standzeit: 7000 } });
    await t.slideshow.open(7);
    await settle();
    expect(t.data().settings).toEqual({ ...builtInSlideshowDefaults, standzeit: 7000 });
    expect(t.projects.get(7)!.settings.standzeit).toBe(7000);
    expect(t.data().audioSummary).toEqual({ tracks: 1, duration_seconds: 5, playable_seconds: 4.5 });
    expect(t.data().audioLoading).toBe(false);
    expect(t.modes).toEqual([true]);

    t.slideshow.close();
    t.stored.defaults = { standzeit: 9000 };
    await t.slideshow.open(7);
    expect(t.data().settings.standzeit).toBe(7000);
  });

  test('the reads go out together, the project asked for before reading the order creates it', async () => {
    const t = setup();
    const opening = t.slideshow.open(7);
    // Nothing answered yet: every read was sent without waiting for another's answer.
    expect(t.platform.calls.map((c) => c.cmd)).toEqual([
      'slideshow_project_exists',
      'slideshow_active_asset_order',
      'slideshow_settings',
      'list_assets',
    ]);
    await opening;
    expect(t.modes).toEqual([true]);
  });

  test('the stored order is read into show order: audio after the images', async () => {
    const t = setup();
    await t.slideshow.open(7);
    t.projects.get(7)!.order = [100, 2, 1];
    await t.slideshow.reload();
    expect(t.data().activeIds).toEqual([2, 1, 100]);
  });

  test('an unknown collection or a failed read shows its text and leaves the pane as it was', async () => {
    const t = setup();
    await t.slideshow.open(8);
    expect(t.said).toEqual(['Sammlung nicht gefunden']);
    t.platform.handlers.slideshow_settings = () => {
      throw 'database is locked';
    };
    await t.slideshow.open(7);
    expect(t.said.at(-1)).toBe('database is locked');
    expect(t.slideshow.state.get().data).toBeNull();
    expect(t.modes).toEqual([false, false]);
  });

  test('an answer for a show closed meanwhile changes nothing', async () => {
    const t = setup();
    const opening = t.slideshow.open(7);
    t.slideshow.close();
    await opening;
    expect(t.slideshow.state.get().data).toBeNull();
  });
});

describe('changes', () => {
  test('the order is shown only once it is stored', async () => {
    const t = setup();
    await t.slideshow.open(7);
    expect(await t.slideshow.writeOrder([2, 1])).toBe(true);
    expect(t.data().activeIds).toEqual([2, 1]);
    t.platform.handlers.set_slideshow_active_asset_order = () => {
      throw 'disk full';
    };
    expect(await t.slideshow.writeOrder([1])).toBe(false);
    expect(t.data().activeIds).toEqual([2, 1]);
    expect(t.said.at(-1)).toBe('disk full');
  });

  test('a refused setting shows the reason and returns to the stored value', async () => {
    const t = setup();
    await t.slideshow.open(7);
    const before = t.data().settings;
    await t.slideshow.changeSettings({ ...before, standzeit: 5000.5 });
    expect(t.said.at(-1)).toBe('standzeit: expected an integer');
    expect(t.data().settings).toEqual(before);
    await t.slideshow.changeSettings({ ...before, bild_loop: true });
    expect(t.projects.get(7)!.settings.bild_loop).toBe(true);
  });

  test('the export reports files and missing ones, the sync its transfers; the flag ends either way', async () => {
    const t = setup();
    await t.slideshow.open(7);
    await t.slideshow.exportShow(false);
    expect(t.said.at(-1)).toBe('Diaschau exportiert: 1.234 Dateien in pic/mp3, 2 fehlen');
    await t.slideshow.exportShow(true);
    expect(t.said.at(-1)).toBe('Diaschau synchronisiert: 1 Datei(en) übertragen');
    t.platform.handlers.export_collection_slideshow = () => {
      throw 'Export abgebrochen';
    };
    await t.slideshow.exportShow(false);
    expect(t.said.at(-1)).toBe('Export abgebrochen');
    expect(t.data().exporting).toBe(false);
  });

  test('the player starts with the images and audio in show order, and not without an image', async () => {
    const t = setup();
    await t.slideshow.open(7);
    await t.slideshow.writeOrder([100]);
    t.slideshow.start(false);
    expect(t.said.at(-1)).toBe('Bitte mindestens ein Bild zur Show hinzufügen.');
    expect(t.slideshow.state.get().player).toBeNull();
    await t.slideshow.writeOrder([3, 1, 100]);
    t.slideshow.start(true);
    const player = t.slideshow.state.get().player!;
    expect(player.images.map((a) => a.id)).toEqual([3, 1]);
    expect(player.audio.map((a) => a.id)).toEqual([100]);
    expect(player.preview).toBe(true);
  });
});
