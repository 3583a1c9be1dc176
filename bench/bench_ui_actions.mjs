// Asset actions in the real app at 10,000 assets, in alternating rounds: rating 2,000 selected cards
// by a digit key until the status says so and the focused card shows its stars, beside the same
// `set_rating` calls sent from the page all at once; and removing the 2,000 by Delete (with its
// question) plus Ctrl+Z until the grid holds them again, beside `remove_assets_from_catalog` and
// `restore_assets_to_catalog` called directly. Prints the medians and their ratios.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { generateAssets, mainWindow, median, reload, sharedThumbnails, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const total = Number(process.env.LUMORA_BENCH_ASSETS || 10000);
const chosen = Number(process.env.LUMORA_BENCH_SELECTED || 2000);
const rounds = Number(process.env.LUMORA_BENCH_ROUNDS || 4);
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-actions-'));
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home });
const countText = new Intl.NumberFormat('de-DE').format(chosen);

const value = async (fn, ...args) => {
  const r = await h.run(fn, ...args);
  if (!r.ok) throw new Error(r.message);
  return r.value;
};

// The window with `ids` selected (the session keeps the selection across the reload) and the focus
// on the first card, which is one of them.
async function withSelection(ids) {
  await value((list) => sessionStorage.setItem('lumora-selected-assets', JSON.stringify(list)), ids);
  await reload(h);
  await h.waitFor(`() => document.querySelectorAll('.asset-card.selected').length > 0`, { what: 'the selected cards', timeoutMs: 30000 });
  await value(() => document.querySelector('.asset-card[data-index="0"]').click());
  await h.waitFor(() => !!document.querySelector('.asset-card[data-index="0"].focused'), { what: 'the focus' });
}

// Inside the page: sends the key and answers the time until `done()` holds, polled every frame.
const keyUntil = (key, ctrl, done, limitMs = 60000) =>
  value(
    (k, c, test, limit) =>
      new Promise((resolve) => {
        const check = new Function(`return (${test})();`);
        const start = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: c, bubbles: true, cancelable: true }));
        const poll = () => {
          if (check()) return resolve(performance.now() - start);
          if (performance.now() - start > limit) return resolve(null);
          requestAnimationFrame(poll);
        };
        requestAnimationFrame(poll);
      }),
    key,
    ctrl,
    String(done),
    limitMs,
  );

const statusIs = (text) => `() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`;

try {
  await h.start();
  await mainWindow(h);
  generateAssets(home, total, sharedThumbnails(home));
  await windowSize(h, 1440, 900);
  await reload(h);
  await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the grid', timeoutMs: 30000 });
  const first = Number(await value(() => document.querySelector('.asset-card[data-index="0"]').dataset.assetId));
  const ids = [first, ...Array.from({ length: total }, (_, i) => i + 1).filter((id) => id !== first).slice(0, chosen - 1)];

  const rateUi = [];
  const rateRaw = [];
  const removeUi = [];
  const removeRaw = [];
  await withSelection(ids);
  for (let round = 0; round < rounds; round++) {
    const stars = 1 + (round % 5);
    const shown = `() => document.querySelector('.status-text')?.value === 'Bewertung für ${countText} Dateien geändert' && document.querySelector('.asset-card[data-index="0"] .card-rating')?.getAttribute('aria-label') === '${stars} von 5 Sternen'`;
    rateUi.push(await keyUntil(String(stars), false, shown));
    rateRaw.push(
      await value(async (list, r) => {
        const start = performance.now();
        await Promise.all(list.map((id) => window.__LUMORA__.invoke('set_rating', { id, rating: r })));
        return performance.now() - start;
      }, ids, 5 - (round % 5)),
    );
  }

  for (let round = 0; round < rounds; round++) {
    await withSelection(ids);
    const removed = await value(
      (label) =>
        new Promise((resolve) => {
          const start = performance.now();
          window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true, cancelable: true }));
          const confirm = () => {
            const button = [...document.querySelectorAll('.confirm-dialog-panel footer button')].find((b) => b.textContent === 'Aus Katalog entfernen');
            if (!button) return requestAnimationFrame(confirm);
            button.click();
            const wait = () => (document.querySelector('.status-text')?.value === label ? resolve(performance.now() - start) : requestAnimationFrame(wait));
            wait();
          };
          confirm();
        }),
      `${countText} Dateien aus Katalog entfernt`,
    );
    const back = await keyUntil('z', true, `() => document.querySelector('.status-text')?.value === 'Rückgängig: ${countText} Dateien aus Katalog entfernt' && document.querySelectorAll('.asset-card[data-index]').length > 0`);
    removeUi.push(removed + back);
    removeRaw.push(
      await value(async (list) => {
        const start = performance.now();
        const snapshots = await window.__LUMORA__.invoke('remove_assets_from_catalog', { assetIds: list });
        await window.__LUMORA__.invoke('restore_assets_to_catalog', { snapshots });
        return performance.now() - start;
      }, ids),
    );
  }

  const line = (what, ui, raw) => {
    const u = median(ui.filter((v) => v !== null));
    const r = median(raw);
    console.log(`${what}: window ${u.toFixed(0)} ms, direct ${r.toFixed(0)} ms, ratio ${(u / r).toFixed(2)} (goal ≤ 1.3)`);
  };
  console.log(`asset actions, ${total} assets, ${chosen} selected, ${rounds} rounds each`);
  line('rating by key until the stars show', rateUi, rateRaw);
  line('removal and undo', removeUi, removeRaw);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
