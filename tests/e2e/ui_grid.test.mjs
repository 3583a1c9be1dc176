// The grid on a generated catalogue of 100,000 assets: bounded DOM while scrolling from top to
// bottom, pages requested in order and only where the view passes, sort and selection across a
// reload, and keyboard focus on the grid and its cards. One app serves every scenario, in the order
// written.
//
// The frame bounds here are loose on purpose: they catch a grid that draws far more than the rows in
// view (seconds per step), not a slow machine. The strict figures are the benchmark's
// (bench/bench_ui_grid.mjs).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { generateAssets, keyChord, keys, mainWindow, measureScroll, reload, sharedThumbnails, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const total = 100000;
let home;
let h;

const scenario = scenarioOf(() => h, 'ui-grid-');

const gridState = () =>
  h.run(() => {
    const grid = document.querySelector('.asset-grid');
    const indices = [...grid.querySelectorAll('.asset-card[data-index]')].map((c) => Number(c.dataset.index));
    return {
      cards: grid.querySelectorAll('.asset-card').length,
      first: Math.min(...indices),
      last: Math.max(...indices),
      top: grid.scrollTop,
      height: grid.scrollHeight,
      client: grid.clientHeight,
      columns: [...grid.querySelectorAll('.asset-card')].filter((c) => c.offsetTop === 0).length,
    };
  }).then((r) => r.value);

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'lumora-ui-grid-'));
  h = new Harness({ app, artifacts, home });
  await h.start();
  await mainWindow(h);
  generateAssets(home, total, sharedThumbnails(home));
  await windowSize(h, 1440, 900);
  await reload(h);
  await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the first cards', timeoutMs: 30000 });
});
after(async () => {
  await h?.stop();
  rmSync(home, { recursive: true, force: true });
});

describe('the asset grid at 100,000 assets', () => {

  scenario('the toolbar counts every asset and the DOM holds only the rows in view', async () => {
    const totals = await h.run(() => document.querySelector('.toolbar-totals').textContent);
    assert.match(totals.value, /^100\.000 Dateien · /);
    const s = await gridState();
    // The rows in view plus three below (none above at the top).
    const rowsInView = Math.ceil(s.client / 190) + 1;
    assert.ok(s.columns >= 3 && s.columns <= 5, JSON.stringify(s));
    assert.ok(s.cards <= (rowsInView + 3) * s.columns, JSON.stringify(s));
    await h.screenshot('ui-grid-1440x900');
  });

  scenario('scrolling from top to bottom in steps: each step draws within a frame budget and the DOM stays bounded', async () => {
    await h.run(() => {
      const d = window.__LUMORA_DIAGNOSTICS__();
      d.pageRequests.splice(0);
      d.requestGenerations.splice(0);
    });
    const s0 = await gridState();
    const steps = 12;
    const frames = [];
    // The pages of the first view count as seen: a late reload may ask for them again.
    const seenPages = new Set([Math.floor(s0.first / 200), Math.floor(s0.last / 200)]);
    let maxCards = 0;
    for (let i = 1; i <= steps; i++) {
      const top = Math.round(((s0.height - s0.client) * i) / steps);
      const m = await measureScroll(h, top, 8000);
      assert.equal(m.ok, true);
      frames.push(m.value.frame);
      maxCards = Math.max(maxCards, m.value.cards);
      const s = await gridState();
      for (let p = Math.floor(s.first / 200); p <= Math.floor(s.last / 200); p++) seenPages.add(p);
    }
    const log = (await h.run(() => ({ pages: window.__LUMORA_DIAGNOSTICS__().pageRequests.slice(), generations: window.__LUMORA_DIAGNOSTICS__().requestGenerations.slice() }))).value;
    const end = await gridState();
    assert.equal(end.last, total - 1, 'the last card is reached');
    // Rows in view (one more than fit when the view cuts two rows) plus three above and three below.
    assert.ok(maxCards <= (Math.ceil(s0.client / 190) + 2 + 6) * s0.columns, `at most ${maxCards} cards`);
    // Pages are asked for in order, once each per load generation (a reload of the catalogue, after a
    // background job, asks again for what is in view), and only where the view passed.
    const byGeneration = new Map();
    log.pages.forEach((p, i) => byGeneration.set(log.generations[i], [...(byGeneration.get(log.generations[i]) ?? []), p]));
    assert.ok(byGeneration.size <= 4, `${byGeneration.size} load generations while scrolling`);
    for (const pages of byGeneration.values()) {
      assert.deepEqual(pages, [...pages].sort((a, b) => a - b));
      assert.equal(new Set(pages).size, pages.length, JSON.stringify(pages));
    }
    for (const p of log.pages) assert.ok(seenPages.has(p), `page ${p} was never in view`);
    // Loose bounds (see the top of the file): about 50 ms per jump is usual on a busy machine.
    frames.sort((a, b) => a - b);
    const shown = frames.map((f) => Math.round(f)).join(' ');
    assert.ok(frames[Math.floor(frames.length / 2)] < 400, `median frame too slow: ${shown} ms`);
    assert.ok(frames[frames.length - 1] < 2000, `a jump took seconds: ${shown} ms`);
    await h.screenshot('ui-grid-end');
  });

});

describe('sorting, selection and keys in the grid', () => {

  scenario('sort order and selection survive a reload', async () => {
    await h.run(() => document.querySelector('.sort-picker > button').click());
    await h.run(() => [...document.querySelectorAll('.sort-picker-list button')].find((b) => b.textContent === 'Dateiname').click());
    // The direction stays descending: the highest number first.
    await h.waitFor(() => document.querySelector('.asset-card[data-index="0"] .card-name')?.textContent === 'bild-100000.jpg', { what: 'name order' });
    await h.run(() => document.querySelector('.sort-direction').click());
    await h.waitFor(() => document.querySelector('.asset-card[data-index="0"] .card-name')?.textContent === 'bild-000001.jpg', { what: 'ascending' });
    await h.run(() => {
      for (const i of [1, 3]) document.querySelector(`.asset-card[data-index="${i}"] .selection-toggle`).click();
    });
    await reload(h);
    await h.waitFor(() => document.querySelector('.asset-card[data-index="0"] .card-name')?.textContent === 'bild-000001.jpg', { what: 'the same order after the reload' });
    const r = await h.run(() => ({
      sort: document.querySelector('.sort-picker > button').textContent,
      direction: document.querySelector('.sort-direction').textContent,
      selected: [...document.querySelectorAll('.asset-card.selected .card-name')].map((n) => n.textContent),
      status: document.querySelector('.status-left').textContent,
    }));
    assert.deepEqual(r.value, { sort: 'Dateiname ▾', direction: '▲', selected: ['bild-000002.jpg', 'bild-000004.jpg'], status: 'Gesamt: 100.000Auswahl: 2' });
    await h.screenshot('ui-grid-selection');
  });

  scenario('Ctrl+Z gives back the selection before the last click, Ctrl+Shift+Z the one after', async () => {
    const { control, shift } = keys;
    const chord = (...values) => keyChord(h, ...values);
    const selected = () => h.run(() => [...document.querySelectorAll('.asset-card.selected .card-name')].map((n) => n.textContent)).then((r) => r.value);
    const statusIs = (text) => h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status ${text}` });
    // The reload before started a new history: the two cards chosen then are the starting point.
    await h.run(() => {
      for (const i of [5, 7]) document.querySelector(`.asset-card[data-index="${i}"] .selection-toggle`).click();
    });
    assert.deepEqual(await selected(), ['bild-000002.jpg', 'bild-000004.jpg', 'bild-000006.jpg', 'bild-000008.jpg']);
    await chord(control, 'z');
    await statusIs('Auswahl wiederhergestellt: 3 Medien');
    assert.deepEqual(await selected(), ['bild-000002.jpg', 'bild-000004.jpg', 'bild-000006.jpg']);
    await chord(control, 'z');
    await statusIs('Auswahl wiederhergestellt: 2 Medien');
    await chord(control, 'z');
    await statusIs('Nichts rückgängig zu machen');
    await chord(control, shift, 'z');
    await statusIs('Auswahl wiederhergestellt: 3 Medien');
    await chord(control, shift, 'z');
    await statusIs('Auswahl wiederhergestellt: 4 Medien');
    assert.deepEqual(await selected(), ['bild-000002.jpg', 'bild-000004.jpg', 'bild-000006.jpg', 'bild-000008.jpg']);
    assert.deepEqual(JSON.parse((await h.run(() => sessionStorage.getItem('lumora-selected-assets'))).value), [2, 4, 6, 8]);
    await chord(control, shift, 'z');
    await statusIs('Nichts zu wiederholen');
  });

  scenario('arrow keys move the focus by one and by a row', async () => {
    const focused = () => h.run(() => document.querySelector('.asset-card.focused')?.dataset.index ?? null).then((r) => r.value);
    await h.run(() => document.querySelector('.asset-card[data-index="0"]').click());
    assert.equal(await focused(), '0');
    const press = (key) =>
      h.request('POST', h.s('/actions'), {
        actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
      });
    await press('\uE014'); // ArrowRight
    await h.waitFor(() => document.querySelector('.asset-card.focused')?.dataset.index === '1', { what: 'focus on 1' });
    const { columns } = await gridState();
    await press('\uE015'); // ArrowDown
    await h.waitFor(`() => document.querySelector('.asset-card.focused')?.dataset.index === '${1 + columns}'`, { what: 'focus a row below' });
    await press('\uE012'); // ArrowLeft
    await h.waitFor(`() => document.querySelector('.asset-card.focused')?.dataset.index === '${columns}'`, { what: 'focus left' });
  });

  scenario('Tab from the grid reaches a card; Space there focuses it without selecting it, and the window reads the asset there', async () => {
    const press = (key) =>
      h.request('POST', h.s('/actions'), {
        actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
      });
    const state = () =>
      h.run(() => {
        const active = document.activeElement;
        const { window: w } = window.__LUMORA_DIAGNOSTICS__();
        return {
          active: active?.classList.contains('asset-card') ? active.dataset.index : active?.className,
          focused: document.querySelector('.asset-card.focused')?.dataset.index ?? null,
          selected: document.querySelectorAll('.asset-card.selected').length,
          focusedAssetId: w.focusedAssetId,
          presentationRevision: w.presentationRevision,
        };
      }).then((r) => r.value);
    // The previous scenario left the keyboard on the grid with the cursor on the second row.
    const before = await state();
    assert.equal(before.active, 'asset-grid');
    const first = (await h.run(() => document.querySelector('.asset-card[data-index]').dataset.index)).value;
    const idAt = (index) => h.run((i) => Number(document.querySelector(`.asset-card[data-index="${i}"]`).dataset.assetId), index).then((r) => r.value);
    await press('\uE004'); // Tab
    await h.waitFor(`() => document.activeElement?.dataset?.index === '${first}'`, { what: 'the keyboard on the first card' });
    await h.waitFor(`() => window.__LUMORA_DIAGNOSTICS__().window.focusedAssetId === ${await idAt(before.focused)}`, { what: 'the focused asset read' });
    await h.screenshot('ui-grid-card-keyboard-1440x900');
    await press('\uE00D'); // Space
    await h.waitFor(`() => document.querySelector('.asset-card.focused')?.dataset.index === '${first}'`, { what: 'the cursor on that card' });
    await h.waitFor(`() => window.__LUMORA_DIAGNOSTICS__().window.focusedAssetId === ${await idAt(first)}`, { what: 'the new focused asset read' });
    const after = await state();
    // Space neither selected anything nor scrolled the grid away from the card; the presentation
    // (list and selection) stayed the same.
    assert.deepEqual({ ...after, focusedAssetId: undefined }, { active: first, focused: first, selected: before.selected, focusedAssetId: undefined, presentationRevision: before.presentationRevision });
    await h.screenshot('ui-grid-card-focused-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-grid-card-focused-1100x700');
    await windowSize(h, 1440, 900);
    // The selection is part of the presentation: choosing a card makes it a new one.
    await h.run((i) => document.querySelector(`.asset-card[data-index="${i}"] .selection-toggle`).click(), first);
    await h.waitFor(`() => window.__LUMORA_DIAGNOSTICS__().window.presentationRevision === ${before.presentationRevision + 1}`, { what: 'a new presentation' });

    // A real click on a card cut off by the grid's bottom edge: the grid scrolls just enough to show
    // its row (the focus following) and no further for the card taking the focus on the way, and
    // the keyboard ends on the grid.
    const target = (
      await h.run(() => {
        const grid = document.querySelector('.asset-grid');
        const bottom = grid.getBoundingClientRect().bottom;
        const card = [...grid.querySelectorAll('.asset-card[data-index]')].find((c) => {
          const r = c.getBoundingClientRect();
          return r.top < bottom - 40 && r.bottom > bottom + 20;
        });
        const r = card.getBoundingClientRect();
        return { index: card.dataset.index, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 20), top: card.offsetTop + card.offsetHeight - grid.clientHeight };
      })
    ).value;
    await h.request('POST', h.s('/actions'), {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', x: target.x, y: target.y, origin: 'viewport' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
        },
      ],
    });
    await h.waitFor(`() => document.querySelector('.asset-card.focused')?.dataset.index === '${target.index}'`, { what: 'the clicked card focused' });
    const clicked = await h.run(() => ({ top: document.querySelector('.asset-grid').scrollTop, active: document.activeElement.className })).then((r) => r.value);
    assert.deepEqual(clicked, { top: target.top, active: 'asset-grid' });
  });
});
