// The collection tree in the real app with 2,000 collections: drawing every row of the pane, the cost
// of one pointer move of a collection drag over it, and dropping 5,000 assets on a row. Each is set
// beside the plain way of the same work in the same page: 2,000 rows of the same look written as
// elements, a pointer move that only marks the row under it, and `add_assets_to_collection` called
// directly. Alternating rounds, medians, ratios printed.
// Usage: LUMORA_APP=build/lumora LUMORA_SEED_CATALOG=build/tests/e2e/e2e_seed_catalog node bench/bench_ui_collections.mjs [ROUNDS]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../tests/e2e/harness.mjs';
import { mainWindow, median, reload, seedCatalog, windowSize } from '../tests/e2e/ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
if (!app) throw new Error('LUMORA_APP must name the lumora executable');
const rounds = Number(process.argv[2] || 7);
const collectionCount = 2000;
const assetCount = 5000;
const moves = 200;
const home = mkdtempSync(join(tmpdir(), 'lumora-bench-collections-'));
const h = new Harness({ app, artifacts: join(home, 'artifacts'), home, prepare: (dir) => seedCatalog(dir, assetCount) });

async function value(fn, ...args) {
  const r = await h.run(fn, ...args);
  if (!r.ok) throw new Error(r.message);
  return r.value;
}

// Every row of the tree drawn again from one: the hidden set emptied ("Alle Sammlungen zeigen"), to
// the frame that shows them.
const treeDraw = () =>
  value(async (n) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const rows = () => document.querySelectorAll('.collection-tree [data-collection-id]');
    const pick = async (label) => {
      rows()[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 200 }));
      for (let i = 0; i < 100; i++) {
        const item = [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((e) => e.firstChild?.textContent === label);
        if (item) return item;
        await frame();
      }
      throw `no entry ${label}`;
    };
    (await pick('Andere Sammlungen ausblenden')).click();
    while (rows().length !== 1) await frame();
    const show = await pick('Alle Sammlungen zeigen');
    const start = performance.now();
    show.click();
    while (rows().length !== n) await frame();
    await frame();
    return performance.now() - start;
  }, collectionCount + 2 * rounds);

// The same number of rows of the same look written as plain elements into the pane, to their frame.
const plainDraw = () =>
  value(
    (n) =>
      new Promise((resolve) => {
        const host = document.createElement('div');
        host.className = 'tree plain-bench';
        document.querySelector('.target-pane').append(host);
        const start = performance.now();
        const group = document.createElement('div');
        for (let i = 0; i < n; i++) {
          const row = document.createElement('div');
          row.className = 'tree-row collection-row';
          row.tabIndex = 0;
          row.style.paddingLeft = '8px';
          row.innerHTML = `<span class="tree-marker"></span><span class="tree-label">Sammlung ${i}</span><span class="tree-count">0</span>`;
          group.append(row);
        }
        host.append(group);
        requestAnimationFrame(() => {
          const t = performance.now() - start;
          host.remove();
          resolve(t);
        });
      }),
    collectionCount + 2 * rounds,
  );

// A collection drag over the rows: `count` pointer moves down the pane, each to its next frame.
const dragMoves = (count) =>
  value(
    (c) =>
      new Promise((resolve) => {
        const rows = [...document.querySelectorAll('.collection-tree [data-collection-id]')];
        const r = rows[0].getBoundingClientRect();
        const x = r.left + r.width / 2;
        rows[0].dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, button: 0, pointerId: 9, clientX: x, clientY: r.top + 5 }));
        const times = [];
        let i = 0;
        const step = () => {
          const y = r.top + 20 + ((i * 7) % 600);
          const t = performance.now();
          window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 9, clientX: x, clientY: y }));
          requestAnimationFrame(() => {
            times.push(performance.now() - t);
            if (++i < c) return step();
            window.dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 9 }));
            resolve(times.reduce((a, b) => a + b, 0) / times.length);
          });
        };
        step();
      }),
    count,
  );

// Plain rows that mark the one under the pointer, the same moves.
const plainMoves = (count) =>
  value(
    (c, n) =>
      new Promise((resolve) => {
        const host = document.createElement('div');
        host.className = 'tree plain-bench';
        host.style.cssText = 'position:fixed;inset:0 0 0 auto;width:300px;overflow:auto;z-index:99;background:#123';
        host.innerHTML = Array.from({ length: n }, (_, i) => `<div class="tree-row" data-i="${i}"><span class="tree-label">Sammlung ${i}</span></div>`).join('');
        document.body.append(host);
        const x = window.innerWidth - 150;
        let marked = null;
        const move = (e) => {
          const row = document.elementFromPoint(e.clientX, e.clientY)?.closest('.plain-bench .tree-row');
          if (row === marked) return;
          marked?.classList.remove('drop-inside');
          row?.classList.add('drop-inside');
          marked = row;
        };
        window.addEventListener('pointermove', move);
        const times = [];
        let i = 0;
        const step = () => {
          const t = performance.now();
          window.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerId: 9, clientX: x, clientY: 20 + ((i * 7) % 600) }));
          requestAnimationFrame(() => {
            times.push(performance.now() - t);
            if (++i < c) return step();
            window.removeEventListener('pointermove', move);
            host.remove();
            resolve(times.reduce((a, b) => a + b, 0) / times.length);
          });
        };
        requestAnimationFrame(step);
      }),
    count,
    collectionCount,
  );

// 5,000 assets dropped on a fresh collection's row, to the status that reports them.
const dropOnRow = (name, ids) =>
  value(
    (n, list) =>
      new Promise((resolve) => {
        const row = [...document.querySelectorAll('.collection-tree [data-collection-id]')].find((r) => r.querySelector('.tree-label')?.textContent === n);
        const data = new DataTransfer();
        data.setData('application/x-lumora-assets', JSON.stringify(list));
        const start = performance.now();
        row.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
        const poll = () => {
          if (document.querySelector('.status-text')?.value.endsWith(`zu „${n}“ hinzugefügt`)) return resolve(performance.now() - start);
          requestAnimationFrame(poll);
        };
        poll();
      }),
    name,
    ids,
  );

const directAdd = (nodeId, ids) =>
  value(
    async (id, list) => {
      const start = performance.now();
      await window.__LUMORA__.invoke('add_assets_to_collection', { nodeId: id, assetIds: list });
      return performance.now() - start;
    },
    nodeId,
    ids,
  );

try {
  await h.start();
  await mainWindow(h);
  await windowSize(h, 1440, 900);
  await value(async (n) => {
    for (let i = 0; i < n; i += 50)
      await Promise.all(Array.from({ length: Math.min(50, n - i) }, (_, k) => window.__LUMORA__.invoke('create_collection', { name: `Sammlung ${String(i + k).padStart(4, '0')}`, parentId: null })));
    return true;
  }, collectionCount);
  const drops = [];
  for (let i = 0; i < rounds * 2; i++) drops.push(await value((n) => window.__LUMORA__.invoke('create_collection', { name: n, parentId: null }), `Ziel ${i}`));
  await reload(h);
  await h.waitFor(`() => document.querySelectorAll('.collection-tree [data-collection-id]').length >= ${collectionCount}`, { what: 'the tree', timeoutMs: 60000 });
  const ids = await value(() => window.__LUMORA__.invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null }));

  const m = { tree: [], plain: [], drag: [], plainDrag: [], drop: [], direct: [] };
  for (let round = 0; round < rounds; round++) {
    m.tree.push(await treeDraw());
    m.plain.push(await plainDraw());
    m.drag.push(await dragMoves(moves));
    m.plainDrag.push(await plainMoves(moves));
    m.drop.push(await dropOnRow(`Ziel ${round}`, ids));
    m.direct.push(await directAdd(drops[rounds + round], ids));
    console.log(`round ${round + 1}: tree ${m.tree.at(-1).toFixed(1)} / plain ${m.plain.at(-1).toFixed(1)} ms; move ${m.drag.at(-1).toFixed(2)} / ${m.plainDrag.at(-1).toFixed(2)} ms; drop ${m.drop.at(-1).toFixed(1)} / ${m.direct.at(-1).toFixed(1)} ms`);
  }
  const ratio = (a, b) => (median(m[a]) / median(m[b])).toFixed(3);
  console.log(`${collectionCount} rows drawn: pane ${median(m.tree).toFixed(1)} ms, plain rows ${median(m.plain).toFixed(1)} ms, ratio ${ratio('tree', 'plain')}`);
  console.log(`pointer move of a collection drag: ${median(m.drag).toFixed(2)} ms, plain rows ${median(m.plainDrag).toFixed(2)} ms, ratio ${ratio('drag', 'plainDrag')}`);
  console.log(`${assetCount} assets dropped on a row: ${median(m.drop).toFixed(1)} ms, add_assets_to_collection ${median(m.direct).toFixed(1)} ms, ratio ${ratio('drop', 'direct')}`);
} finally {
  await h.stop();
  rmSync(home, { recursive: true, force: true });
}
