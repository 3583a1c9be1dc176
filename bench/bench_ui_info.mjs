// Stepping through 300 photos with the arrow key while the info tab is open: the time from the key to
// the panel's rows naming the next file, beside the plain `asset_data` call for that file through the bridge
// (what any panel must at least ask for it; a photo has no technical record to read besides). The two
// alternate, one step and one bare call, so the machine's noise falls on both; medians and their ratio
// are printed (goal: at most 1.3). The bare call starts only once the step's own reads have had time to
// come back, so it is timed alone and not beside the work the step left running.
// The page's clock counts whole milliseconds, too coarse for steps of two or three, so the ratio is
// measured a second time on batches: k steps one after another (each key pressed as soon as the panel
// shows the file before) timed as one interval, alternating with k bare calls for the same ids in the
// same order (each started as soon as the one before answered); the median of batch time / k on each
// side gives the finer ratio.
// Usage: LUMORA_APP=build/lumora node bench/bench_ui_info.mjs
// (LUMORA_BENCH_STEPS steps, LUMORA_BENCH_BATCH steps per batch, LUMORA_BENCH_ROUNDS passes of batches)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { generateAssets, mainWindow, median, reload, sharedThumbnails, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const total = 300;
const steps = Number(process.env.LUMORA_BENCH_STEPS || 299);
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-info-'));
// Nothing may reach a public service: a port where nothing listens.
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home, env: { LUMORA_GEOCODER_URL: 'http://127.0.0.1:9' } });

const settleMs = 100;
const bare = (id) =>
  h.run(async (i, settle) => {
    await new Promise((resolve) => setTimeout(resolve, settle));
    const t = performance.now();
    await window.__LUMORA__.invoke('asset_data', { id: i });
    return performance.now() - t;
  }, id, settleMs);

// Arrow keys on the grid in the page, one after another, timed as one interval until the page shows the
// last one's effect (watched on every change of the page, not once per frame): with the info tab, the
// panel's rows naming the file in `values`; with the collections tab, the card at the index in `values`
// carrying the cursor (what the grid alone costs). Each key is pressed as soon as the page shows the
// effect of the key before (in the same turn, so what a step leaves to later tasks falls outside the
// interval, as it does for a single step). Answers the interval, or null if an effect did not appear.
const timedKeys = (key, until, values, settle) =>
  h.run(
    (k, mode, wanted, pause) =>
      new Promise((resolve) => {
        const grid = document.querySelector('.asset-grid');
        const named = (v) => {
          if (mode === 'card') return !!document.querySelector(`.asset-card.focused[data-index="${v}"]`);
          const dt = [...document.querySelectorAll('.info-panel dt')].find((d) => d.textContent === 'Name');
          return dt?.nextElementSibling?.textContent === v;
        };
        let j = 0;
        let t = 0;
        let done = false;
        const finish = (value) => {
          if (done) return;
          done = true;
          observer.disconnect();
          resolve(value);
        };
        const press = () => grid.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
        const arrived = () => {
          while (!done && named(wanted[j])) {
            j += 1;
            if (j === wanted.length) finish(performance.now() - t);
            else press();
          }
        };
        const observer = new MutationObserver(arrived);
        setTimeout(() => {
          observer.observe(document.querySelector('.app-shell'), { subtree: true, attributes: true, childList: true, characterData: true });
          t = performance.now();
          press();
          arrived();
          setTimeout(() => finish(null), 10000);
        }, pause);
      }),
    key,
    until,
    values,
    settle,
  );
// One key, timed alone.
const timedKey = (key, until, value) => timedKeys(key, until, [value], 0);

// The bare side of a batch: `asset_data` for the same ids in the same order, each call started as soon
// as the one before has answered.
const bareBatch = (ids, settle) =>
  h.run(
    async (wanted, pause) => {
      await new Promise((resolve) => setTimeout(resolve, pause));
      const t = performance.now();
      for (const id of wanted) await window.__LUMORA__.invoke('asset_data', { id });
      return performance.now() - t;
    },
    ids,
    settle,
  );

try {
  await h.start();
  await mainWindow(h);
  generateAssets(home, total, sharedThumbnails(home, 8));
  await windowSize(h, 1440, 900);
  await reload(h);
  await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the grid', timeoutMs: 30000 });
  await h.run(() => [...document.querySelectorAll('.target-tabs [role=tab]')].find((t) => t.textContent === 'Info').click());
  // The focus on the first card of the grid's own order; the panel follows each step.
  await h.run(() => document.querySelector('.asset-card[data-index="0"]').click());
  await h.waitFor(() => [...document.querySelectorAll('.info-panel dt')].some((d) => d.textContent === 'Name'), { what: 'the panel' });
  const stepped = [];
  const raw = [];
  // The name and id of each card by index, for the batches.
  const cardAt = (i) =>
    `() => { const c = document.querySelector('.asset-card[data-index="${i}"]'); return c && [c.querySelector('.card-name').textContent, Number(c.dataset.assetId)]; }`;
  const cards = [await h.waitFor(cardAt(0), { what: 'card 0' })];
  for (let i = 0; i < steps; i++) {
    // The next card's name and id (the grid keeps the cards next to the focused one drawn).
    const [name, id] = await h.waitFor(cardAt(i + 1), { what: `card ${i + 1}` });
    cards[i + 1] = [name, id];
    const s = (await timedKey('ArrowRight', 'panel', name)).value;
    if (s !== null) stepped.push(s);
    raw.push((await bare(id)).value);
  }
  // Batches, through the same cards back and forth (rounds of one pass each), starting at the last card.
  const batchSize = Number(process.env.LUMORA_BENCH_BATCH || 10);
  const rounds = Number(process.env.LUMORA_BENCH_ROUNDS || 2);
  const path = [];
  for (let r = 0; r < rounds; r++) {
    for (let i = 1; i <= steps; i++) path.push(r % 2 === 0 ? { key: 'ArrowLeft', index: steps - i } : { key: 'ArrowRight', index: i });
  }
  const batchStep = [];
  const batchBare = [];
  // The card the cursor is on.
  let at = steps;
  for (let b = 0; b + batchSize <= path.length; b += batchSize) {
    const part = path.slice(b, b + batchSize);
    // A part that turns round at the end of a pass is walked, not counted.
    const run = part.filter((p) => p.key === part[0].key);
    // Each side starts once what k steps left running has had time to come back, as a single bare call
    // does after a single step.
    const settle = settleMs * batchSize;
    const s = (await timedKeys(run[0].key, 'panel', run.map((p) => cards[p.index][0]), settle)).value;
    const r = (await bareBatch(run.map((p) => cards[p.index][1]), settle)).value;
    if (run.length < part.length) {
      const rest = part.slice(run.length);
      await timedKeys(rest[0].key, 'panel', rest.map((p) => cards[p.index][0]), settle);
    }
    at = part[part.length - 1].index;
    if (run.length !== batchSize || s === null) continue;
    batchStep.push(s / batchSize);
    batchBare.push(r / batchSize);
  }
  // The grid-only steps below start from the last card.
  if (at < steps) {
    const back = [];
    for (let i = at + 1; i <= steps; i++) back.push(cards[i][0]);
    await timedKeys('ArrowRight', 'panel', back, 0);
  }

  // Back through the same cards with the collections tab shown.
  await h.run(() => [...document.querySelectorAll('.target-tabs [role=tab]')].find((t) => t.textContent === 'Sammlungen').click());
  const gridOnly = [];
  for (let i = steps - 1; i >= 0; i--) {
    const g = (await timedKey('ArrowLeft', 'card', i)).value;
    if (g !== null) gridOnly.push(g);
  }
  // And forward again in batches, from the first card.
  const gridBatches = [];
  for (let first = 1; first + batchSize - 1 <= steps; first += batchSize) {
    const indices = Array.from({ length: batchSize }, (_, i) => first + i);
    const g = (await timedKeys('ArrowRight', 'card', indices, settleMs * batchSize)).value;
    if (g !== null) gridBatches.push(g / batchSize);
  }
  const ms = median(stepped);
  const mr = median(raw);
  console.log(`arrow step → info panel shows the file: median ${ms.toFixed(2)} ms over ${stepped.length} steps`);
  console.log(`asset_data alone: median ${mr.toFixed(2)} ms over ${raw.length} calls`);
  console.log(`ratio step / asset_data: ${(ms / mr).toFixed(3)} (goal ≤ 1.3)`);
  console.log(`the same step with the info tab closed (grid only): median ${median(gridOnly).toFixed(2)} ms`);
  const bs = median(batchStep);
  const br = median(batchBare);
  console.log(`in batches of ${batchSize}: step ${bs.toFixed(3)} ms, asset_data ${br.toFixed(3)} ms per item over ${batchStep.length} batches each`);
  console.log(`ratio step / asset_data in batches: ${(bs / br).toFixed(3)} (goal ≤ 1.3)`);
  console.log(`the grid-only step in batches: ${median(gridBatches).toFixed(3)} ms per step`);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
