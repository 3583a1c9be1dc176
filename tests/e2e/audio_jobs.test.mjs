// The loudness and party-silence jobs through the real app: a page listener on each job's progress
// event follows a run from its first record to its final message, and the cached answers hold up
// when the page asks for them many times in a row.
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
const files = mkdtempSync(join(tmpdir(), 'lumora-e2e-audio-jobs-'));
const music = join(files, 'Musik');
const scenario = scenarioOf(h);
const sounds = {
  'eins.mp3': 'sine=frequency=300:duration=2',
  'zwei.mp3': 'sine=frequency=400:duration=2',
  // 1.5 s of silence before the tone.
  'leise.mp3': 'sine=duration=4,adelay=1500,apad=whole_dur=8',
};

// Starts a job from the page and collects every record of its progress event until the last one.
const runJob = (event, command, assetIds) =>
  h.run(
    async (e, c, ids) => {
      const seen = [];
      const done = new Promise((resolve) => {
        window.__LUMORA__.listen(e, (m) => {
          seen.push(m.payload);
          if (!m.payload.running) resolve();
        });
      });
      const started = await window.__LUMORA__.invoke(c, { assetIds: ids });
      await Promise.race([done, new Promise((_, no) => setTimeout(() => no(new Error('no final record')), 60000))]);
      return { started, messages: seen.map((p) => p.message), last: seen[seen.length - 1] };
    },
    event,
    command,
    assetIds,
  );

describe('audio analysis jobs in the real app', () => {
  const id = {};
  before(async () => {
    mkdirSync(music, { recursive: true });
    for (const [name, source] of Object.entries(sounds)) {
      runTool('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', source, join(music, name)]);
    }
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
    for (const line of runTool('sqlite3', [catalog, 'SELECT filename, id FROM assets']).trim().split('\n')) {
      const [name, value] = line.split('|');
      id[name] = Number(value);
    }
    assert.deepEqual(Object.keys(id).sort(), Object.keys(sounds).sort());
  });
  after(async () => {
    await h.stop();
    rmSync(files, { recursive: true, force: true });
  });

  scenario('loudness: the run from its first record to the final message, then 300 cached gains', async () => {
    const r = await runJob('loudness-progress', 'start_loudness_analysis', [id['eins.mp3'], id['zwei.mp3']]);
    assert.equal(r.ok, true, r.message);
    const { started, messages, last } = r.value;
    assert.equal(started, null);
    assert.equal(messages[0], 'Lautheit wird analysiert – 0 von 2');
    assert.equal(messages[messages.length - 1], 'Lautheitsanalyse fertig: 2 Titel geprüft, 0 Fehler');
    assert.equal(last.processed, 2);
    assert.equal(last.imported, 2);

    const gains = await h.run(async (ids) => {
      const out = [];
      for (let i = 0; i < 300; i++) out.push(await window.__LUMORA__.invoke('cached_loudness_gain', { assetId: ids[i % 2] }));
      return out;
    }, [id['eins.mp3'], id['zwei.mp3']]);
    assert.equal(gains.ok, true, gains.message);
    assert.equal(gains.value.length, 300);
    assert.ok(gains.value.every((g) => typeof g === 'number' && Number.isFinite(g)), JSON.stringify(gains.value.slice(0, 4)));
    assert.equal(new Set(gains.value.filter((_, i) => i % 2 === 0)).size, 1, 'the same track gives the same gain');
  });

  scenario('party silence: the start and the final message, and the lead-in of the track', async () => {
    const r = await runJob('party-silence-progress', 'start_party_silence_analysis', [id['leise.mp3']]);
    assert.equal(r.ok, true, r.message);
    const { started, messages } = r.value;
    assert.equal(started, null);
    assert.equal(messages[0], 'Audioblenden-Analyse wird vorbereitet …');
    assert.equal(messages[messages.length - 1], 'Audioblenden fertig: 1 Titel geprüft, 0 Fehler');
    const values = await h.run((a) => window.__LUMORA__.invoke('party_silence', { assetId: a }), id['leise.mp3']);
    assert.equal(values.ok, true, values.message);
    assert.ok(Math.abs(values.value.leading_seconds - 1.5) < 0.1, JSON.stringify(values.value));
  });
});
