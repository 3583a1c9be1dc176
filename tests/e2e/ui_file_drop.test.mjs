// Files dragged in from a file manager onto the grid of an open source folder, through the real app:
// the question before moving, a name already taken answered with "Beide behalten", and afterwards the
// disk and the catalogue agree.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-file-drop-');

describe('files dropped from the file manager', () => {
  let root;
  let downloads;
  before(async () => {
    await h.start();
    root = join(h.home, 'Bilder');
    downloads = join(h.home, 'Downloads');
    mkdirSync(root, { recursive: true });
    mkdirSync(downloads, { recursive: true });
    runTool('vips', ['black', join(root, 'vorhanden.jpg'), '32', '24', '--bands', '3']);
    runTool('vips', ['black', join(downloads, 'neu.jpg'), '40', '30', '--bands', '3']);
    runTool('vips', ['black', join(downloads, 'vorhanden.jpg'), '48', '36', '--bands', '3']);
    await mainWindow(h);
    await windowSize(h, 1100, 700);
    await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), root);
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, { what: 'the import', timeoutMs: 60000 });
    await h.waitFor(`() => !!document.querySelector('.source-pane [role=treeitem][data-key=' + CSS.escape(${JSON.stringify(root)}) + ']')`, {
      what: 'the folder in the tree',
      timeoutMs: 20000,
    });
  });
  after(async () => {
    await h.stop();
  });

  scenario('a drop asks, moves, and a taken name keeps both files', async () => {
    await h.run((p) => document.querySelector(`.source-pane [role=treeitem][data-key="${CSS.escape(p)}"]`).click(), root);
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 1, { what: 'the folder in the grid' });
    const kept = statSync(join(root, 'vorhanden.jpg')).size;
    const dropped = statSync(join(downloads, 'vorhanden.jpg')).size;
    assert.notEqual(kept, dropped);

    const source = await h.startDragSource(downloads);
    try {
      await h.dragAcrossWindow();
      await h.waitFor(() => document.querySelector('[role=dialog][aria-label="Dateien in Ordner verschieben"]'), { what: 'the question before moving' });
    } finally {
      source.kill();
    }
    const question = await h.run(() => document.querySelector('[role=dialog] .confirm-dialog-message').textContent);
    assert.match(question.value, /^2 Dateien werden im Dateimanager nach „Bilder“ verschoben/);
    await h.run(() => [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Verschieben und importieren').click());

    await h.waitFor(() => document.querySelector('[role=dialog][aria-label="Datei im Ziel bereits vorhanden"]'), { what: 'the conflict question' });
    const conflict = await h.run(() => document.querySelector('[role=dialog] .confirm-dialog-message').textContent);
    assert.ok(conflict.value.startsWith(`Datei 2 von 2\n\nQuelle: ${join(downloads, 'vorhanden.jpg')}\n\nZiel: ${join(root, 'vorhanden.jpg')}`), conflict.value);
    await h.screenshot('ui-file-drop-conflict-1100x700');
    await h.run(() => [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Beide behalten').click());

    await h.waitFor(() => document.querySelector('.status-text')?.value === '2 verschoben · 0 übersprungen', { what: 'the summary', timeoutMs: 20000 });
    assert.deepEqual(readdirSync(root).sort(), ['neu.jpg', 'vorhanden (1).jpg', 'vorhanden.jpg']);
    assert.deepEqual(readdirSync(downloads), []);
    // The original stays as it was; the dropped one got the free name.
    assert.equal(statSync(join(root, 'vorhanden.jpg')).size, kept);
    assert.equal(statSync(join(root, 'vorhanden (1).jpg')).size, dropped);
    const paths = await h.run(
      (folder) =>
        window.__LUMORA__
          .invoke('list_assets', { offset: 0, limit: 10, query: '', sortOrder: 'name_asc', folderPath: folder, includeSubfolders: true })
          .then((assets) => assets.map((a) => a.path)),
      root,
    );
    assert.deepEqual(paths.value.sort(), ['neu.jpg', 'vorhanden (1).jpg', 'vorhanden.jpg'].map((n) => join(root, n)));
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 3, { what: 'the three files in the grid' });
    await windowSize(h, 1440, 900);
    await h.screenshot('ui-file-drop-moved-1440x900');
  });
});
