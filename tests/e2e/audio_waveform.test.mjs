// The audio editor's waveform through the real app: the progress events of an audio_waveform call
// reach a page listener with the call's request id, the last one carrying 1.0, and
// cancel_media_analysis ends the extraction of a long file with "Medienanalyse abgebrochen".
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const files = mkdtempSync(join(tmpdir(), 'lumora-e2e-waveform-'));
const scenario = scenarioOf(h);
const ids = {};

describe('audio waveform in the real app', () => {
  before(async () => {
    const ffmpeg = ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi'];
    runTool('ffmpeg', [...ffmpeg, '-i', 'sine=frequency=440:duration=5', join(files, 'song.wav')]);
    runTool('ffmpeg', [...ffmpeg, '-i', 'sine=frequency=300:sample_rate=48000:duration=600', '-c:a', 'flac',
      join(files, 'long.flac')]);
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, init.message);
    const started = await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), files);
    assert.deepEqual(started, { ok: true, value: null });
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, {
      what: 'the import',
      timeoutMs: 90000,
    });
    const listed = await h.run(() =>
      window.__LUMORA__.invoke('list_assets', { offset: 0, limit: 10, query: '', sortOrder: 'name_asc' }));
    assert.equal(listed.ok, true, listed.message);
    for (const asset of listed.value.assets ?? listed.value) ids[asset.filename] = asset.id;
    assert.ok(ids['song.wav'] && ids['long.flac'], JSON.stringify(listed.value).slice(0, 300));
  });
  after(async () => {
    await h.stop();
    rmSync(files, { recursive: true, force: true });
  });

  scenario('progress events carry the request id and end with 1.0', async () => {
    const r = await h.run(async (assetId) => {
      const seen = [];
      const unlisten = await window.__LUMORA__.listen('audio-waveform-progress', (e) =>
        seen.push({ id: e.payload.request_id, asset: e.payload.asset_id, progress: e.payload.progress,
          peaks: e.payload.peaks.length }));
      const answer = await window.__LUMORA__.invoke('audio_waveform', { assetId, requestId: 'e2e-wave' });
      await new Promise((resolve) => setTimeout(resolve, 300));
      unlisten();
      return { duration: answer.duration, peaks: answer.peaks.length, seen };
    }, ids['song.wav']);
    assert.equal(r.ok, true, r.message);
    assert.equal(r.value.duration, 5);
    assert.equal(r.value.peaks, 51200);
    const seen = r.value.seen;
    assert.ok(seen.length >= 2, JSON.stringify(seen));
    assert.ok(seen.every((e) => e.id === 'e2e-wave' && e.asset === ids['song.wav'] && e.peaks === 51200));
    assert.equal(seen.at(-1).progress, 1);
    assert.ok(seen.slice(0, -1).every((e) => e.progress <= 0.999), JSON.stringify(seen.map((e) => e.progress)));
  });

  scenario('cancel_media_analysis ends a long extraction', async () => {
    const r = await h.run(async (assetId) => {
      let cancelled = false;
      const unlisten = await window.__LUMORA__.listen('audio-waveform-progress', () => {
        if (cancelled) return;
        cancelled = true;
        window.__LUMORA__.invoke('cancel_media_analysis', { requestId: 'e2e-long' });
      });
      try {
        await window.__LUMORA__.invoke('audio_waveform', { assetId, requestId: 'e2e-long' });
        return 'finished';
      } catch (error) {
        return String(error);
      } finally {
        unlisten();
      }
    }, ids['long.flac']);
    assert.deepEqual(r, { ok: true, value: 'Medienanalyse abgebrochen' });
  });
});
