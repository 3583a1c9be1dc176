// The slideshow in the real app, as medians of alternating runs:
// - opening the editor of a 2,000-item collection (half of it in the show) until every card in view
//   on both sides shows its thumbnail, against `list_assets` of that collection plus the same
//   thumbnails fetched and decoded directly in the page. Each round opens a collection of its own,
//   so the page's thumbnail cache holds none of its pictures;
// - the p95 frame time during the player's cross-fades between two 24 MP JPEGs, against a bare page
//   layer fading the same two decoded images with the same transitions.
// Usage: LUMORA_APP=build/lumora node bench/bench_ui_slideshow.mjs [ROUNDS]
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { generateAssets, importFolder, mainWindow, median, reload, sharedThumbnails, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const rounds = Number(process.argv[2] || 5);
const size = 2000;
const fades = 4;
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-slideshow-'));
const media = join(home, 'Medien');
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home });
const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
};
async function value(fn, ...args) {
  const r = await h.run(fn, ...args);
  if (!r.ok) throw new Error(r.message);
  return r.value;
}
const invoke = (cmd, args) => value((c, a) => window.__LUMORA__.invoke(c, a), cmd, args);

// Activates the collection's row, then clicks the slideshow tab and waits until every card in view on
// both sides shows its loaded thumbnail. Answers the time and the ids of those cards.
const openEditor = (id) =>
  value(async (collection) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const tab = (label) => [...document.querySelectorAll('.target-tabs [role=tab]')].find((t) => t.textContent === label);
    tab('Sammlungen').click();
    while (document.querySelector('.slideshow-editor')) await frame();
    document.querySelector(`.collection-tree [data-collection-id="${collection}"] .tree-label`).click();
    while (tab('Diaschau-Editor').disabled) await frame();
    // The grid of the collection first shows its own pictures, as it has before a person opens the editor.
    const gridDone = () => {
      const cards = [...document.querySelectorAll('.asset-grid .asset-card[data-index]')];
      return cards.length > 0 && cards.every((c) => { const img = c.querySelector('img'); return !img || (img.complete && img.naturalWidth > 0); }) && !document.querySelector('.asset-grid .thumb-pending');
    };
    while (!gridDone()) await frame();
    for (let i = 0; i < 10; i++) await frame();
    const inView = (side) => {
      const grid = document.querySelector(`.slideshow-grid[data-side="${side}"]`);
      if (!grid) return null;
      const g = grid.getBoundingClientRect();
      return [...grid.querySelectorAll('.slideshow-grid-card')].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.bottom > g.top && r.top < g.bottom;
      });
    };
    const loaded = (cards) => cards && cards.length > 0 && cards.every((c) => { const img = c.querySelector('img'); return img && img.complete && img.naturalWidth > 0; });
    const t = performance.now();
    tab('Diaschau-Editor').click();
    while (!(loaded(inView('show')) && loaded(inView('available')))) await new Promise((r) => setTimeout(r, 1));
    await frame();
    const ms = performance.now() - t;
    const ids = [...inView('show'), ...inView('available')].map((c) => Number(c.dataset.slideId));
    return { ms, ids };
  }, id);

// The same collection listed and the same thumbnails fetched and decoded, straight from the page.
const bareOpen = (id, ids) =>
  value(
    async (collection, wanted) => {
      const t = performance.now();
      const scope = { collectionId: collection, collectionAll: false, folderPath: null, includeSubfolders: false, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] };
      await window.__LUMORA__.invoke('list_assets', { offset: 0, limit: 2000, query: '', sortOrder: 'manual', ...scope });
      await Promise.all(
        wanted.map(async (i) => {
          const url = await window.__LUMORA__.invoke('thumbnail_data', { id: i });
          const img = new Image();
          img.src = url;
          await img.decode();
        }),
      );
      await new Promise((r) => requestAnimationFrame(() => r()));
      return performance.now() - t;
    },
    id,
    ids,
  );

// Frame times while a cross-fade runs, over `n` fades of the running player; answers their p95.
const playerFades = (n) =>
  value(async (count) => {
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    [...document.querySelectorAll('button')].find((b) => b.textContent === 'Diaschau starten').click();
    while (!document.querySelector('.slideshow-player')) await frame();
    const times = [];
    for (let i = 0; i < count; i++) {
      while (!document.querySelector('.slideshow-player-previous')) await frame();
      let last = await frame();
      while (document.querySelector('.slideshow-player-previous')) {
        const now = await frame();
        times.push(now - last);
        last = now;
      }
    }
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    while (document.querySelector('.slideshow-player')) await frame();
    times.sort((a, b) => a - b);
    return times[Math.floor(times.length * 0.95)];
  }, n);

// The same two pictures, decoded, faded by a bare layer with the player's transitions.
const bareFades = (n, sources, s) =>
  value(
    async (count, srcs, settings) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const layer = document.createElement('div');
      layer.style.cssText = 'position:fixed;inset:0;z-index:2000;background:#000;overflow:hidden';
      document.body.append(layer);
      const make = async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        img.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;object-fit:contain';
        return img;
      };
      const times = [];
      for (let i = 0; i < count; i++) {
        const current = await make(srcs[(i + 1) % 2]);
        const previous = await make(srcs[i % 2]);
        current.style.transform = 'translate(1vw, 1vw) scale(1)';
        current.style.transition = `transform ${settings.standzeit + settings.blendendauer}ms, opacity 0ms`;
        previous.style.transform = 'translate(-1vw, -1vw) scale(1.04)';
        previous.style.transition = `opacity ${settings.blendendauer}ms ease-in-out, transform ${settings.blendendauer}ms ease-out`;
        layer.replaceChildren(current, previous);
        await frame();
        current.style.transform = 'translate(-1vw, -1vw) scale(1.04)';
        previous.style.opacity = '0';
        previous.style.transform = 'translate(-1.2vw, -1.2vw) scale(1.05)';
        const end = performance.now() + settings.blendendauer;
        let last = await frame();
        while (last < end) {
          const now = await frame();
          times.push(now - last);
          last = now;
        }
      }
      layer.remove();
      times.sort((a, b) => a - b);
      return times[Math.floor(times.length * 0.95)];
    },
    n,
    sources,
    s,
  );

try {
  mkdirSync(media, { recursive: true });
  tool('vips', ['gaussnoise', join(media, 'gross-1.jpg'), '6000', '4000']);
  tool('vips', ['gaussnoise', join(media, 'gross-2.jpg'), '6000', '4000', '--mean', '90']);
  await h.start();
  await mainWindow(h);
  // Rows for one collection per round and one for the fades; the pictures are imported after them.
  generateAssets(home, size * rounds, sharedThumbnails(home));
  await reload(h);
  await windowSize(h, 1440, 900);
  const collections = [];
  for (let i = 0; i < rounds; i++) {
    const id = await invoke('create_collection', { name: `Reise ${i + 1}`, parentId: null });
    const members = Array.from({ length: size }, (_, k) => i * size + k + 1);
    await invoke('add_assets_to_collection', { nodeId: id, assetIds: members });
    await invoke('slideshow_active_asset_order', { collectionId: id });
    await invoke('set_slideshow_active_asset_order', { collectionId: id, assetIds: members.slice(0, size / 2) });
    collections.push(id);
  }
  // The main grid shows each collection from its other end, so that activating it puts none of the
  // editor's first pictures into the page's thumbnail cache.
  await value((ids) => ids.forEach((id) => localStorage.setItem(`lumora-sort:collection:${id}`, 'name_desc')), collections);
  await reload(h);
  await h.waitFor(() => document.querySelectorAll('.collection-tree [data-collection-id]').length > 0, { what: 'the collections', timeoutMs: 30000 });

  const open = [];
  const bare = [];
  for (const id of collections) {
    const r = await openEditor(id);
    open.push(r.ms);
    bare.push(await bareOpen(id, r.ids));
  }

  // The fades: a show of the two 24 MP pictures, repeating, 1 s cross-fades.
  await importFolder(h, media);
  const pictures = await invoke('list_assets', { offset: 0, limit: 10, query: 'gross', sortOrder: 'name_asc' });
  const show = await invoke('create_collection', { name: 'Groß', parentId: null });
  await invoke('add_assets_to_collection', { nodeId: show, assetIds: pictures.map((p) => p.id) });
  const settings = { standzeit: 1500, blendendauer: 1000, scale_start: 1, scale_ende: 1.04, bewegung: 0.8, startbild: 0, blendzeit: 0, bild_loop: true, audio_loop: true, audio: false, export_2400: true };
  await invoke('slideshow_active_asset_order', { collectionId: show });
  await invoke('set_slideshow_settings', { collectionId: show, settings });
  await reload(h);
  await h.waitFor(`() => !!document.querySelector('.collection-tree [data-collection-id="${show}"]')`, { what: 'the collection of the fades', timeoutMs: 30000 });
  await value(async (collection) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const tab = (label) => [...document.querySelectorAll('.target-tabs [role=tab]')].find((t) => t.textContent === label);
    document.querySelector(`.collection-tree [data-collection-id="${collection}"] .tree-label`).click();
    while (tab('Diaschau-Editor').disabled) await frame();
    tab('Diaschau-Editor').click();
    while (!document.querySelector('.slideshow-options')) await frame();
  }, show);
  const sources = await value(async () => {
    [...document.querySelectorAll('button')].find((b) => b.textContent === 'Diaschau starten').click();
    const seen = new Set();
    while (seen.size < 2) {
      document.querySelectorAll('.slideshow-player-image:not(.slideshow-player-next)').forEach((i) => seen.add(i.src));
      await new Promise((r) => setTimeout(r, 50));
    }
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    while (document.querySelector('.slideshow-player')) await new Promise((r) => requestAnimationFrame(r));
    return [...seen];
  });
  const fade = [];
  const bareFade = [];
  for (let i = 0; i < rounds; i++) {
    fade.push(await playerFades(fades));
    bareFade.push(await bareFades(fades, sources, settings));
  }

  const report = (label, a, b, goal) =>
    console.log(`${label}: median ${median(a).toFixed(1)} ms against ${median(b).toFixed(1)} ms, ratio ${(median(a) / median(b)).toFixed(3)} (goal ≤ ${goal})`);
  report(`editor of ${size} items → both grids' thumbnails in view`, open, bare, 1.3);
  report('p95 frame during cross-fades of 24 MP pictures', fade, bareFade, 1.2);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
