// The loudness job through the real app: a page listener on `loudness-progress` follows a run over
// two generated tracks from its first record to its final message.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const files = mkdtempSync(join(tmpdir(), 'lumora-e2e-loudness-'));
const music = join(files, 'Musik');
const scenario = scenarioOf(h);

describe('loudness in the real app', () => {
  let ids = [];
  before(async () => {
    mkdirSync(music, { recursive: true });
    const tracks = ['eins.mp3', 'zwei.mp3'].map((name) => join(music, name));
    tracks.forEach((track, i) =>
      runTool('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${300 + 100 * i}:duration=2`, track]),
    );
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, init.message);
    const started = await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), music);
    assert.deepEqual(started, { ok: true, value: null });
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, {
      what: 'the import of the tracks',
      timeoutMs: 60000,
    });
    const catalog = join(h.home, 'data', 'de.lumora.app', 'catalog.sqlite3');
    ids = runTool('sqlite3', [catalog, 'SELECT id FROM assets ORDER BY id']).trim().split('\n').map(Number);
  });
  after(async () => {
    await h.stop();
    rmSync(files, { recursive: true, force: true });
  });

  scenario('a listener sees the run from its first record to the final message', async () => {
    const r = await h.run(async (assetIds) => {
      const seen = [];
      const done = new Promise((resolve) => {
        window.__LUMORA__.listen('loudness-progress', (e) => {
          seen.push(e.payload);
          if (!e.payload.running) resolve();
        });
      });
      const started = await window.__LUMORA__.invoke('start_loudness_analysis', { assetIds });
      await Promise.race([done, new Promise((_, no) => setTimeout(() => no(new Error('no final record')), 60000))]);
      const gain = await window.__LUMORA__.invoke('cached_loudness_gain', { assetId: assetIds[0] });
      return { started, messages: seen.map((p) => p.message), last: seen[seen.length - 1], gain };
    }, ids);
    assert.equal(r.ok, true, r.message);
    const { started, messages, last, gain } = r.value;
    assert.equal(started, null);
    assert.equal(messages[0], 'Lautheit wird analysiert – 0 von 2');
    assert.equal(messages[messages.length - 1], 'Lautheitsanalyse fertig: 2 Titel geprüft, 0 Fehler');
    assert.equal(last.processed, 2);
    assert.equal(last.imported, 2);
    assert.equal(typeof gain, 'number');
  });
});
