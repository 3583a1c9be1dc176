// The window's audio player in the real app, as medians of alternating runs:
// - a click on an audio card's play button until the track plays, against a bare audio element of the
//   same page playing the same media address;
// - starting list playback in a scope of 100,000 assets (half of them audio), until the play list is
//   active, against `list_asset_ids` of that scope alone;
// - the start of a cross-fade against its ideal time (duration − trailing silence − 3 s), as the
//   median error in milliseconds.
// Usage: LUMORA_APP=build/lumora LUMORA_SEED_CATALOG=build/tests/e2e/e2e_seed_catalog node bench/bench_ui_party.mjs [ROUNDS]
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { catalogFile, importFolder, mainWindow, median, seedCatalog, sleep, sql, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
if (!process.env.LUMORA_SEED_CATALOG) throw new Error('LUMORA_SEED_CATALOG must name e2e_seed_catalog');
const rounds = Number(process.argv[2] || 7);
const assetCount = 100000;
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-party-'));
const media = join(home, 'Musik');
const prepare = (dir) => {
  seedCatalog(dir, assetCount);
  // Every second seeded asset becomes an audio file, so the play list of the scope is long too.
  sql(catalogFile(dir), "UPDATE assets SET extension = 'mp3', filename = replace(filename, '.jpg', '.mp3'), path = replace(path, '.jpg', '.mp3') WHERE id % 2 = 0;");
};
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home, prepare });
const ffmpeg = (...args) => {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
};
const party = () => h.run(() => window.__LUMORA_DIAGNOSTICS__().party).then((r) => r.value);
const clickTree = (name) =>
  h.run((n) => {
    const row = [...document.querySelectorAll('[role=treeitem]')].find((r) => r.textContent.includes(n));
    row.click();
    return !!row;
  }, name);

// A click on the card's play button until its element reports playing.
const clickToPlay = (name) =>
  h.run(async (n) => {
    const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n);
    const players = [...document.querySelectorAll('.grid-audio-player')];
    const t = performance.now();
    const playing = new Promise((resolve) => players.forEach((p) => p.addEventListener('playing', resolve, { once: true })));
    card.querySelector('.card-play').click();
    await playing;
    const ms = performance.now() - t;
    players.forEach((p) => p.pause());
    return ms;
  }, name);

const bareToPlay = (url) =>
  h.run(async (u) => {
    const a = new Audio();
    a.crossOrigin = 'anonymous';
    const t = performance.now();
    const playing = new Promise((resolve) => a.addEventListener('playing', resolve, { once: true }));
    a.src = `${u}?bare=${Math.random()}`;
    a.play();
    await playing;
    const ms = performance.now() - t;
    a.pause();
    a.removeAttribute('src');
    a.load();
    return ms;
  }, url);

try {
  mkdirSync(media, { recursive: true });
  for (const [name, hz] of [
    ['aa-lied-1.mp3', 440],
    ['aa-lied-2.mp3', 660],
  ])
    ffmpeg('-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=20`, '-c:a', 'libmp3lame', join(media, name));
  await h.start();
  await mainWindow(h);
  await windowSize(h, 1440, 900);
  await importFolder(h, media);
  await h.waitFor(() => [...document.querySelectorAll('[role=treeitem]')].some((r) => r.textContent.includes('Musik')), { what: 'the track folder row', timeoutMs: 120000 });
  await clickTree('Musik');
  await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 2, { what: 'the track folder', timeoutMs: 120000 });

  // Click to play, in the folder of the two tracks; they take turns so each click loads afresh.
  await clickToPlay('aa-lied-1.mp3');
  const url = (await party()).elements.find((e) => e.current) && (await h.run(() => [...document.querySelectorAll('.grid-audio-player')].find((a) => a.src)?.src)).value;
  const click = [];
  const bare = [];
  for (let i = 0; i < rounds; i++) {
    click.push((await clickToPlay(i % 2 ? 'aa-lied-1.mp3' : 'aa-lied-2.mp3')).value);
    bare.push((await bareToPlay(url.split('?')[0])).value);
  }

  const ratio = (a, b) => (median(a) / median(b)).toFixed(2);
  console.log(`click to play: ${median(click).toFixed(1)} ms vs bare audio element ${median(bare).toFixed(1)} ms → ratio ${ratio(click, bare)} (goal ≤ 1.3)`);

  // List start in the whole catalogue, sorted by file name so the tracks stand first.
  await clickTree('Alle Ordner');
  await h.waitFor(() => /100\.002 Dateien/.test(document.querySelector('.toolbar-totals')?.textContent ?? ''), { what: 'all folders', timeoutMs: 120000 });
  await h.run(() => {
    document.querySelector('.sort-picker > button').click();
  });
  await h.run(() => [...document.querySelectorAll('.sort-picker-list button')].find((b) => b.textContent === 'Dateiname').click());
  await sleep(300);
  if ((await h.run(() => document.querySelector('.sort-direction').textContent)).value === '▼') await h.run(() => document.querySelector('.sort-direction').click());
  await h.waitFor(() => document.querySelector('.asset-card[data-index="0"] .card-name')?.textContent === 'aa-lied-1.mp3', { what: 'name order', timeoutMs: 120000 });
  const scope = (await party()).listQuery;
  const start = [];
  const ids = [];
  const audioIds = [];
  for (let i = 0; i < rounds; i++) {
    const name = i % 2 ? 'aa-lied-1.mp3' : 'aa-lied-2.mp3';
    start.push(
      (
        await h.run(async (n) => {
          const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === n);
          const t = performance.now();
          card.querySelector('.card-play').click();
          for (;;) {
            const d = window.__LUMORA_DIAGNOSTICS__().party;
            if (d.listActive && d.listLength > 0) break;
            await new Promise((r) => setTimeout(r, 1));
          }
          return performance.now() - t;
        }, name)
      ).value,
    );
    // The grid positions are read after the start; the bare read waits until they are in.
    await sleep(1500);
    ids.push(
      (
        await h.run(async (q) => {
          const t = performance.now();
          await window.__LUMORA__.invoke('list_asset_ids', { query: q.query, sortOrder: q.sortOrder, maxResults: null, ...q.scope });
          return performance.now() - t;
        }, scope)
      ).value,
    );
    // Where the time goes: the same list narrowed to audio, as the player reads it.
    audioIds.push(
      (
        await h.run(async (q) => {
          const t = performance.now();
          await window.__LUMORA__.invoke('list_asset_ids', { query: q.query, sortOrder: q.sortOrder, maxResults: null, ...q.scope, mediaTypes: ['audio'] });
          return performance.now() - t;
        }, scope)
      ).value,
    );
  }
  await h.run(() => document.querySelectorAll('.grid-audio-player').forEach((a) => a.pause()));

  // The cross-fade's start against its ideal: 20 s tracks without trailing silence fade at 17 s.
  await clickTree('Musik');
  await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 2, { what: 'the track folder again', timeoutMs: 120000 });
  for (let i = 0; i < 4; i++) {
    if ((await h.run(() => document.querySelector('.party-mode-toggle').dataset.mode)).value === 'crossfade') break;
    await h.run(() => document.querySelector('.party-mode-toggle').click());
  }
  const errors = [];
  for (let i = 0; i < Math.max(3, Math.ceil(rounds / 2)); i++) {
    const e = await h.run(async () => {
      const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'aa-lied-1.mp3');
      card.querySelector('.card-play').click();
      const players = [...document.querySelectorAll('.grid-audio-player')];
      let el = null;
      while (!(el = players.find((p) => !p.paused && p.currentTime > 0))) await new Promise((r) => setTimeout(r, 5));
      el.currentTime = 15;
      await new Promise((r) => el.addEventListener('seeked', r, { once: true }));
      const from = el;
      for (;;) {
        const other = players.find((p) => p !== from && !p.paused);
        if (other) return (from.currentTime - 17) * 1000;
        await new Promise((r) => requestAnimationFrame(r));
      }
    });
    errors.push(Math.abs(e.value));
    await h.run(() => document.querySelectorAll('.grid-audio-player').forEach((a) => a.pause()));
    await sleep(300);
  }

  console.log(`list start in ${assetCount} assets: ${median(start).toFixed(1)} ms vs list_asset_ids ${median(ids).toFixed(1)} ms → ratio ${ratio(start, ids)} (goal ≤ 1.3); the audio-only id list alone ${median(audioIds).toFixed(1)} ms`);
  console.log(`cross-fade start error: median ${median(errors).toFixed(0)} ms over ${errors.length} fades (goal < 250 ms)`);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
