// The cut editor in the real app on a two-hour audio file, as medians of alternating runs:
// - opening the editor from the viewer's menu until its waveform is drawn, against `audio_waveform`
//   called alone from the page;
// - the frames of zoom steps to 64 and back and of playback following the cursor at zoom 64 (p95 of
//   the frame times, goal under 16.7 ms);
// - one zoom step drawn, against setting a bare SVG path of the same 2,000 columns in that page.
// Usage: LUMORA_APP=build/lumora node bench/bench_ui_cut_editor.mjs [ROUNDS]
import { spawnSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { clickMenuEntry, importFolder, mainWindow, median, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const rounds = Number(process.argv[2] || 7);
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-cut-'));
const media = join(home, 'Medien');
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home });
const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
};
const p95 = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor(v.length * 0.95))];
};

// From the viewer's menu to a drawn waveform.
const openEditor = () =>
  h.run(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    document.querySelector('.viewer-stage').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 400, clientY: 300 }));
    let item = null;
    while (!(item = [...document.querySelectorAll('.grid-context-menu [role=menuitem]')].find((b) => b.firstChild?.textContent === 'Audio schneiden …'))) await frame();
    const t = performance.now();
    item.click();
    let mounted = 0;
    while (!document.querySelector('.cut-timeline .cut-wave')?.getAttribute('d')) {
      if (!mounted && document.querySelector('.cut-editor .cut-head')) mounted = performance.now() - t;
      await new Promise((r) => setTimeout(r, 1));
    }
    const data = performance.now() - t;
    await frame();
    const ms = performance.now() - t;
    (window.__cutStages ??= []).push([mounted, data, ms]);
    return ms;
  });
const closeEditor = () =>
  h.run(async () => {
    [...document.querySelectorAll('.cut-editor button')].find((b) => b.textContent === 'Abbrechen').click();
    while (!document.querySelector('.viewer-stage')) await new Promise((r) => requestAnimationFrame(r));
    document.querySelectorAll('.viewer audio, .grid-audio-player').forEach((a) => a.pause());
  });
const waveformAlone = (id, command = 'audio_waveform') =>
  h.run(
    async (i, c) => {
      const t = performance.now();
      await window.__LUMORA__.invoke(c, { assetId: i });
      return performance.now() - t;
    },
    id,
    command,
  );

// Zoom steps to 64 and back: each key until its frame is drawn, and the frame times meanwhile.
const zoomSteps = () =>
  h.run(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const times = [];
    const steps = [];
    let last = performance.now();
    let running = true;
    (async () => {
      while (running) {
        await frame();
        const now = performance.now();
        times.push(now - last);
        last = now;
      }
    })();
    for (const key of ['+', '+', '+', '+', '+', '+', '-', '-', '-', '-', '-', '-']) {
      const t = performance.now();
      window.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
      await frame();
      await frame();
      steps.push(performance.now() - t);
    }
    running = false;
    return { times: times.slice(1), steps };
  });

// The same number of columns as one bare path in that page, set at the same point of a frame as a
// zoom step, so that neither gains from starting late in a frame.
const barePath = () =>
  h.run(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 1600 240');
    svg.setAttribute('preserveAspectRatio', 'none');
    svg.style.cssText = 'position:fixed;left:0;top:0;width:1400px;height:200px;z-index:99999';
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('stroke', '#8cd4ed');
    svg.appendChild(path);
    document.body.appendChild(svg);
    const peaks = Array.from({ length: 2000 }, () => Math.random());
    // Started right after a frame, as each zoom step is: both wait for the same frames.
    await frame();
    const t = performance.now();
    path.setAttribute('d', peaks.map((p, i) => `M${(i * 0.8).toFixed(1)} ${(120 - p * 112).toFixed(1)}V${(120 + p * 112).toFixed(1)}`).join(''));
    await frame();
    await frame();
    const ms = performance.now() - t;
    svg.remove();
    return ms;
  });

// The frames of the open editor doing nothing for the same time, alternated with the measured ones:
// what the shared machine's load alone makes of the frame times at that moment.
const idleFrames = (ms) =>
  h.run(async (span) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const times = [];
    await frame();
    let last = performance.now();
    const end = last + span;
    while (performance.now() < end) {
      await frame();
      const now = performance.now();
      times.push(now - last);
      last = now;
    }
    return times;
  }, ms);

// Playback at zoom 64 for two seconds: the view follows the cursor on every frame.
const following = () =>
  h.run(async () => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    // The editor's own element, or the window's player that holds the song.
    const audio = document.querySelector('.cut-audio') ?? [...document.querySelectorAll('.grid-audio-player')].find((a) => a.getAttribute('src'));
    for (let i = 0; i < 6; i++) window.dispatchEvent(new KeyboardEvent('keydown', { key: '+', ctrlKey: true, bubbles: true, cancelable: true }));
    audio.currentTime = 600;
    audio.muted = true;
    await audio.play();
    const times = [];
    let last = performance.now();
    const end = last + 2000;
    while (performance.now() < end) {
      await frame();
      const now = performance.now();
      times.push(now - last);
      last = now;
    }
    audio.pause();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: '0', ctrlKey: true, bubbles: true, cancelable: true }));
    return times.slice(1);
  });

try {
  mkdirSync(media, { recursive: true });
  tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'anoisesrc=d=7200:a=0.3:c=pink', '-ac', '1', '-c:a', 'libmp3lame', '-b:a', '32k', join(media, 'lang.mp3')]);
  await h.start();
  await mainWindow(h);
  await windowSize(h, 1440, 900);
  await importFolder(h, media);
  const id = (await h.run((p) => window.__LUMORA__.invoke('asset_data_for_path', { path: p }).then((a) => a.id), join(media, 'lang.mp3'))).value;
  await h.run(() => {
    const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'lang.mp3');
    card.focus();
    card.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await h.waitFor(() => !!document.querySelector('.viewer-stage'), { what: 'the viewer' });
  await h.run(() => document.querySelectorAll('.viewer audio, .grid-audio-player').forEach((a) => a.pause()));
  // The first opening computes the waveform; the rounds measure the editor over the kept one.
  await h.request('POST', h.s('/timeouts'), { script: 600000 });
  await openEditor();
  await closeEditor();
  const open = [];
  const alone = [];
  const markers = [];
  for (let i = 0; i < rounds; i++) {
    open.push((await openEditor()).value);
    await closeEditor();
    alone.push((await waveformAlone(id)).value);
    markers.push((await waveformAlone(id, 'audio_marker_state')).value);
  }
  await openEditor();
  const frames = [];
  const steps = [];
  const bare = [];
  const idleZoom = [];
  for (let i = 0; i < rounds; i++) {
    const t = Date.now();
    const z = (await zoomSteps()).value;
    frames.push(...z.times);
    steps.push(...z.steps);
    idleZoom.push(...(await idleFrames(Date.now() - t)).value);
    bare.push((await barePath()).value);
  }
  const follow = [];
  const idleFollow = [];
  for (let i = 0; i < Math.max(2, Math.floor(rounds / 3)); i++) {
    follow.push(...(await following()).value);
    idleFollow.push(...(await idleFrames(2000)).value);
  }

  console.log(`opening stages (editor shown, waveform in the page, drawn): ${JSON.stringify((await h.run(() => window.__cutStages)).value.map((v) => v.map((x) => Math.round(x))))}`);
  console.log(`load ${loadavg().map((l) => l.toFixed(2)).join(' ')} on ${spawnSync('nproc').stdout.toString().trim()} cores`);
  const report = (label, a, b, goal) =>
    console.log(`${label}: median ${median(a).toFixed(1)} ms against ${median(b).toFixed(1)} ms, ratio ${(median(a) / median(b)).toFixed(3)} (goal ≤ ${goal})`);
  report('opening the editor → waveform drawn, against audio_waveform alone', open, alone, 1.2);
  console.log(`  the marker state the editor reads beside it: median ${median(markers).toFixed(1)} ms`);
  report('one zoom step drawn, against a bare path of 2,000 columns', steps, bare, 1.5);
  console.log(`frame times while zooming to 64 and back: p95 ${p95(frames).toFixed(1)} ms, median ${median(frames).toFixed(1)} ms (goal p95 < 16.7)`);
  console.log(`  the idle editor between them: p95 ${p95(idleZoom).toFixed(1)} ms, median ${median(idleZoom).toFixed(1)} ms`);
  console.log(`frame times while playback follows at zoom 64: p95 ${p95(follow).toFixed(1)} ms, median ${median(follow).toFixed(1)} ms (goal p95 < 16.7)`);
  console.log(`  the idle editor between them: p95 ${p95(idleFollow).toFixed(1)} ms, median ${median(idleFollow).toFixed(1)} ms`);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
