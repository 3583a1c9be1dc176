// The grid in the real app at 100,000 assets: time from a scroll jump to the visible thumbnails drawn,
// and from the end of the search debounce to the new first page drawn, as medians, each beside the
// bare `list_assets` call for the same page through the bridge (the raw work under the drawing). The
// bare call waits until the app has done what the drawing set off (the overscan thumbnails, the totals
// of a new list), which share the one command thread and would otherwise be counted in it.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { generateAssets, mainWindow, measureScroll, median, reload, sharedThumbnails, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const total = Number(process.env.LUMORA_BENCH_ASSETS || 100000);
const jumpCount = Number(process.env.LUMORA_BENCH_JUMPS || 15);
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-ui-'));
const artifacts = join(home, 'artifacts');
const h = new Harness({ app, artifacts, home });

const settle = () => new Promise((resolve) => setTimeout(resolve, 800));

const rawPage = (offset, query = '') =>
  h.run(
    async (o, q) => {
      const t = performance.now();
      await window.__LUMORA__.invoke('list_assets', { offset: o, limit: 200, query: q, sortOrder: 'captured_desc', includeSubfolders: true });
      return performance.now() - t;
    },
    offset,
    query,
  );

// Types the query and answers the time from the end of the 180 ms debounce to the first card of the
// new list on screen.
const searchDraw = (query, firstName) =>
  h.run(
    (q, name) =>
      new Promise((resolve) => {
        const input = document.querySelector('.search-field input');
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        setter.call(input, q);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        const debounceEnd = performance.now() + 180;
        const poll = () => {
          const first = document.querySelector('.asset-card[data-index="0"] .card-name');
          if (first && first.textContent === name) return resolve(performance.now() - debounceEnd);
          if (performance.now() - debounceEnd > 10000) return resolve(null);
          requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      }),
    query,
    firstName,
  );

try {
  await h.start();
  await mainWindow(h);
  generateAssets(home, total, sharedThumbnails(home));
  await windowSize(h, 1440, 900);
  await reload(h);
  await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the grid', timeoutMs: 30000 });
  const height = (await h.run(() => document.querySelector('.asset-grid').scrollHeight)).value;

  const jumps = [];
  const raw = [];
  for (let i = 0; i < jumpCount; i++) {
    // Spread over the whole list, never twice on the same page.
    const top = Math.round((((i * 7919) % jumpCount) / jumpCount) * (height - 1000) + 37 * i);
    const m = await measureScroll(h, top, 10000);
    if (m.value.drawn !== null) jumps.push(m.value.drawn);
    // The page of the first card rendered (in view or in the rows just above).
    const first = (await h.run(() => Number(document.querySelector('.asset-card[data-index]').dataset.index))).value;
    await settle();
    raw.push((await rawPage(Math.floor(first / 200) * 200)).value);
  }

  await h.run(() => (document.querySelector('.asset-grid').scrollTop = 0));
  await h.run(() => document.querySelector('.nav-tabs button[aria-label^="Suchfeld"]').click());
  await h.waitFor(() => !!document.querySelector('.search-field input'), { what: 'the search field' });
  // The default order is newest capture first, so the highest matching number comes first.
  const searches = [];
  const rawSearch = [];
  const cases = [
    ['bild-0001', 'bild-000199.jpg'],
    ['bild-0420', 'bild-042099.jpg'],
    ['bild-09', 'bild-099999.jpg'],
    ['bild-0555', 'bild-055599.jpg'],
  ];
  for (const [query, first] of cases) {
    const t = await searchDraw(query, first);
    if (t.value !== null) searches.push(Math.max(0, t.value));
    await settle();
    rawSearch.push((await rawPage(0, query)).value);
  }

  const f = (n) => n.toFixed(1);
  const jumpMedian = median(jumps);
  const rawMedian = median(raw);
  const searchMedian = median(searches);
  const rawSearchMedian = median(rawSearch);
  console.log(`assets: ${total}`);
  console.log(`scroll jump → visible cards drawn: median ${f(jumpMedian)} ms over ${jumps.length} jumps (goal < 150 ms); bare list_assets page ${f(rawMedian)} ms; ratio ${f(jumpMedian / rawMedian)}×`);
  console.log(`debounce end → first page drawn: median ${f(searchMedian)} ms over ${searches.length} searches (goal < 100 ms); bare list_assets with the query ${f(rawSearchMedian)} ms; ratio ${f(searchMedian / rawSearchMedian)}×`);
  if (jumps.length < jumpCount || searches.length < cases.length) console.log('some measurements timed out');
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
