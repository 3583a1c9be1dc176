// The viewer in the real app, as medians of alternating runs:
// - Enter on the card of a 24 MP JPEG until the viewer's picture is decoded and a frame painted,
//   against the engine alone decoding the same address in that page (a new Image, decode(), a frame);
// - a snapshot of a paused 1080p video (canvas, JPEG, the save queue, `save_video_frame`, the notice),
//   against `save_video_frame` with the same Base64 called directly, against plain page code
//   that draws, encodes and saves the frame (what any snapshot must do at least), and against that
//   plain code showing a flash like the viewer's beside the save (where the page is painted without
//   a compositor, each step of the flash repaints the whole window on the page's thread).
// Usage: LUMORA_APP=build/lumora node bench/bench_ui_viewer.mjs [ROUNDS]
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { importFolder, mainWindow, median, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const rounds = Number(process.argv[2] || 9);
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-viewer-'));
const media = join(home, 'Medien');
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home });
const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
};

// Enter on the card until the full picture is decoded and painted; then the viewer is closed.
const openPicture = () =>
  h.run(async () => {
    const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'gross.jpg');
    card.focus();
    const t = performance.now();
    card.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    let img = null;
    while (!(img = document.querySelector('.viewer .viewer-image'))) await new Promise((r) => setTimeout(r, 0));
    await img.decode();
    await new Promise((r) => requestAnimationFrame(r));
    const ms = performance.now() - t;
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    while (document.querySelector('.viewer')) await new Promise((r) => requestAnimationFrame(r));
    return ms;
  });

// The same address, fresh, decoded by the engine alone.
const decodeAlone = (url) =>
  h.run(async (u) => {
    const t = performance.now();
    const img = new Image();
    img.src = u.replace(/revision=\d+/, `revision=${Date.now()}`);
    await img.decode();
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t;
  }, url);

// Both sides start once what the last step left running (the catalogue read again after a saved
// frame) has had time to finish, so neither is timed beside the other's leftovers.
const settleMs = 400;
const snapshot = () =>
  h.run(async (settle) => {
    await new Promise((r) => setTimeout(r, settle));
    const before = document.querySelector('.video-snapshot-notice')?.textContent ?? '';
    document.querySelector('.video-snapshot-notice button')?.click();
    await new Promise((r) => requestAnimationFrame(r));
    // Watched on every change of the page (not by a timer that may wait behind other work), to the
    // frame that draws the notice.
    return await new Promise((resolve, reject) => {
      const check = () => {
        const text = document.querySelector('.video-snapshot-notice')?.textContent ?? '';
        if (text.startsWith('Videobild gespeichert')) {
          observer.disconnect();
          // Shown means drawn: the frame that paints it.
          requestAnimationFrame(() => resolve(performance.now() - t));
        } else if (text.startsWith('Videobild konnte') || text.includes('nicht geladen')) {
          observer.disconnect();
          reject(text || before);
        }
      };
      const observer = new MutationObserver(check);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      const t = performance.now();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', ctrlKey: true, bubbles: true }));
      check();
    });
  }, settleMs);

const saveAlone = (id, base64) =>
  h.run(
    async (i, b, settle) => {
      await new Promise((r) => setTimeout(r, settle));
      const t = performance.now();
      await window.__LUMORA__.invoke('save_video_frame', { id: i, imageBase64: b, snapshotFormat: 'jpg', frameNumber: 26 });
      return performance.now() - t;
    },
    id,
    base64,
    settleMs,
  );

try {
  mkdirSync(media, { recursive: true });
  tool('vips', ['gaussnoise', join(media, 'gross.jpg'), '6000', '4000']);
  tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=25:duration=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(media, 'film.mp4')]);
  await h.start();
  await mainWindow(h);
  await windowSize(h, 1440, 900);
  await importFolder(h, media);
  await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 2, { what: 'the grid', timeoutMs: 30000 });

  // The address the viewer shows, for the bare decode.
  await openPicture();
  const url = (
    await h.run(async () => {
      const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'gross.jpg');
      card.focus();
      card.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      let img = null;
      while (!(img = document.querySelector('.viewer .viewer-image'))) await new Promise((r) => requestAnimationFrame(r));
      const src = img.src;
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      while (document.querySelector('.viewer')) await new Promise((r) => requestAnimationFrame(r));
      return src;
    })
  ).value;
  const open = [];
  const bare = [];
  for (let i = 0; i < rounds; i++) {
    open.push((await openPicture()).value);
    bare.push((await decodeAlone(url)).value);
  }

  // The video, paused on a frame; the Base64 of that frame for the bare save.
  await h.run(() => {
    const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'film.mp4');
    card.focus();
    card.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await h.waitFor(() => (document.querySelector('.viewer video')?.readyState ?? 0) >= 2, { what: 'the video', timeoutMs: 30000 });
  await h.run(async () => {
    const v = document.querySelector('.viewer video');
    v.pause();
    v.currentTime = 1;
    while (v.seeking || v.readyState < 2) await new Promise((r) => setTimeout(r, 10));
  });
  const { id, base64 } = (
    await h.run(() => {
      const v = document.querySelector('.viewer video');
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      c.getContext('2d').drawImage(v, 0, 0);
      const data = c.toDataURL('image/jpeg', 0.95);
      return { id: Number(document.querySelector('.viewer').dataset.assetId), base64: data.slice(data.indexOf(',') + 1) };
    })
  ).value;
  // Where the difference goes: drawing the frame and encoding it, which the bare save does not do,
  // and the plainest whole snapshot: draw, encode, save, in page code of its own. With `flash`, the
  // same code shows a flash of its own: a white layer over the window fading from 82 % to nothing in
  // 180 ms in three steps, started once the save has been asked for, as the viewer does.
  const encodeAndSave = (i, flash = false) =>
    h.run(
      async (asset, settle, withFlash) => {
        await new Promise((r) => setTimeout(r, settle));
        if (withFlash && !document.getElementById('bench-flash-style')) {
          const style = document.createElement('style');
          style.id = 'bench-flash-style';
          style.textContent =
            '.bench-flash{position:fixed;inset:0;z-index:10000;background:#fff;pointer-events:none;' +
            'will-change:opacity;contain:strict;animation:bench-flash .18s steps(3,end) forwards}' +
            '@keyframes bench-flash{from{opacity:.82}to{opacity:0}}';
          document.head.append(style);
        }
        const t = performance.now();
        const v = document.querySelector('.viewer video');
        const c = document.createElement('canvas');
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        c.getContext('2d').drawImage(v, 0, 0);
        const data = c.toDataURL('image/jpeg', 0.95);
        const encoded = performance.now() - t;
        const saved = window.__LUMORA__.invoke('save_video_frame', { id: asset, imageBase64: data.slice(data.indexOf(',') + 1), snapshotFormat: 'jpg', frameNumber: 26 });
        if (withFlash) {
          const layer = document.createElement('div');
          layer.className = 'bench-flash';
          document.body.append(layer);
          setTimeout(() => layer.remove(), 180);
        }
        await saved;
        return { encoded, total: performance.now() - t };
      },
      i,
      settleMs,
      flash,
    );
  const snap = [];
  const save = [];
  const encode = [];
  const plain = [];
  const flashed = [];
  for (let i = 0; i < rounds; i++) {
    snap.push((await snapshot()).value);
    save.push((await saveAlone(id, base64)).value);
    const p = (await encodeAndSave(id)).value;
    encode.push(p.encoded);
    plain.push(p.total);
    flashed.push((await encodeAndSave(id, true)).value.total);
  }

  const report = (label, a, b, goal) =>
    console.log(`${label}: median ${median(a).toFixed(1)} ms against ${median(b).toFixed(1)} ms, ratio ${(median(a) / median(b)).toFixed(3)}${goal ? ` (goal ≤ ${goal})` : ''}`);
  report('Enter on a 24 MP JPEG → decoded and painted', open, bare, 1.25);
  report('1080p snapshot → saved and shown', snap, save, 1.3);
  console.log(`  of which drawing and encoding the frame: median ${median(encode).toFixed(1)} ms`);
  report('  against drawing, encoding and saving in plain page code', snap, plain);
  report('  against the same plain code beside a flash like the viewer\'s', snap, flashed);
  report('  (plain code with that flash against the bare save)', flashed, save);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
