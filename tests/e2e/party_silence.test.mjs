// The party-silence job through the real app: a page listener on `party-silence-progress` sees the
// start's own event and then the run's final message.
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
const files = mkdtempSync(join(tmpdir(), 'lumora-e2e-silence-'));
const music = join(files, 'Musik');
const scenario = scenarioOf(h);

describe('party silence in the real app', () => {
  let ids = [];
  before(async () => {
    mkdirSync(music, { recursive: true });
    const track = join(music, 'leise.mp3');
    runTool('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=duration=4,adelay=1500,apad=whole_dur=8', track]);
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, init.message);
    const started = await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), music);
    assert.deepEqual(started, { ok: true, value: null });
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, {
      what: 'the import of the track',
      timeoutMs: 60000,
    });
    const catalog = join(h.home, 'data', 'de.lumora.app', 'catalog.sqlite3');
    ids = runTool('sqlite3', [catalog, 'SELECT id FROM assets ORDER BY id']).trim().split('\n').map(Number);
  });
  after(async () => {
    await h.stop();
    rmSync(files, { recursive: true, force: true });
  });

  scenario('a listener sees the start and the final message', async () => {
    const r = await h.run(async (assetIds) => {
      const seen = [];
      const done = new Promise((resolve) => {
        window.__LUMORA__.listen('party-silence-progress', (e) => {
          seen.push(e.payload);
          if (!e.payload.running) resolve();
        });
      });
      const started = await window.__LUMORA__.invoke('start_party_silence_analysis', { assetIds });
      await Promise.race([done, new Promise((_, no) => setTimeout(() => no(new Error('no final record')), 60000))]);
      const values = await window.__LUMORA__.invoke('party_silence', { assetId: assetIds[0] });
      return { started, messages: seen.map((p) => p.message), values };
    }, ids);
    assert.equal(r.ok, true, r.message);
    const { started, messages, values } = r.value;
    assert.equal(started, null);
    assert.equal(messages[0], 'Audioblenden-Analyse wird vorbereitet …');
    assert.equal(messages[messages.length - 1], 'Audioblenden fertig: 1 Titel geprüft, 0 Fehler');
    assert.ok(Math.abs(values.leading_seconds - 1.5) < 0.1, JSON.stringify(values));
  });
});
