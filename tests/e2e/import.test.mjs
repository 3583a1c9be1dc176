// End-to-end: a folder imported through the real app, followed by its progress, then listed.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });

const scenario = scenarioOf(h);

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
    // Both calls leave the page in one go: two files import faster than a WebDriver round trip.
    const calls = await h.run(
      (p) =>
        Promise.all([
          window.__LUMORA__.invoke('start_import', { path: p }),
          window.__LUMORA__.invoke('start_import', { path: p }).catch((e) => `error: ${e}`),
        ]),
      folder,
    );
    assert.deepEqual(calls, { ok: true, value: [null, 'error: Es läuft bereits ein Import'] });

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
});
