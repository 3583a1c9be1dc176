// End-to-end: thumbnails made by the import and the backfill reach the page through thumbnail_data.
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

describe('thumbnails through the real app', () => {
  before(async () => {
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the bridge' });
  });
  after(async () => {
    await h.stop();
  });

  scenario('after the import and a backfill, thumbnail_data answers with a bounded JPEG', async () => {
    const folder = join(h.home, 'Bilder', 'Vorschau');
    mkdirSync(folder, { recursive: true });
    runTool('vips', ['black', join(folder, 'breit.jpg'), '1600', '900', '--bands', '3']);
    runTool('vips', ['black', join(folder, 'klein.png'), '320', '200', '--bands', '3']);
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, JSON.stringify(init));

    const started = await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), folder);
    assert.deepEqual(started, { ok: true, value: null });
    const rendered = await h.waitFor(
      async () => {
        const i = await window.__LUMORA__.invoke('import_progress', {});
        const t = await window.__LUMORA__.invoke('thumbnail_progress', {});
        return !i.running && !t.running && t.message.startsWith('Vorschaubilder fertig') ? t : null;
      },
      { what: 'the import and its thumbnails', timeoutMs: 90000 },
    );
    assert.equal(rendered.message, 'Vorschaubilder fertig: 2 erzeugt, 0 Fehler');

    const backfill = await h.run(() => window.__LUMORA__.invoke('start_thumbnail_backfill', {}));
    assert.deepEqual(backfill, { ok: true, value: null });
    const checked = await h.waitFor(
      async () => {
        const t = await window.__LUMORA__.invoke('thumbnail_progress', {});
        return t.running ? null : t;
      },
      { what: 'the backfill', timeoutMs: 60000 },
    );
    assert.equal(checked.message, 'Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich');

    const sizes = await h.run(async () => {
      const assets = await window.__LUMORA__.invoke('list_assets', {
        offset: 0,
        limit: 200,
        query: '',
        sortOrder: 'name_asc',
      });
      const out = {};
      for (const a of assets) {
        const url = await window.__LUMORA__.invoke('thumbnail_data', { id: a.id });
        if (typeof url !== 'string' || !url.startsWith('data:image/jpeg;base64,')) {
          out[a.filename] = String(url);
          continue;
        }
        const img = new Image();
        img.src = url;
        await img.decode();
        out[a.filename] = [img.naturalWidth, img.naturalHeight, a.width, a.height];
      }
      return out;
    });
    assert.equal(sizes.ok, true, JSON.stringify(sizes));
    assert.deepEqual(sizes.value, { 'breit.jpg': [640, 360, 1600, 900], 'klein.png': [320, 200, 320, 200] });
  });
});
