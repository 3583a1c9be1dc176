// Rating and removing 2,000 selected cards of 10,000 in the real app, each beside the plain way of the
// same work from the same page:
// - a digit key until every selected card in view shows its new stars, against the same 2,000
//   `set_rating` calls (as many in flight as the window sends) invoked directly;
// - Delete with its question answered, then Strg+Z, until the grid shows the 2,000 gone and back,
//   against `remove_assets_from_catalog` plus `restore_assets_to_catalog` invoked directly.
// The two sides alternate round by round, so the machine's noise falls on both; medians and their
// ratios are printed (goal: at most 1.3 each).
// Usage: LUMORA_APP=build/lumora LUMORA_SEED_CATALOG=build/tests/e2e/e2e_seed_catalog node bench/bench_ui_actions.mjs [ROUNDS]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { mainWindow, median, seedCatalog, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const rounds = Number(process.argv[2] || 7);
const assetCount = 10000;
const selected = 2000;
const inFlight = 8;
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-actions-'));
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home, prepare: (dir) => seedCatalog(dir, assetCount) });

async function value(fn, ...args) {
  const r = await h.run(fn, ...args);
  if (!r.ok) throw new Error(r.message);
  return r.value;
}

// The first `n` cards selected: the first card focused and toggled, the grid scrolled to card n-1
// and that one's toggle Shift-clicked; the view scrolled back to the top.
const selectFirst = (n) =>
  value(async (count) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const card = async (i) => {
      for (let k = 0; k < 600; k++) {
        const c = document.querySelector(`.asset-card[data-index="${i}"]`);
        if (c) return c;
        await frame();
      }
      throw `no card ${i}`;
    };
    const scroller = document.querySelector('.asset-grid');
    scroller.scrollTop = 0;
    const first = await card(0);
    first.click();
    if (!first.classList.contains('selected')) first.querySelector('.selection-toggle').click();
    // Scrolled towards the last card by what is drawn (the grid may still bring the focused card into
    // view after the click) until it is there.
    let last = null;
    for (let k = 0; k < 600 && !last; k++) {
      const drawn = [...document.querySelectorAll('.asset-card[data-index]')].map((c) => Number(c.dataset.index));
      const step = scroller.clientHeight / 2;
      if (drawn.length > 0 && Math.max(...drawn) < count - 1) scroller.scrollTop += step * Math.max(1, Math.floor((count - 1 - Math.max(...drawn)) / drawn.length));
      else if (drawn.length > 0 && Math.min(...drawn) > count - 1) scroller.scrollTop -= step;
      await frame();
      last = document.querySelector(`.asset-card[data-index="${count - 1}"]`);
    }
    if (!last) throw `no card ${count - 1}`;
    last.querySelector('.selection-toggle').dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
    await frame();
    scroller.scrollTop = 0;
    await card(0);
    for (let k = 0; k < 600 && document.querySelectorAll('.asset-card.selected').length === 0; k++) await frame();
    return true;
  }, n);

// Waits `ms` so what the last step left running is done before the next timed one starts.
const quiet = (ms = 300) => new Promise((r) => setTimeout(r, ms));

// The digit `v` on the grid, to the change that makes every selected card in view show `v` stars.
const rateByKey = (v) =>
  value(
    (rating, count) =>
      new Promise((resolve, reject) => {
        const label = `${rating} von 5 Sternen`;
        const shows = () => {
          const cards = [...document.querySelectorAll('.asset-card[data-index]')].filter((c) => Number(c.dataset.index) < count);
          return cards.length > 0 && cards.every((c) => c.querySelector('.card-rating')?.getAttribute('aria-label') === label);
        };
        const observer = new MutationObserver(() => {
          if (shows()) {
            observer.disconnect();
            resolve(performance.now() - t);
          }
        });
        observer.observe(document.querySelector('.app-shell'), { subtree: true, attributes: true, childList: true, characterData: true });
        setTimeout(() => reject(`the stars never showed ${rating}`), 60000);
        const t = performance.now();
        document.querySelector('.asset-grid').dispatchEvent(new KeyboardEvent('keydown', { key: String(rating), bubbles: true, cancelable: true }));
      }),
    v,
    selected,
  );

// The same calls straight through the bridge, `limit` at a time.
const rateDirect = (ids, v) =>
  value(
    async (list, rating, limit) => {
      const t = performance.now();
      let next = 0;
      const worker = async () => {
        while (next < list.length) await window.__LUMORA__.invoke('set_rating', { id: list[next++], rating });
      };
      await Promise.all(Array.from({ length: limit }, worker));
      return performance.now() - t;
    },
    ids,
    v,
    inFlight,
  );

// Delete on the selection, the question confirmed (timed from that click), until the toolbar counts
// the rest and the first card is another; then Strg+Z until all are counted and the first is back.
const removeAndUndo = (firstId) =>
  value(
    async (id, total, count) => {
      const frame = () => new Promise((r) => setTimeout(r, 0));
      const until = async (test, what) => {
        const end = performance.now() + 20000;
        while (performance.now() < end) {
          if (test()) return;
          await frame();
        }
        const shown = document.querySelector('.toolbar-totals')?.textContent;
        throw `never: ${what} (status "${document.querySelector('.status-text')?.value}", toolbar "${shown}")`;
      };
      const counted = (n) => document.querySelector('.toolbar-totals')?.textContent.startsWith(`${n.toLocaleString('de-DE')} Dateien`);
      const firstIs = (i) => document.querySelector('.asset-card[data-index="0"]')?.dataset.assetId === String(i);
      const key = (init) => document.querySelector('.asset-grid').dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
      key({ key: 'Delete' });
      let confirm = null;
      await until(() => (confirm = document.querySelector('.confirm-dialog-panel .primary.danger')), 'the question');
      const t = performance.now();
      confirm.click();
      await until(() => counted(total - count) && !firstIs(id), 'the cards gone');
      const removed = performance.now() - t;
      const u = performance.now();
      key({ key: 'z', ctrlKey: true });
      await until(() => counted(total) && firstIs(id), 'the cards back');
      return { removed, undone: performance.now() - u };
    },
    firstId,
    assetCount,
    selected,
  );

const removeDirect = (ids) =>
  value(async (list) => {
    const t = performance.now();
    const snapshots = await window.__LUMORA__.invoke('remove_assets_from_catalog', { assetIds: list });
    const removed = performance.now() - t;
    const u = performance.now();
    await window.__LUMORA__.invoke('restore_assets_to_catalog', { snapshots });
    return { removed, undone: performance.now() - u };
  }, ids);

try {
  await h.start();
  await mainWindow(h);
  await windowSize(h, 1440, 900);
  await h.waitFor(`() => document.querySelector('.toolbar-totals')?.textContent.startsWith('${assetCount.toLocaleString('de-DE')} Dateien') && !!document.querySelector('.asset-card[data-index="0"]')`, {
    what: 'the grid',
    timeoutMs: 60000,
  });
  const scope = { collectionId: null, collectionAll: false, folderPath: null, includeSubfolders: true, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] };
  const ids = await value((s, n) => window.__LUMORA__.invoke('list_asset_ids', { ...s, query: '', sortOrder: 'captured_desc', maxResults: n }), scope, selected);
  const firstCard = await value(() => Number(document.querySelector('.asset-card[data-index="0"]').dataset.assetId));
  if (firstCard !== ids[0]) throw new Error(`the grid starts with ${firstCard}, the newest is ${ids[0]}`);

  await selectFirst(selected);
  // Every selected card differs from the rating each key sets: the direct calls set the other one.
  // One round of each first, not counted: the first calls warm the catalogue's pages.
  await rateDirect(ids, 2);
  await quiet(1000);
  await rateByKey(5);
  await quiet();
  await rateDirect(ids, 2);
  const m = { key: [], direct: [], remove: [], removeDirect: [], undo: [], restoreDirect: [] };
  // Which side goes first changes each round, so a drift of the machine's load falls on both.
  const pair = async (round, windowSide, directSide) => {
    if (round % 2 === 0) return [await windowSide(), await directSide()];
    const d = await directSide();
    return [await windowSide(), d];
  };
  for (let round = 0; round < rounds; round++) {
    // The cards in view still show the last key's stars (the direct calls are not seen): the keys
    // alternate between two ratings so that each one changes what is drawn.
    const [k, d] = await pair(
      round,
      async () => {
        await quiet();
        return rateByKey(4 + (round % 2));
      },
      async () => {
        await quiet();
        return rateDirect(ids, 2);
      },
    );
    m.key.push(k);
    m.direct.push(d);
    console.log(`round ${round + 1}: rating ${k.toFixed(0)} / ${d.toFixed(0)} ms`);
  }
  for (let round = 0; round < rounds; round++) {
    const [w, d] = await pair(
      round,
      async () => {
        await selectFirst(selected);
        await quiet();
        return removeAndUndo(ids[0]);
      },
      async () => {
        await quiet();
        return removeDirect(ids);
      },
    );
    m.remove.push(w.removed);
    m.undo.push(w.undone);
    m.removeDirect.push(d.removed);
    m.restoreDirect.push(d.undone);
    console.log(`round ${round + 1}: removal ${w.removed.toFixed(0)} / ${d.removed.toFixed(0)} ms, undo ${w.undone.toFixed(0)} / ${d.undone.toFixed(0)} ms`);
  }
  const both = (a, b) => m[a].map((x, i) => x + m[b][i]);
  const report = (label, a, b) => console.log(`${label}: median ${median(a).toFixed(1)} ms against ${median(b).toFixed(1)} ms, ratio ${(median(a) / median(b)).toFixed(3)} (goal ≤ 1.3)`);
  report(`rating ${selected} selected cards by key → stars shown, against set_rating directly`, m.key, m.direct);
  report(`removing ${selected} plus Strg+Z → grid shown, against remove + restore directly`, both('remove', 'undo'), both('removeDirect', 'restoreDirect'));
  report('  of which the removal', m.remove, m.removeDirect);
  report('  of which the undo', m.undo, m.restoreDirect);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
