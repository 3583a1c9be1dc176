// End-to-end: a folder imported through the real app, followed by its progress, then listed; an
// imported photo copied to the clipboard, read back by a second X client as a file manager pastes it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { Harness, scenarioOf, runTool } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });

const scenario = scenarioOf(h);

// Asks the X server for one target of the clipboard, as a paste in another program would. The
// system's python has the GTK bindings.
const readClipboard = (target) => {
  const script = `
import sys, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gtk, Gdk
clip = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
data = clip.wait_for_contents(Gdk.Atom.intern(sys.argv[1], False))
sys.stdout.write('' if data is None else data.get_data().decode('utf-8'))
`;
  const r = spawnSync('/usr/bin/python3', ['-c', script, target], {
    encoding: 'utf8',
    env: { ...process.env, DISPLAY: h.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    timeout: 20000,
  });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout;
};


describe('import through the real app', () => {
  before(async () => {
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the bridge' });
  });
  after(async () => {
    await h.stop();
  });

  scenario('start_import records a generated folder and list_assets shows it with EXIF', async () => {
    const folder = join(h.home, 'Bilder', 'Urlaub 2024');
    mkdirSync(join(folder, 'Tag 1'), { recursive: true });
    for (const name of ['strand.jpg', join('Tag 1', 'berg.jpg')]) {
      const file = join(folder, name);
      runTool('vips', ['black', file, '24', '16', '--bands', '3']);
      runTool('exiftool', ['-q', '-overwrite_original', '-Make=Kamerawerk', '-Model=Modell 7', '-FNumber=2.8', file]);
    }
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, JSON.stringify(init));

    const events = await h.run(async () => {
      window.__importEvents = [];
      await window.__LUMORA__.listen('import-progress', (e) => window.__importEvents.push(e.payload));
      return true;
    });
    assert.equal(events.ok, true, JSON.stringify(events));
    // Both calls leave the page in one go: two files import faster than a WebDriver round trip. The two
    // run side by side, so either may be the one that starts.
    const calls = await h.run(
      (p) =>
        Promise.all(
          [0, 1].map(() => window.__LUMORA__.invoke('start_import', { path: p }).catch((e) => `error: ${e}`)),
        ),
      folder,
    );
    assert.equal(calls.ok, true, JSON.stringify(calls));
    assert.deepEqual([...calls.value].sort(), ['error: Es läuft bereits ein Import', null]);

    const done = await h.waitFor(
      async () => {
        const p = await window.__LUMORA__.invoke('import_progress', {});
        return p.running ? null : p;
      },
      { what: 'the import to end', timeoutMs: 60000 },
    );
    assert.equal(done.message, 'Import abgeschlossen: 2 neu, 0 unverändert, 0 Fehler; 2 Vorschauaufträge im Hintergrund');
    assert.equal(done.root, folder);

    const listed = await h.run(() =>
      window.__LUMORA__.invoke('list_assets', { offset: 0, limit: 200, query: '', sortOrder: 'name_asc' }),
    );
    assert.equal(listed.ok, true, JSON.stringify(listed));
    const byName = Object.fromEntries(listed.value.map((a) => [a.filename, a]));
    assert.deepEqual(Object.keys(byName).sort(), ['berg.jpg', 'strand.jpg']);
    assert.equal(byName['berg.jpg'].path, join(folder, 'Tag 1', 'berg.jpg'));
    assert.equal(byName['strand.jpg'].camera_make, 'Kamerawerk');
    assert.equal(byName['strand.jpg'].camera_model, 'Modell 7');
    assert.equal(byName['strand.jpg'].aperture, 'f/2.8');

    const seen = await h.run(() => window.__importEvents.map((p) => p.message));
    assert.equal(seen.value.at(-1), done.message);
  });

  scenario('copy_asset_file offers the file as a URI list and as copied files', async () => {
    const listed = await h.run(() =>
      window.__LUMORA__.invoke('list_assets', { offset: 0, limit: 200, query: '', sortOrder: 'name_asc' }),
    );
    const photo = listed.value.find((a) => a.filename === 'strand.jpg');
    const copied = await h.run((i) => window.__LUMORA__.invoke('copy_asset_file', { id: i }), photo.id);
    assert.deepEqual(copied, { ok: true, value: null });

    const uri = pathToFileURL(photo.path).href;
    assert.equal(readClipboard('text/uri-list'), `${uri}\r\n`);
    assert.equal(readClipboard('x-special/gnome-copied-files'), `copy\n${uri}`);

    // An unknown id leaves the clipboard as it was.
    const missing = await h.run(() => window.__LUMORA__.invoke('copy_asset_file', { id: 999999 }).catch((e) => `error: ${e}`));
    assert.equal(missing.value, 'error: Query returned no rows');
    assert.equal(readClipboard('text/uri-list'), `${uri}\r\n`);
  });

  scenario('folder commands succeed while the thumbnail phase and the backfills run', async () => {
    const folder = join(h.home, 'Bilder', 'Viele');
    const seed = join(h.home, 'seed.jpg');
    runTool('vips', ['black', seed, '1200', '900', '--bands', '3']);
    for (let i = 0; i < 300; i++) {
      const dir = join(folder, `Ordner${i % 5}`);
      mkdirSync(dir, { recursive: true });
      copyFileSync(seed, join(dir, `bild${i}.jpg`));
    }
    mkdirSync(join(folder, 'Ziel'));
    const started = await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), folder);
    assert.deepEqual(started, { ok: true, value: null });
    await h.waitFor(
      async () => !(await window.__LUMORA__.invoke('import_progress', {})).running,
      { what: 'the recording to end', timeoutMs: 60000 },
    );
    // What the page does next: the backfills start beside the thumbnail phase; meanwhile the user
    // works on the source folders.
    const rounds = await h.run(async (root) => {
      const L = window.__LUMORA__;
      await L.invoke('start_metadata_backfill', {});
      await L.invoke('start_analysis_backfill', {});
      const errors = [];
      let duringThumbnails = 0;
      const call = (i, command, args) => L.invoke(command, args).catch((e) => errors.push(`${i} ${command}: ${e}`));
      for (let i = 0; i < 50; i++) {
        if ((await L.invoke('thumbnail_progress', {})).running) duringThumbnails++;
        await call(i, 'create_source_subfolder', { parentPath: root, name: `Neu${i}` });
        await call(i, 'rename_source_folder', { path: `${root}/Neu${i}`, name: `Umbenannt${i}` });
        await call(i, 'move_source_folder', { path: `${root}/Umbenannt${i}`, targetParent: `${root}/Ziel` });
      }
      return { errors, duringThumbnails };
    }, folder);
    assert.equal(rounds.ok, true, JSON.stringify(rounds));
    assert.deepEqual(rounds.value.errors, []);
    assert.ok(rounds.value.duringThumbnails > 0, 'the thumbnail phase ended before the first round');
    await h.waitFor(
      async () => !(await window.__LUMORA__.invoke('thumbnail_progress', {})).running,
      { what: 'the thumbnail phase to end', timeoutMs: 120000 },
    );
  });
});
