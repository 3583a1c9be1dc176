// Editor data prepared in the background through the real app: prepare_editor_data on an imported
// video, editor_preparation_status polled until the run ends, and editor_data_availability then
// naming the video (and not a photo beside it).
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
const files = mkdtempSync(join(tmpdir(), 'lumora-e2e-preparation-'));
const scenario = scenarioOf(h);
const ids = {};

describe('editor preparation in the real app', () => {
  before(async () => {
    const ffmpeg = ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi'];
    runTool('ffmpeg', [...ffmpeg, '-i', 'testsrc2=size=320x180:rate=25:duration=6', '-f', 'lavfi', '-i',
      'sine=duration=6', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
      '-shortest', join(files, 'clip.mp4')]);
    runTool('ffmpeg', [...ffmpeg, '-i', 'testsrc2=size=64x48', '-frames:v', '1', join(files, 'photo.png')]);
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
    assert.ok(ids['clip.mp4'] && ids['photo.png'], JSON.stringify(listed.value).slice(0, 300));
  });
  after(async () => {
    await h.stop();
    rmSync(files, { recursive: true, force: true });
  });

  scenario('a prepared video becomes available', async () => {
    const before = await h.run(
      (list) => window.__LUMORA__.invoke('editor_data_availability', { assetIds: list }),
      [ids['clip.mp4'], ids['photo.png']],
    );
    assert.deepEqual(before, { ok: true, value: [] });

    const started = await h.run(
      (list) => window.__LUMORA__.invoke('prepare_editor_data', { assetIds: list }),
      [ids['clip.mp4'], ids['photo.png']],
    );
    assert.equal(started.ok, true, started.message);
    assert.equal(started.value.total, 1);
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('editor_preparation_status', {})).running, {
      what: 'the preparation',
      timeoutMs: 120000,
    });
    const status = await h.run(() => window.__LUMORA__.invoke('editor_preparation_status', {}));
    assert.equal(status.ok, true, status.message);
    assert.equal(status.value.stage, 'Fertig');
    assert.equal(status.value.completed, 1);
    assert.equal(status.value.failed, 0, status.value.error);

    const after = await h.run(
      (list) => window.__LUMORA__.invoke('editor_data_availability', { assetIds: list }),
      [ids['photo.png'], ids['clip.mp4']],
    );
    assert.deepEqual(after, { ok: true, value: [ids['clip.mp4']] });
  });
});
