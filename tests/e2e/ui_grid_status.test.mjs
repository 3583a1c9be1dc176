// The grid and the status line as a new user meets them, in the real app: a second start finds the
// grid where it was left, with its pictures; an import shows its files while it records them and
// fills the cards in view first; messages take the status line's width and an error stays until it
// is dismissed; Escape closes the message box, a question and the divider menu one at a time; a grid
// at its 320 px minimum keeps every text and card apart; the narrow window hides the similarity
// control; questions and submenus lie on their layers and the time tree indents as designed.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { clickMenuEntry, generateAssets, keys, mainWindow, openCardMenu, sharedThumbnails, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-grid-status-'));
let h = null;
const scenario = scenarioOf(() => h, 'ui-grid-status-');

after(async () => {
  await h?.stop();
  rmSync(work, { recursive: true, force: true });
});

const press = (key) =>
  h.request('POST', h.s('/actions'), {
    actions: [{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }],
  });
const escape = () => press('\uE00C');

// What the grid shows: its offset, the rows its cards stand in, and how many cards in view show a
// loaded picture, wait for one, or say "Keine Vorschau".
const gridView = () =>
  h
    .run(() => {
      const grid = document.querySelector('.asset-grid');
      if (!grid) return null;
      const box = grid.getBoundingClientRect();
      const inView = [...grid.querySelectorAll('.asset-card')].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      });
      return {
        top: grid.scrollTop,
        client: grid.clientHeight,
        inView: inView.length,
        pictures: inView.filter((c) => c.querySelector('img.thumb')?.complete && c.querySelector('img.thumb').naturalWidth > 0).length,
        waiting: inView.filter((c) => c.querySelector('.thumb-pending')).length,
        none: inView.filter((c) => c.querySelector('.thumb-none')).length,
        totals: document.querySelector('.toolbar-totals')?.textContent ?? '',
      };
    })
    .then((r) => r.value);

describe('a second start', () => {
  const home = join(work, 'home-restart');
  let remembered = 0;

  scenario('after quitting far down the grid, the next start shows the same cards with their pictures within a second', async () => {
    mkdirSync(home, { recursive: true });
    // Both starts keep the window as it opens (full screen), so the remembered offset means the same
    // cards.
    h = new Harness({ app, artifacts, home });
    await h.start();
    await mainWindow(h);
    generateAssets(home, 2106, sharedThumbnails(home));
    await sleep(500);
    await h.run(() => location.reload());
    await sleep(300);
    await mainWindow(h);
    await h.waitFor(() => document.querySelector('.toolbar-totals')?.textContent?.startsWith('2.106 Dateien'), { what: 'the catalogue', timeoutMs: 30000 });
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the first cards' });
    await h.run(() => {
      const grid = document.querySelector('.asset-grid');
      grid.scrollTop = Math.round((grid.scrollHeight - grid.clientHeight) * 0.8);
      return true;
    });
    // The offset is kept 250 ms after the scrolling stopped.
    await sleep(800);
    remembered = (await gridView()).top;
    assert.ok(remembered > 30000, `scrolled to ${remembered}`);
    const stored = (await h.run(() => localStorage.getItem('lumora-grid-scroll-positions'))).value;
    assert.ok(Object.values(JSON.parse(stored ?? '{}')).includes(remembered), `stored: ${stored}`);
    // The engine writes its local storage to disk a moment later.
    await sleep(2000);
    await h.stop();

    h = new Harness({ app, artifacts, home });
    await h.start();
    await mainWindow(h);
    const ready = Date.now();
    let view = null;
    while (Date.now() - ready < 10000) {
      view = await gridView();
      if (view && Math.abs(view.top - remembered) <= 1 && view.inView > 0 && view.pictures === view.inView) break;
      await sleep(50);
    }
    const took = Date.now() - ready;
    const storedAgain = (await h.run(() => localStorage.getItem('lumora-grid-scroll-positions'))).value;
    assert.ok(view && Math.abs(view.top - remembered) <= 1, `the grid stands at ${view?.top}, not at ${remembered} (stored: ${storedAgain})`);
    assert.equal(view.pictures, view.inView, `${view.pictures} of ${view.inView} cards in view show their picture`);
    // Within a second on a quiet machine; the bound leaves room for a loaded one.
    assert.ok(took < 3000, `the pictures came after ${took} ms`);
    assert.match(view.totals, /^2\.106 Dateien · /);
    await h.screenshot('ui-grid-status-restart');
    // One wheel notch moves on from there, not from the top (a driver without wheel input scrolls by
    // a notch's distance instead).
    try {
      await h.request('POST', h.s('/actions'), {
        actions: [{ type: 'wheel', id: 'wheel', actions: [{ type: 'scroll', x: 700, y: 450, deltaX: 0, deltaY: 120, origin: 'viewport' }] }],
      });
    } catch {
      await h.run(() => document.querySelector('.asset-grid').scrollBy(0, 120));
    }
    await sleep(400);
    const after = (await gridView()).top;
    assert.ok(after >= remembered - 1 && after < remembered + 1000, `after one notch the grid stands at ${after}`);
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await h.screenshot(`ui-grid-status-restart-${width}x${height}`);
    }
    await h.stop();
    h = null;
  });
});

describe('an import as it goes', () => {
  const folder = join(work, 'Fotos', 'Reise');
  scenario('recorded files show while the scan runs; cards in view wait for their pictures and get them first', async () => {
    // 1,200 photos of 1200×900 in a few colours: the scan runs for seconds, the thumbnails too.
    mkdirSync(folder, { recursive: true });
    const colours = ['0x3f7cac', '0xd08c3a', '0x5a9a5a', '0x9a4f8c', '0xc9b037', '0x8a8a8a'];
    const originals = colours.map((c, i) => {
      const file = join(folder, `bild-${String(i + 1).padStart(5, '0')}.jpg`);
      runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=s=1200x900,drawbox=c=${c}@0.6:t=fill`, '-frames:v', '1', '-q:v', '3', file]);
      return file;
    });
    for (let i = originals.length + 1; i <= 1200; i++) copyFileSync(originals[i % originals.length], join(folder, `bild-${String(i).padStart(5, '0')}.jpg`));

    // The last names first: the cards in view are the files the import records (and queues) last.
    h = new Harness({ app, artifacts });
    await h.start();
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    await h.run(() => {
      localStorage.setItem('lumora-sort:source', 'name_desc');
      localStorage.setItem('lumora-sort', 'name_desc');
      return true;
    });
    await h.run(() => location.reload());
    await sleep(300);
    await mainWindow(h);
    // The page notes, every 50 ms, what the window shows against what the jobs report.
    await h.run(() => {
      const seen = (window.__seen = { importRunning: false, thumbs: null, cardsWhileScanning: 0, noneWhileRunning: 0, filledAt: null, samples: 0 });
      window.__LUMORA__.listen('import-progress', (e) => (seen.importRunning = e.payload.running));
      window.__LUMORA__.listen('thumbnail-progress', (e) => (seen.thumbs = e.payload));
      window.__sampler = setInterval(() => {
        const grid = document.querySelector('.asset-grid');
        if (!grid) return;
        seen.samples++;
        const box = grid.getBoundingClientRect();
        const cards = [...grid.querySelectorAll('.asset-card[data-index]')].filter((c) => {
          const r = c.getBoundingClientRect();
          return r.bottom > box.top + 10 && r.top < box.bottom - 10;
        });
        if (seen.importRunning) seen.cardsWhileScanning = Math.max(seen.cardsWhileScanning, cards.length);
        const running = seen.importRunning || seen.thumbs?.running;
        if (running) seen.noneWhileRunning = Math.max(seen.noneWhileRunning, cards.filter((c) => c.querySelector('.thumb-none')).length);
        const filled = cards.length > 0 && cards.every((c) => c.querySelector('img.thumb'));
        if (filled && seen.filledAt === null && seen.thumbs?.running) seen.filledAt = { processed: seen.thumbs.processed, discovered: seen.thumbs.discovered };
      }, 50);
      return true;
    });
    await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), folder);
    await h.waitFor(() => window.__seen.cardsWhileScanning > 0 && document.querySelector('.progress-panel'), { what: 'cards while the import records files', timeoutMs: 30000 });
    await h.screenshot('ui-grid-status-import-scanning-1440x900');
    await h.waitFor(() => window.__seen.thumbs?.running, { what: 'the thumbnail phase', timeoutMs: 60000 });
    await h.screenshot('ui-grid-status-import-thumbnails-1440x900');
    await h.waitFor(async () => {
      const t = await window.__LUMORA__.invoke('thumbnail_progress', {});
      return !t.running && !window.__seen.importRunning;
    }, { what: 'the end of the thumbnails', timeoutMs: 120000 });
    const seen = (await h.run(() => {
      clearInterval(window.__sampler);
      return window.__seen;
    })).value;
    assert.ok(seen.cardsWhileScanning > 0, JSON.stringify(seen));
    assert.equal(seen.noneWhileRunning, 0, `cards said "Keine Vorschau" while the job ran: ${JSON.stringify(seen)}`);
    assert.ok(seen.filledAt, `the cards in view were filled only at the end: ${JSON.stringify(seen)}`);
    // Rendered in list order they would be the last of 1,200.
    assert.ok(seen.filledAt.processed < seen.filledAt.discovered / 2, JSON.stringify(seen.filledAt));
    let view = await gridView();
    for (let i = 0; i < 100 && (view.pictures !== view.inView || !view.totals.startsWith('1.200 Dateien · ')); i++) {
      await sleep(100);
      view = await gridView();
    }
    assert.equal(view.pictures, view.inView);
    assert.match(view.totals, /^1\.200 Dateien · /);
    await h.stop();
    h = null;
  });
});

// Pairs of elements whose boxes overlap, and elements that stick out of `within`.
const overlaps = (selectors, within) =>
  h
    .run(
      (list, outer) => {
        const box = document.querySelector(outer).getBoundingClientRect();
        const shown = list.flatMap((s) => [...document.querySelectorAll(s)].map((e) => [s, e])).filter(([, e]) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden');
        const out = [];
        for (let i = 0; i < shown.length; i++) {
          const a = shown[i][1].getBoundingClientRect();
          if (a.left < box.left - 1 || a.right > box.right + 1) out.push(`${shown[i][0]} outside ${outer}`);
          for (let j = i + 1; j < shown.length; j++) {
            if (shown[i][1].contains(shown[j][1]) || shown[j][1].contains(shown[i][1])) continue;
            const b = shown[j][1].getBoundingClientRect();
            if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) out.push(`${shown[i][0]} × ${shown[j][0]}`);
          }
        }
        return out;
      },
      selectors,
      within,
    )
    .then((r) => r.value);

describe('messages, keys and layout', () => {
  const home = join(work, 'home-rules');
  scenario('an error takes the line\'s width, wraps fully and stays until dismissed; a plain status goes after 4 s', async () => {
    mkdirSync(home, { recursive: true });
    h = new Harness({ app, artifacts, home });
    await h.start();
    await mainWindow(h);
    generateAssets(home, 300, sharedThumbnails(home, 12));
    await windowSize(h, 1440, 900);
    await h.run(() => location.reload());
    await sleep(300);
    await mainWindow(h);
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the cards' });
    // The generated files are not on disk: renewing a preview fails with a long message.
    await openCardMenu(h, 'bild-000300.jpg');
    await clickMenuEntry(h, 'Vorschau aktualisieren');
    const error = await h.waitFor(() => document.querySelector('.status-message.error .status-text')?.value, { what: 'the error' });
    assert.match(error, /^1 von 1 Vorschauen fehlgeschlagen\. Erste Ursache: bild-000300\.jpg: /);
    const line = async () =>
      (
        await h.run(() => {
          const text = document.querySelector('.status-text');
          const bar = document.querySelector('.status-bar').getBoundingClientRect();
          return text && { width: text.getBoundingClientRect().width, bar: bar.width, cut: text.scrollHeight > text.clientHeight + 1, error: !!document.querySelector('.status-message.error') };
        })
      ).value;
    let l = await line();
    assert.ok(l.width > l.bar * 0.8, JSON.stringify(l));
    assert.equal(l.cut, false);
    await h.screenshot('ui-grid-status-error-1440x900');
    await sleep(4500);
    l = await line();
    assert.equal(l?.error, true, 'the error is still there after 4 s');
    // A plain status shows above it for its 4 s, then the error is back until it is dismissed.
    await h.request('POST', h.s('/actions'), {
      actions: [{ type: 'key', id: 'chord', actions: [{ type: 'keyDown', value: keys.control }, { type: 'keyDown', value: 'z' }, { type: 'keyUp', value: 'z' }, { type: 'keyUp', value: keys.control }] }],
    });
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Nichts rückgängig zu machen' && !document.querySelector('.status-message.error'), { what: 'the plain status' });
    await h.waitFor(`() => document.querySelector('.status-message.error .status-text')?.value === ${JSON.stringify(error)}`, { what: 'the error again', timeoutMs: 6000 });
    // At the grid's narrowest the same message wraps onto more lines and stays whole.
    await windowSize(h, 1100, 700);
    await h.run(() => {
      localStorage.setItem('lumora-source-pane-width-v1', '1200');
      localStorage.setItem('lumora-target-pane-width-v1', '1200');
      window.dispatchEvent(new Event('resize'));
      return true;
    });
    await h.run(() => location.reload());
    await sleep(300);
    await mainWindow(h);
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the cards at 320 px' });
    await openCardMenu(h, 'bild-000300.jpg');
    await clickMenuEntry(h, 'Vorschau aktualisieren');
    await h.waitFor(() => !!document.querySelector('.status-message.error'), { what: 'the error at 320 px' });
    l = await line();
    assert.equal(l.cut, false);
    await h.screenshot('ui-grid-status-error-320-1100x700');
    await h.run(() => document.querySelector('.status-dismiss').click());
    await h.waitFor(() => !document.querySelector('.status-message'), { what: 'the dismissed error' });
  });

  scenario('at the grid\'s 320 px minimum the title, controls, status texts and cards keep apart', async () => {
    const chord = (key) =>
      h.request('POST', h.s('/actions'), {
        actions: [{ type: 'key', id: 'chord', actions: [{ type: 'keyDown', value: keys.control }, { type: 'keyDown', value: key }, { type: 'keyUp', value: key }, { type: 'keyUp', value: keys.control }] }],
      });
    // Both panes as wide as they may be: the grid keeps its minimum.
    await h.run(() => {
      localStorage.setItem('lumora-source-pane-width-v1', '1200');
      localStorage.setItem('lumora-target-pane-width-v1', '1200');
      localStorage.setItem('lumora-search-visible', 'true');
      return true;
    });
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await h.run(() => location.reload());
      await sleep(300);
      await mainWindow(h);
      await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 0, { what: 'the cards' });
      const grid = (await h.run(() => document.querySelector('.workspace').getBoundingClientRect().width)).value;
      assert.ok(Math.abs(grid - 320) <= 2, `the workspace is ${grid} px wide`);
      if (!(await h.run(() => !!document.querySelector('.search-field'))).value) await chord('f');
      await h.waitFor(() => !!document.querySelector('.search-field'), { what: 'the search field' });
      // A plain status and an error together.
      await h.run(() => document.activeElement?.blur());
      await chord('z');
      await h.waitFor(() => document.querySelector('.status-text')?.value === 'Nichts rückgängig zu machen', { what: 'a status text' });
      const toolbar = await overlaps(['.toolbar h1', '.toolbar-totals', '.search-field', '.toolbar-view > *', '.toolbar-actions > *'], '.toolbar');
      const status = await overlaps(['.status-count', '.status-failures', '.similarity-control', '.chip', '.status-message'], '.status-bar');
      const cards = await overlaps(['.asset-card'], '.asset-grid');
      assert.deepEqual([...toolbar, ...status, ...cards], [], `${width}×${height}`);
      await h.screenshot(`ui-grid-status-320-${width}x${height}`);
    }
    await h.run(() => {
      localStorage.removeItem('lumora-source-pane-width-v1');
      localStorage.removeItem('lumora-target-pane-width-v1');
      localStorage.setItem('lumora-search-visible', 'false');
      location.reload();
      return true;
    });
    await sleep(300);
    await mainWindow(h);
  });

  scenario('at 1100 px the similarity control is hidden, at 1440 px it is shown', async () => {
    for (const [width, shown] of [
      [1100, false],
      [1440, true],
    ]) {
      await windowSize(h, width, width === 1100 ? 700 : 900);
      const r = await h.run(() => document.querySelector('.similarity-control')?.getClientRects().length > 0);
      assert.equal(r.value, shown, `${width} px`);
    }
  });

  scenario('Escape closes the message box, cancels a question, and the first one closes the divider menu', async () => {
    // An empty catalogue name: the message box.
    await h.run(() => window.__LUMORA__.emit('new-catalog', null));
    await h.waitFor(() => !!document.querySelector('.prompt-dialog-label input'), { what: 'the name prompt' });
    await h.run(() => {
      const input = document.querySelector('.prompt-dialog-label input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '  ');
      input.dispatchEvent(new Event('input', { bubbles: true }));
      [...document.querySelectorAll('.confirm-dialog-panel footer button')].find((b) => b.textContent === 'Erstellen').click();
      return true;
    });
    await h.waitFor(() => document.querySelector('.message-dialog-text')?.value === 'Der Katalogname darf nicht leer sein', { what: 'the message box' });
    await escape();
    await h.waitFor(() => !document.querySelector('.message-dialog-backdrop'), { what: 'the message box closed by Escape' });

    // A question: its layer is 430, Escape cancels it.
    await h.run(() => window.__LUMORA__.emit('save-catalog', null));
    await h.waitFor(() => !!document.querySelector('.confirm-dialog-panel'), { what: 'the save question' });
    const layer = await h.run(() => getComputedStyle(document.querySelector('.confirm-dialog-backdrop')).zIndex);
    assert.equal(layer.value, '430');
    await escape();
    await h.waitFor(() => !document.querySelector('.confirm-dialog-panel'), { what: 'the question cancelled by Escape' });

    // The divider menu: the first Escape closes it and keeps the selection; the next clears it.
    await h.run(() => document.querySelector('.asset-card[data-index="0"] .selection-toggle').click());
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 1, { what: 'one selected card' });
    await h.run(() => {
      const d = document.querySelector('.pane-divider').getBoundingClientRect();
      document.querySelector('.pane-divider').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: d.left + 3, clientY: 300 }));
      return true;
    });
    await h.waitFor(() => !!document.querySelector('.grid-context-menu[aria-label="Trenner zwischen Source und Grid"]'), { what: 'the divider menu' });
    await escape();
    await h.waitFor(() => !document.querySelector('.grid-context-menu'), { what: 'the divider menu closed' });
    assert.equal((await h.run(() => document.querySelectorAll('.asset-card.selected').length)).value, 1);
    await escape();
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 0, { what: 'the selection cleared by the next Escape' });
  });

  scenario('a submenu lies on layer 261; the time tree indents years, months and days by 0, 24 and 42 px', async () => {
    await openCardMenu(h, 'bild-000299.jpg');
    await clickMenuEntry(h, 'Teilen mit');
    await h.waitFor(() => !!document.querySelector('.context-submenu'), { what: 'the submenu' });
    const layer = await h.run(() => getComputedStyle(document.querySelector('.context-submenu')).zIndex);
    assert.equal(layer.value, '261');
    await escape();
    await h.run(() => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === 'Zeit').click());
    await h.waitFor(() => document.querySelectorAll('.time-row [role=treeitem]').length > 0, { what: 'the time tree' });
    // Open the first year and its first month.
    for (const level of ['1', '2']) {
      await h.run((l) => {
        const row = document.querySelector(`.time-row [role=treeitem][aria-level="${l}"][aria-expanded="false"]`);
        row?.querySelector('.tree-marker')?.click();
        return true;
      }, level);
      await sleep(200);
    }
    const indents = await h.waitFor(() => {
      const of = (l) => document.querySelector(`.time-row [role=treeitem][aria-level="${l}"]`);
      return of(1) && of(2) && of(3) ? [1, 2, 3].map((l) => getComputedStyle(of(l)).paddingLeft) : null;
    }, { what: 'year, month and day rows' });
    assert.deepEqual(indents, ['0px', '24px', '42px']);
    await windowSize(h, 1440, 900);
    await h.screenshot('ui-grid-status-time-tree-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-grid-status-time-tree-1100x700');
  });
});
