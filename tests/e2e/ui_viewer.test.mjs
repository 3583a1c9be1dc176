// The viewer through the real app: Enter on a card opens it, the zoom survives the next image, a TIFF
// shows through its preview, an MPG is refused with a message, an MP4 plays and saves two snapshots in
// order, Alt+→ steps one frame, F switches a video's window to full screen and Escape back, an AIFF
// plays through its playable copy, and F on an image opens the full-screen window. Fixtures are made
// here: a 24 MP JPEG, a portrait 3000×4000, a TIFF, MP4s at 25 and 29.97 fps with a sine tone, an AIFF
// and an MPG. Screenshots of image, video, audio, crop frame and snapshot notice at both window sizes.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { catalogFile, importFolder, keyChord, keys, mainWindow, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-viewer-'));
const media = join(work, 'Medien');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-viewer-');

const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
};
const ffmpeg = (...args) => tool('ffmpeg', ['-v', 'error', '-y', ...args]);
const ALT = '\uE00A';
const RIGHT = '\uE014';
const LEFT = '\uE012';
const ESCAPE = '\uE00C';
const ENTER = '\uE007';
const key = (...values) => keyChord(h, ...values);

const status = () => h.run(() => document.querySelector('.status-text')?.value ?? '').then((r) => r.value);
// Opens the card named `name` by focusing it and pressing Enter, and waits for the viewer.
async function openCard(name) {
  await h.waitFor(`() => !!document.querySelector('.viewer') || [...document.querySelectorAll('.asset-card[data-index]')].some((c) => c.querySelector('.card-name')?.textContent === ${JSON.stringify(name)})`, { what: `the card ${name}` });
  await h.run((n) => {
    const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n);
    card.focus();
  }, name);
  await key(ENTER);
}
const viewerShows = (name, timeoutMs = 20000) =>
  h.waitFor(`() => document.querySelector('.viewer .viewer-name')?.textContent === ${JSON.stringify(name)}`, { what: `the viewer with ${name}`, timeoutMs });
const closeViewer = async () => {
  await key(ESCAPE);
  await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
};
const imageReady = () =>
  h.waitFor(() => {
    const img = document.querySelector('.viewer .viewer-image');
    return !!img && img.complete && img.naturalWidth > 0;
  }, { what: 'the image decoded', timeoutMs: 30000 });
const videoPlaying = () =>
  h.waitFor(() => {
    const v = document.querySelector('.viewer video');
    return !!v && v.readyState >= 2 && v.currentTime > 0.2;
  }, { what: 'the video playing', timeoutMs: 30000 });
const snapshots = () => readdirSync(media).filter((f) => /^clip25\.\d{6}(-\d+)?\.jpg$/.test(f)).sort((a, b) => a.length - b.length || a.localeCompare(b));
// The arrow key that leads from one card to its neighbour, by the grid's order.
async function arrowTowards(from, to) {
  const names = (await h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].sort((a, b) => a.dataset.index - b.dataset.index).map((c) => c.querySelector('.card-name')?.textContent))).value;
  const step = names.indexOf(to) - names.indexOf(from);
  assert.ok(Math.abs(step) === 1, `${from} and ${to} are neighbours in ${names}`);
  return step > 0 ? RIGHT : LEFT;
}

describe('the viewer', () => {
  before(async () => {
    mkdirSync(media, { recursive: true });
    // Names sort the list: a-big, b-portrait, c-tiff, d-clip25, e-clip2997, f-ton, g-alt.
    tool('vips', ['gaussnoise', join(media, 'a-gross.jpg'), '6000', '4000']);
    tool('vips', ['gaussnoise', join(media, 'b-hoch.jpg'), '3000', '4000']);
    tool('vips', ['black', join(media, 'c-scan.tif'), '800', '600', '--bands', '3']);
    ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25:duration=6', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(media, 'clip25.mp4'));
    ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=30000/1001:duration=3', '-f', 'lavfi', '-i', 'sine=frequency=660:duration=3', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(media, 'clip2997.mp4'));
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=5', join(media, 'f-ton.aiff'));
    ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=1', '-c:v', 'mpeg2video', join(media, 'g-alt.mpg'));
    // One minute apart in name order, so that any sort keeps the two pictures side by side.
    readdirSync(media).sort().forEach((f, i) => utimesSync(join(media, f), 1700000000 + i * 60, 1700000000 + i * 60));
    await h.start();
    await mainWindow(h);
    await importFolder(h, media);
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 7, { what: 'the imported grid', timeoutMs: 30000 });
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('Enter opens the 24 MP picture; zoom 2 stays on the next one; crop mode shows its frame', async () => {
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      const towards = await arrowTowards('a-gross.jpg', 'b-hoch.jpg');
      await openCard('a-gross.jpg');
      await viewerShows('a-gross.jpg');
      await imageReady();
      await h.screenshot(`ui-viewer-image-${width}`);
      for (let i = 0; i < 4; i++) await key(keys.control, '+');
      await h.waitFor(() => document.querySelector('.viewer')?.dataset.zoom === '2', { what: 'zoom 2' });
      await key(towards);
      await viewerShows('b-hoch.jpg');
      assert.equal(await h.run(() => document.querySelector('.viewer').dataset.zoom).then((r) => r.value), '2');
      // Crop mode comes from the menu's accelerator as an event.
      await h.run(() => window.__LUMORA__.emit('select-crop'));
      await h.waitFor(() => !!document.querySelector('.viewer .crop-frame'), { what: 'the crop frame' });
      await h.screenshot(`ui-viewer-crop-${width}`);
      await key(ESCAPE);
      await h.waitFor(() => !document.querySelector('.viewer .crop-frame'), { what: 'crop mode left' });
      await closeViewer();
    }
  });

  scenario('a TIFF shows through its preview, an MPG is refused with a message', async () => {
    await openCard('c-scan.tif');
    await viewerShows('c-scan.tif');
    await h.waitFor(() => document.querySelector('.viewer .viewer-image')?.src.startsWith('data:image/jpeg'), { what: 'the preview shown', timeoutMs: 30000 });
    await imageReady();
    await closeViewer();
    await openCard('g-alt.mpg');
    await h.waitFor(async () => document.querySelector('.status-text')?.value === 'Das Format mpg kann nicht dargestellt werden.', { what: 'the mpg message' });
    assert.equal(await h.run(() => !!document.querySelector('.viewer')).then((r) => r.value), false);
  });

  scenario('the MP4 plays, two quick snapshots are saved in order, Alt+→ steps one frame', async () => {
    await windowSize(h, 1440, 900);
    await openCard('clip25.mp4');
    await viewerShows('clip25.mp4');
    await videoPlaying();
    await h.screenshot('ui-viewer-video-1440');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-viewer-video-1100');
    await h.run(() => document.querySelector('.viewer video').pause());
    // The catalogue is held busy for a moment, so the second frame waits behind the first.
    const lock = spawn('sqlite3', [catalogFile(h.home)], { stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve) => {
      lock.stdout.on('data', (d) => String(d).includes('gesperrt') && resolve());
      lock.stdin.write("BEGIN IMMEDIATE;\nSELECT 'gesperrt';\n");
    });
    // Ctrl+X twice in one go, as fast as a person presses it.
    await h.request('POST', h.s('/actions'), {
      actions: [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: keys.control },
            { type: 'keyDown', value: 'x' },
            { type: 'keyUp', value: 'x' },
            { type: 'keyDown', value: 'x' },
            { type: 'keyUp', value: 'x' },
            { type: 'keyUp', value: keys.control },
          ],
        },
      ],
    });
    await h.waitFor(() => document.querySelector('.snapshot-waiting')?.textContent === '2 Bilder im Stapel', { what: 'two frames waiting' }).finally(() => lock.stdin.end('COMMIT;\n.quit\n'));
    await h.waitFor(() => /^Videobild gespeichert: /.test(document.querySelector('.video-snapshot-notice')?.textContent ?? '') && !document.querySelector('.snapshot-waiting'), { what: 'both snapshots saved', timeoutMs: 30000 });
    await h.waitFor(() => !document.querySelector('.snapshot-flash'), { what: 'the flashes over' });
    await h.screenshot('ui-viewer-snapshot-1100');
    const saved = snapshots();
    assert.equal(saved.length, 2, `snapshots: ${saved}`);
    // Same frame twice: the second gets the next free name.
    assert.match(saved[0], /^clip25\.\d{6}\.jpg$/);
    assert.match(saved[1], /^clip25\.\d{6}-1\.jpg$/);
    // One frame forward from a known place.
    await h.run(() => {
      const v = document.querySelector('.viewer video');
      v.currentTime = 2;
    });
    await h.waitFor(() => !document.querySelector('.viewer video').seeking, { what: 'the seek' });
    const before = (await h.run(() => document.querySelector('.viewer video').currentTime)).value;
    await key(ALT, RIGHT);
    await h.waitFor(`() => { const t = document.querySelector('.viewer video').currentTime; return t > ${before} + 0.02 && t < ${before} + 0.07; }`, { what: 'one frame further (0.04 s at 25 fps)', timeoutMs: 20000 });
    // At 29.97 fps a step is a thirtieth of a second.
    await closeViewer();
    await openCard('clip2997.mp4');
    await viewerShows('clip2997.mp4');
    await videoPlaying();
    await h.run(() => {
      const v = document.querySelector('.viewer video');
      v.pause();
      v.currentTime = 1;
    });
    await h.waitFor(() => !document.querySelector('.viewer video').seeking, { what: 'the seek' });
    const at = (await h.run(() => document.querySelector('.viewer video').currentTime)).value;
    await key(ALT, RIGHT);
    await h.waitFor(`() => { const t = document.querySelector('.viewer video').currentTime; return t > ${at} + 0.02 && t < ${at} + 0.05; }`, { what: 'one frame further (0.033 s at 29.97 fps)', timeoutMs: 20000 });
  });

  scenario('F on a video makes the window full screen, Escape leaves it; the viewer stays', async () => {
    await h.waitFor(() => !!document.querySelector('.viewer video'), { what: 'the video' });
    await key('f');
    await h.waitFor(async () => await window.__LUMORA__.window.current().isFullscreen(), { what: 'full screen' });
    await key(ESCAPE);
    await h.waitFor(async () => !(await window.__LUMORA__.window.current().isFullscreen()), { what: 'full screen left' });
    assert.equal(await h.run(() => !!document.querySelector('.viewer video')).then((r) => r.value), true);
    await closeViewer();
  });

  scenario('the AIFF plays through its playable copy in the window player, driven by the viewer', async () => {
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await openCard('f-ton.aiff');
      await viewerShows('f-ton.aiff');
      await h.waitFor(() => {
        const a = [...document.querySelectorAll('.grid-audio-player')].find((x) => !x.paused);
        return !!a && !/\.aiff?($|\?)/i.test(decodeURIComponent(a.src)) && a.currentTime > 0.2;
      }, { what: 'the playable copy playing', timeoutMs: 30000 });
      // One player sounds: the viewer shows the window player's transport, no element of its own.
      assert.equal((await h.run(() => !!document.querySelector('.viewer audio'))).value, false);
      await h.waitFor(() => document.querySelector('.viewer .shared-audio-controls .transport-time')?.textContent !== '0:00', { what: 'the transport running' });
      await h.screenshot(`ui-viewer-audio-${width}`);
      await closeViewer();
    }
    // Space in the viewer pauses the window's track.
    await openCard('f-ton.aiff');
    await viewerShows('f-ton.aiff');
    await key(' ');
    await h.waitFor(() => [...document.querySelectorAll('.grid-audio-player')].every((x) => x.paused), { what: 'the track paused' });
    await closeViewer();
  });

  scenario('F on an image opens the full-screen window over the work area', async () => {
    await windowSize(h, 1440, 900);
    await openCard('a-gross.jpg');
    await viewerShows('a-gross.jpg');
    await key('f');
    await h.waitFor(async () => !!(await window.__LUMORA__.window.getByLabel('full')), { what: 'the full window' });
    await sleep(200);
    const windows = (await h.run(() => window.__LUMORA__.window.getAll().then((all) => all.map((w) => w.label)))).value;
    assert.ok(windows.includes('full'), `windows: ${windows}`);
    await h.run(() => window.__LUMORA__.window.getByLabel('full').then((w) => w && w.close()));
    assert.equal(await status().then((s) => s.includes('Full-Fenster')), false);
  });
});
