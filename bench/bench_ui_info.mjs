// Stepping through 300 photos with the arrow key while the info tab is open: the time from the key to
// the panel's rows naming the next file, beside the plain `asset_data` call for that file through the bridge
// (what any panel must at least ask for it; a photo has no technical record to read besides). The two
// alternate, one step and one bare call, so the machine's noise falls on both; medians and their ratio
// are printed (goal: at most 1.3). The bare call starts only once the step's own reads have had time to
// come back, so it is timed alone and not beside the work the step left running.
// Usage: LUMORA_APP=build/lumora LUMORA_SEED_CATALOG=... node bench/bench_ui_info.mjs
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

// One arrow key on the grid in the page, timed until the page shows its effect (watched on every change
// of the page, not once per frame): with the info tab, the panel's rows naming the file `value`; with
// the collections tab, the card at index `value` carrying the cursor (what the grid alone costs).
const timedKey = (key, until, value) =>
  h.run(
    (k, mode, v) =>
      new Promise((resolve) => {
        const grid = document.querySelector('.asset-grid');
        const shows = () => {
          if (mode === 'card') return !!document.querySelector(`.asset-card.focused[data-index="${v}"]`);
          const dt = [...document.querySelectorAll('.info-panel dt')].find((d) => d.textContent === 'Name');
          return dt?.nextElementSibling?.textContent === v;
        };
        let done = false;
        const finish = (value) => {
          if (done) return;
          done = true;
          observer.disconnect();
          resolve(value);
        };
        const observer = new MutationObserver(() => shows() && finish(performance.now() - t));
        observer.observe(document.querySelector('.app-shell'), { subtree: true, attributes: true, childList: true, characterData: true });
        const t = performance.now();
        grid.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
        if (shows()) finish(performance.now() - t);
        setTimeout(() => finish(null), 10000);
      }),
    key,
    until,
    value,
  );

const settleMs = 100;
const bare = (id) =>
  h.run(async (i, settle) => {
    await new Promise((resolve) => setTimeout(resolve, settle));
    const t = performance.now();
    await window.__LUMORA__.invoke('asset_data', { id: i });
    return performance.now() - t;
  }, id, settleMs);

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
  for (let i = 0; i < steps; i++) {
    // The next card's name and id (the grid keeps the cards next to the focused one drawn).
    const [name, id] = await h.waitFor(
      `() => { const c = document.querySelector('.asset-card[data-index="${i + 1}"]'); return c && [c.querySelector('.card-name').textContent, Number(c.dataset.assetId)]; }`,
      { what: `card ${i + 1}` },
    );
    const s = (await timedKey('ArrowRight', 'panel', name)).value;
    if (s !== null) stepped.push(s);
    raw.push((await bare(id)).value);
  }
  // Back through the same cards with the collections tab shown.
  await h.run(() => [...document.querySelectorAll('.target-tabs [role=tab]')].find((t) => t.textContent === 'Sammlungen').click());
  const gridOnly = [];
  for (let i = steps - 1; i >= 0; i--) {
    const g = (await timedKey('ArrowLeft', 'card', i)).value;
    if (g !== null) gridOnly.push(g);
  }
  const ms = median(stepped);
  const mr = median(raw);
  console.log(`arrow step → info panel shows the file: median ${ms.toFixed(2)} ms over ${stepped.length} steps`);
  console.log(`asset_data alone: median ${mr.toFixed(2)} ms over ${raw.length} calls`);
  console.log(`ratio step / asset_data: ${(ms / mr).toFixed(3)} (goal ≤ 1.3)`);
  console.log(`the same step with the info tab closed (grid only): median ${median(gridOnly).toFixed(2)} ms`);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
