// Media through the real app: a <video> plays a generated MP4 from the loopback media server and
// seeks in it (range requests), and the asset protocol serves an image inside the media scope (a
// source folder of the catalogue) while one outside it, or in a hidden folder below it, is refused.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const files = mkdtempSync(join(tmpdir(), 'lumora-e2e-media-'));
const media = join(files, 'Fotos');
const outside = join(files, 'elsewhere');
const scenario = scenarioOf(h);

describe('media in the real app', () => {
  before(async () => {
    for (const d of [media, join(media, '.privat'), outside]) mkdirSync(d, { recursive: true });
    const ffmpeg = ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi'];
    runTool('ffmpeg', [...ffmpeg, '-i', 'testsrc=duration=6:size=160x120:rate=10', '-pix_fmt', 'yuv420p',
      '-c:v', 'libx264', '-g', '10', join(media, 'clip.mp4')]);
    for (const file of [join(media, 'bild.png'), join(outside, 'bild.png'), join(media, '.privat', 'bild.png')]) {
      runTool('ffmpeg', [...ffmpeg, '-i', 'color=c=red:size=24x16', '-frames:v', '1', file]);
    }
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, init.message);
    // The folder becomes a source folder of the catalogue, as an import records it.
    const catalog = join(h.home, 'data', 'de.lumora.app', 'catalog.sqlite3');
    runTool('sqlite3', [catalog, `INSERT INTO roots(path, display_name) VALUES('${media}', 'Fotos')`]);
  });
  after(async () => {
    await h.stop();
    rmSync(files, { recursive: true, force: true });
  });

  scenario('a video plays from media_server_base and seeks by range requests', async () => {
    const r = await h.run(async (path) => {
      const base = await window.__LUMORA__.invoke('media_server_base');
      const video = document.createElement('video');
      video.muted = true;
      video.preload = 'auto';
      document.body.appendChild(video);
      const once = (name, ms) =>
        new Promise((resolve, reject) => {
          const timer = setTimeout(() => reject(new Error(`no ${name} within ${ms} ms`)), ms);
          video.addEventListener(name, () => (clearTimeout(timer), resolve()), { once: true });
          video.addEventListener('error', () => (clearTimeout(timer), reject(new Error(`media error ${video.error && video.error.code}`))), { once: true });
        });
      const loaded = once('loadedmetadata', 15000);
      video.src = base + encodeURIComponent(path);
      await loaded;
      const duration = video.duration;
      const seeked = once('seeked', 15000);
      video.currentTime = 4;
      await seeked;
      const position = video.currentTime;
      await video.play();
      await new Promise((resolve) => setTimeout(resolve, 500));
      const playedOn = video.currentTime;
      video.pause();
      return { base, duration, position, playedOn, width: video.videoWidth };
    }, join(media, 'clip.mp4'));
    assert.equal(r.ok, true, r.message);
    assert.match(r.value.base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f-]{36}\/$/);
    assert.ok(Math.abs(r.value.duration - 6) < 0.5, `duration ${r.value.duration}`);
    assert.ok(Math.abs(r.value.position - 4) < 0.5, `position after the seek ${r.value.position}`);
    assert.ok(r.value.playedOn > r.value.position, `played on from ${r.value.position} to ${r.value.playedOn}`);
    assert.equal(r.value.width, 160);
  });

  scenario('asset:// serves an image of a source folder and refuses one outside or hidden', async () => {
    const load = (path) =>
      h.run(
        (p) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
            img.onerror = () => resolve('refused');
            img.src = window.__LUMORA__.convertFileSrc(p);
          }),
        path,
      );
    assert.deepEqual(await load(join(media, 'bild.png')), { ok: true, value: '24x16' });
    assert.deepEqual(await load(join(outside, 'bild.png')), { ok: true, value: 'refused' });
    assert.deepEqual(await load(join(media, '.privat', 'bild.png')), { ok: true, value: 'refused' });
    assert.deepEqual(await load(join(media, '..', 'elsewhere', 'bild.png')), { ok: true, value: 'refused' });
  });

  scenario('a busy report from the main window holds the preparation for four seconds', async () => {
    const status = async () => {
      const r = await h.run(() => window.__LUMORA__.invoke('editor_preparation_status', {}));
      assert.equal(r.ok, true, r.message);
      return r.value;
    };
    const reported = await h.run(() => window.__LUMORA__.invoke('editor_preparation_activity', { busy: true }));
    assert.equal(reported.ok, true, reported.message);
    const reportedAt = Date.now();
    const held = await status();
    assert.equal(held.waiting_for_user, true);
    assert.equal(held.paused, false);
    assert.equal(Object.keys(held).length, 13);
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, reportedAt + 4200 - Date.now())));
    assert.equal((await status()).waiting_for_user, false);
  });
});
