// The window's drag hit test and its key table in the real app: a drag of grid cards over a grid of
// 200 cards beside a tree of 1,000 collection rows, cost per pointer move, against a bare
// `elementFromPoint` + `closest` loop over the same points in the same page; and a digit key until
// `set_rating` is sent, against a bare keydown listener making that call. Alternating rounds,
// medians, ratios printed.
// Usage: LUMORA_APP=build/lumora LUMORA_SEED_CATALOG=build/tests/e2e/e2e_seed_catalog node bench/bench_ui_keys.mjs [ROUNDS]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { mainWindow, median, reload, seedCatalog, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const rounds = Number(process.argv[2] || 9);
const cardCount = 200;
const rowCount = 1000;
const moves = 400;
const keyPresses = 40;
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-keys-'));
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home, prepare: (dir) => seedCatalog(dir, cardCount) });

async function value(fn, ...args) {
  const r = await h.run(fn, ...args);
  if (!r.ok) throw new Error(r.message);
  return r.value;
}

// The points both loops visit: over the cards of the grid and over the rows of the tree, alternating.
const points = () =>
  value((n) => {
    const grid = document.querySelector('.asset-grid').getBoundingClientRect();
    const tree = document.querySelector('.collection-tree').getBoundingClientRect();
    return Array.from({ length: n }, (_, i) =>
      i % 2
        ? [tree.left + 20 + ((i * 13) % Math.max(1, tree.width - 40)), tree.top + 10 + ((i * 7) % Math.max(1, tree.height - 20))]
        : [grid.left + 10 + ((i * 37) % Math.max(1, grid.width - 20)), grid.top + 10 + ((i * 17) % Math.max(1, grid.height - 20))],
    );
  }, moves);

// A drag of the first card through the window's handlers: the time of the moves alone, per move.
const dragMoves = (ps) =>
  value(async (list) => {
    const grid = document.querySelector('.asset-grid');
    const card = grid.querySelector('.asset-card[data-asset-id]');
    const r = card.getBoundingClientRect();
    const at = (type, x, y) => new PointerEvent(type, { bubbles: true, button: 0, pointerId: 7, clientX: x, clientY: y });
    card.dispatchEvent(at('pointerdown', r.left + 5, r.top + 5));
    grid.dispatchEvent(at('pointermove', r.left + 40, r.top + 40));
    await new Promise((f) => requestAnimationFrame(f));
    const start = performance.now();
    for (const [x, y] of list) grid.dispatchEvent(at('pointermove', x, y));
    const spent = performance.now() - start;
    grid.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 7 }));
    await new Promise((f) => requestAnimationFrame(f));
    return spent / list.length;
  }, ps);

// The strongest plain way of the same look-up: the element under each point and its row or card.
const plainMoves = (ps) =>
  value((list) => {
    let found = 0;
    const start = performance.now();
    for (const [x, y] of list) {
      const el = document.elementFromPoint(x, y);
      const hit = el?.closest('[data-collection-id]') ?? el?.closest('.tree-row[data-key]') ?? el?.closest('[data-asset-id]');
      if (hit) {
        const b = hit.getBoundingClientRect();
        found += x > b.left + b.width / 2 ? 1 : 2;
      }
    }
    const spent = performance.now() - start;
    return found >= 0 ? spent / list.length : 0;
  }, ps);

// A digit pressed on the grid until its `set_rating` message leaves for the back end, per press. The
// bridge itself cannot be replaced, but every message it posts is written by JSON.stringify, which
// is watched here for both ways alike. The ratings alternate so that every press changes one.
const ratingKey = (n, bare) =>
  value(
    async (count, plain) => {
      const grid = document.querySelector('.asset-grid');
      // A click focuses the card: the window's digit rates the focused item.
      const card = grid.querySelector('.asset-card[data-asset-id]');
      card.click();
      await new Promise((f) => requestAnimationFrame(f));
      const id = Number(card.dataset.assetId);
      // Each press differs from the rating before it.
      const first = (await window.__LUMORA__.invoke('asset_data', { id })).rating;
      const other = first === 1 ? 2 : 1;
      let sent = null;
      const stringify = JSON.stringify;
      JSON.stringify = function (...args) {
        const text = stringify.apply(this, args);
        if (sent && typeof text === 'string' && text.includes('"set_rating"')) sent(performance.now());
        return text;
      };
      // The bare listener answers 6 to 8, which the window's table leaves alone.
      const listener = (e) => void window.__LUMORA__.invoke('set_rating', { id, rating: Number(e.key) - 5 });
      if (plain) grid.addEventListener('keydown', listener);
      let total = 0;
      try {
        for (let i = 0; i < count; i++) {
          const key = String((plain ? 5 : 0) + (i % 2 ? first || 3 : other));
          const done = new Promise((f, fail) => {
            sent = f;
            setTimeout(() => fail(`no set_rating for the key ${key}`), 3000);
          });
          const start = performance.now();
          grid.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
          total += (await done) - start;
          sent = null;
          // The window's step finishes (its undo entry, the reload) before the next press.
          await new Promise((f) => setTimeout(f, 120));
        }
      } finally {
        JSON.stringify = stringify;
        grid.removeEventListener('keydown', listener);
      }
      return total / count;
    },
    n,
    bare,
  );

try {
  await h.start();
  await mainWindow(h);
  await windowSize(h, 1440, 900);
  await value(async (n) => {
    for (let i = 0; i < n; i += 50)
      await Promise.all(Array.from({ length: Math.min(50, n - i) }, (_, k) => window.__LUMORA__.invoke('create_collection', { name: `Sammlung ${String(i + k).padStart(4, '0')}`, parentId: null })));
    return true;
  }, rowCount);
  await reload(h);
  await h.waitFor(`() => document.querySelectorAll('.collection-tree [data-collection-id]').length >= ${rowCount}`, { what: 'the tree', timeoutMs: 60000 });
  // A concrete folder keeps an order of its own: the cards are drop positions too.
  // A concrete collection keeps an order of its own: its cards are drop positions too. A click while
  // the tree is read again may land on the row it replaces: repeated until the grid shows it.
  const all = await value(async () => {
    const node = await window.__LUMORA__.invoke('create_collection', { name: 'AAA Alle', parentId: null });
    const ids = await window.__LUMORA__.invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null });
    await window.__LUMORA__.invoke('add_assets_to_collection', { nodeId: node, assetIds: ids });
    return node;
  });
  await reload(h);
  await h.waitFor(
    `() => {
      const row = document.querySelector('.collection-tree [data-collection-id="${all}"]');
      if (!row) return false;
      if (!row.classList.contains('active')) { row.click(); return false; }
      return document.querySelectorAll('.asset-card[data-asset-id]').length > 20;
    }`,
    { what: 'the cards of the collection', timeoutMs: 30000 },
  );
  const ps = await points();

  const m = { drag: [], plain: [], key: [], bare: [] };
  for (let round = 0; round < rounds; round++) {
    m.drag.push(await dragMoves(ps));
    m.plain.push(await plainMoves(ps));
    m.key.push(await ratingKey(keyPresses, false));
    m.bare.push(await ratingKey(keyPresses, true));
    console.log(`round ${round + 1}: move ${m.drag.at(-1).toFixed(4)} / ${m.plain.at(-1).toFixed(4)} ms; digit ${m.key.at(-1).toFixed(3)} / ${m.bare.at(-1).toFixed(3)} ms`);
  }
  const ratio = (a, b) => (median(m[a]) / median(m[b])).toFixed(3);
  console.log(`pointer move of a card drag (${cardCount} cards, ${rowCount} rows): ${median(m.drag).toFixed(4)} ms, elementFromPoint + closest ${median(m.plain).toFixed(4)} ms, ratio ${ratio('drag', 'plain')}`);
  console.log(`digit key until set_rating is sent: ${median(m.key).toFixed(3)} ms, bare keydown listener ${median(m.bare).toFixed(3)} ms, ratio ${ratio('key', 'bare')}`);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
