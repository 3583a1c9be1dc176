// Adding folders from the window: "Ordner hinzufügen" opens the folder chooser (answered from a file,
// as no person is there), the import panel counts while the import runs, and the grid shows what was
// imported; a cancelled import keeps what it had saved.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { mainWindow, photoFolder, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-import-'));
const answers = join(work, 'dialog-answers.json');
const h = new Harness({ app, artifacts, env: { LUMORA_TEST_DIALOG_ANSWERS: answers } });

const scenario = scenarioOf(h, 'ui-import-');

const totals = () => h.run(() => document.querySelector('.toolbar-totals')?.textContent ?? '').then((r) => r.value);
const importProgress = () => h.run(() => window.__LUMORA__.invoke('import_progress', {})).then((r) => r.value);

describe('adding a folder from the window', () => {
  let first;
  let second;
  before(async () => {
    first = join(work, 'Fotos', 'Urlaub');
    second = join(work, 'Fotos', 'Archiv');
    photoFolder(first, 1500);
    photoFolder(second, 6000);
    await h.start();
    await mainWindow(h);
    await windowSize(h, 1440, 900);
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('the empty catalogue offers the folder chooser, the panel counts, the grid then shows every file', async () => {
    await h.waitFor(() => !!document.querySelector('.empty-state .primary'), { what: 'the empty state with its button' });
    writeFileSync(answers, JSON.stringify([first]));
    await h.run(() => document.querySelector('.empty-state .primary').click());
    // The panel while the files are recorded, with its counters.
    const line = await h.waitFor(
      () => {
        const text = document.querySelector('.progress-panel .progress-copy span')?.textContent ?? '';
        return /^\d[\d.]* von 1\.500 · /.test(text) ? text : null;
      },
      { what: 'the import panel with counters', timeoutMs: 30000 },
    );
    assert.match(line, /bild-\d{5}\.jpg$/);
    await h.screenshot('ui-import-running-1440x900');
    await h.waitFor(() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('1.500 Dateien'), {
      what: 'the grid of the imported folder',
      timeoutMs: 60000,
    });
    // The thumbnail phase may follow in a panel of its own; the import's is gone.
    const done = await importProgress();
    assert.equal(done.running, false);
    assert.equal(done.imported, 1500);
    // The folder appears in the tree with its count.
    await h.waitFor(`() => [...document.querySelectorAll('.source-pane [role=treeitem]')].some((r) => r.dataset.key === ${JSON.stringify(first)} || r.querySelector('.tree-count')?.textContent === '1.500')`, {
      what: 'the folder in the tree',
    });
    await h.screenshot('ui-import-done-1440x900');
    // The thumbnail phase follows; when it ends every card in view shows its picture.
    await h.waitFor(
      () => {
        const grid = document.querySelector('.asset-grid');
        const view = grid.getBoundingClientRect();
        const cards = [...grid.querySelectorAll('.asset-card')].filter((c) => {
          const r = c.getBoundingClientRect();
          return r.bottom > view.top && r.top < view.bottom;
        });
        return cards.length >= 10 && cards.every((c) => c.querySelector('img.thumb')?.complete) && !document.querySelector('.progress-panel');
      },
      { what: 'every card in view with its thumbnail', timeoutMs: 120000 },
    );
    await h.screenshot('ui-import-thumbnails-1440x900');
    await windowSize(h, 1100, 700);
    await h.waitFor(() => [...document.querySelectorAll('.asset-grid .asset-card')].filter((c) => c.querySelector('img.thumb')).length >= 6, { what: 'thumbnails at the smaller size' });
    await h.screenshot('ui-import-thumbnails-1100x700');
    await windowSize(h, 1440, 900);
  });

  scenario('a cancelled chooser starts nothing', async () => {
    writeFileSync(answers, JSON.stringify([null]));
    await h.run(() => [...document.querySelectorAll('.toolbar .primary')].find((b) => b.textContent === 'Ordner hinzufügen').click());
    await sleep(1000);
    const after = await importProgress();
    assert.equal(after.root, first);
    assert.equal(after.running, false);
  });

  scenario('cancelling from the panel keeps what the import had saved', async () => {
    writeFileSync(answers, JSON.stringify([second]));
    await h.run(() => [...document.querySelectorAll('.toolbar .primary')].find((b) => b.textContent === 'Ordner hinzufügen').click());
    await h.waitFor(() => /^\d[\d.]* von 6\.000 · /.test(document.querySelector('.progress-panel .progress-copy span')?.textContent ?? ''), {
      what: 'the second import under way',
      timeoutMs: 30000,
      intervalMs: 20,
    });
    const disabled = await h.run(() => [...document.querySelectorAll('.toolbar .primary')].find((b) => b.textContent === 'Ordner hinzufügen').disabled);
    assert.equal(disabled.value, true, 'no second import while one runs');
    await h.run(() => [...document.querySelectorAll('.progress-panel button')].find((b) => b.textContent === 'Abbrechen').click());
    const end = await h.waitFor(
      async () => {
        const p = await window.__LUMORA__.invoke('import_progress', {});
        return p.running ? null : p;
      },
      { what: 'the import to stop', timeoutMs: 60000 },
    );
    assert.equal(end.cancelled, true);
    assert.match(end.message, /abgebrochen/);
    const count = (await h.run(() => window.__LUMORA__.invoke('count_assets', { query: '', includeSubfolders: true }))).value;
    assert.ok(count >= 1500 && count < 7500, `catalogue holds ${count}`);
    await h.waitFor(`() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith(${JSON.stringify(`${count.toLocaleString('de-DE')} Dateien`)})`, {
      what: 'the grid with what was saved',
      timeoutMs: 20000,
    });
    assert.match(await totals(), new RegExp(`^${count.toLocaleString('de-DE').replace('.', '\\.')} Dateien`));
  });
});
