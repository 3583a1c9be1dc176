// The full-screen window in the real app, as medians of alternating runs:
// - from F in the main viewer until the full window shows a 24 MP JPEG decoded and painted (its first
//   contentful paint), against creating a hidden window of the same size whose page, once booted,
//   decodes the same address, paints it and shows itself;
// - stepping through 50 pictures with →, per step until the next picture is decoded and painted,
//   against decoding the same addresses in that window (a new Image, decode(), a frame).
// Usage: LUMORA_APP=build/lumora node bench/bench_ui_full_window.mjs [ROUNDS]
import { cpus, loadavg, tmpdir } from 'node:os';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { importFolder, mainWindow, median, sleep } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const rounds = Number(process.argv[2] || 7);
const steps = 50;
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-full-'));
const media = join(home, 'Medien');
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home });
const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
};
let main = null;

async function closeOthers() {
  await h.switchToWindow(main);
  await h.run(async () => {
    for (const label of ['full', 'bench']) {
      const w = await window.__LUMORA__.window.getByLabel(label);
      if (w) await w.close();
    }
    while ((await window.__LUMORA__.window.getAll()).length > 1) await new Promise((r) => setTimeout(r, 10));
  });
}

// The main viewer shows the big picture; F opens the full window. Answers ms until its first paint.
async function openFull() {
  await closeOthers();
  const known = await h.windowHandles();
  const t0 = (
    await h.run(() => {
      const t = performance.timeOrigin + performance.now();
      setTimeout(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', bubbles: true })), 0);
      return t;
    })
  ).value;
  await h.switchToNewWindow(known, { what: 'the full window' });
  const end = await h.waitFor(
    () => {
      const img = document.querySelector('.full-window .viewer-image');
      const paint = performance.getEntriesByName('first-contentful-paint')[0];
      return !!img && img.complete && img.naturalWidth > 0 && !!paint && performance.timeOrigin + paint.startTime;
    },
    { what: 'the painted picture', timeoutMs: 30000 },
  );
  return end - t0;
}

// A hidden window of the same size with a blank page, which decodes the same address; then it is shown
// and paints it.
async function openPlain(url, area) {
  await closeOthers();
  const known = await h.windowHandles();
  const t0 = (
    await h.run((a) => {
      const t = performance.timeOrigin + performance.now();
      window.__LUMORA__.window.create('bench', { url: 'about:blank', visible: false, decorations: false, resizable: false, ...a });
      return t;
    }, area)
  ).value;
  await h.switchToNewWindow(known, { what: 'the plain window' });
  const answer = await h.run(async (u) => {
      const booted = performance.timeOrigin;
      const t = performance.now();
      const img = new Image();
      img.src = u.replace(/revision=\d+/, `revision=${Date.now()}`);
      img.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;object-fit:contain;z-index:5';
      await img.decode();
      document.body.appendChild(img);
      return { booted, ms: performance.now() - t };
  }, url);
  if (!answer.ok) throw new Error(`the plain window: ${answer.message}`);
  const r = answer.value;
  // A page outside the app may not show its window: the main window shows it, and the frame that
  // follows is timed in the page itself, so that no driver round trip is counted.
  await h.switchToWindow(main);
  const shown = (
    await h.run(async () => {
      const t = performance.now();
      await (await window.__LUMORA__.window.getByLabel('bench')).show();
      return performance.now() - t;
    })
  ).value;
  const handles = await h.windowHandles();
  await h.switchToWindow(handles.find((x) => x !== main));
  const frame = (
    await h.run(async () => {
      const t = performance.now();
      await new Promise((f) => requestAnimationFrame(f));
      return performance.now() - t;
    })
  ).value;
  return r.booted - t0 + r.ms + shown + frame;
}

// One → in the full window until the next picture is decoded and painted.
const step = () =>
  h.run(async () => {
    const before = document.querySelector('.full-window').dataset.assetId;
    const t = performance.now();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    let img = null;
    for (;;) {
      img = document.querySelector('.full-window .viewer-image');
      if (document.querySelector('.full-window').dataset.assetId !== before && img && img.complete && img.naturalWidth > 0) break;
      await new Promise((r) => setTimeout(r, 0));
    }
    await img.decode();
    await new Promise((r) => requestAnimationFrame(r));
    return { ms: performance.now() - t, src: img.src };
  });

const decodeAlone = (url) =>
  h.run(async (u) => {
    const t = performance.now();
    const img = new Image();
    img.src = u.replace(/revision=\d+/, `revision=${Date.now()}`);
    await img.decode();
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t;
  }, url);

try {
  mkdirSync(media, { recursive: true });
  tool('vips', ['gaussnoise', join(media, 'a-gross.jpg'), '6000', '4000']);
  for (let i = 0; i < steps + 1; i++) tool('vips', ['gaussnoise', join(media, `b-${String(i).padStart(2, '0')}.jpg`), '2400', '1600']);
  // Newest first is the default order: the big one first, then the others by name.
  for (const [i, f] of ['a-gross.jpg', ...Array.from({ length: steps + 1 }, (_, k) => `b-${String(k).padStart(2, '0')}.jpg`)].entries())
    utimesSync(join(media, f), 1700000000 - i * 60, 1700000000 - i * 60);
  await h.start();
  await mainWindow(h);
  main = await h.currentWindow();
  await importFolder(h, media);
  await h.waitFor(`() => document.querySelectorAll('.asset-card:not(.placeholder)').length >= 8`, { what: 'the grid', timeoutMs: 60000 });
  await h.run(() => {
    const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'a-gross.jpg');
    card.focus();
    card.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await h.waitFor(() => !!document.querySelector('.viewer .viewer-image')?.complete, { what: 'the viewer', timeoutMs: 30000 });
  const url = (await h.run(() => document.querySelector('.viewer .viewer-image').src)).value;
  const area = (await h.run(() => ({ x: 0, y: 0, width: screen.availWidth, height: screen.availHeight }))).value;

  const opened = [];
  const plain = [];
  for (let i = 0; i < rounds; i++) {
    opened.push(await openFull());
    plain.push(await openPlain(url, area));
  }

  // Stepping: the full window on the big picture, then 50 steps, each against the bare decode.
  await openFull();
  const stepped = [];
  const decoded = [];
  for (let i = 0; i < steps; i++) {
    const s = (await step()).value;
    stepped.push(s.ms);
    decoded.push((await decodeAlone(s.src)).value);
  }
  await closeOthers();
  await sleep(100);

  const report = (label, a, b, goal) =>
    console.log(`${label}: median ${median(a).toFixed(1)} ms against ${median(b).toFixed(1)} ms, ratio ${(median(a) / median(b)).toFixed(3)} (goal ≤ ${goal})`);
  console.log(`load ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${cpus().length} cores; ${rounds} openings, ${steps} steps`);
  report('F → full window with a 24 MP JPEG painted', opened, plain, 1.3);
  report('→ in the full window, 2400×1600 JPEG painted', stepped, decoded, 1.25);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
