// Files moved into source folders through the real app: files dragged in from a file manager onto the
// grid of an open source folder (the question before moving, a name already taken answered with
// "Beide behalten"), and cards dragged from the grid onto a folder on another file system. Afterwards
// the disk and the catalogue agree.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-file-drop-');

// The catalogued paths below a folder.
const cataloguedIn = (folder) =>
  h
    .run(
      (f) =>
        window.__LUMORA__
          .invoke('list_assets', { offset: 0, limit: 10, query: '', sortOrder: 'name_asc', folderPath: f, includeSubfolders: true })
          .then((assets) => assets.map((a) => a.path)),
      folder,
    )
    .then((r) => r.value);

// A folder on another file system than the home folder's (/dev/shm where it is one).
const otherFileSystem = (() => {
  try {
    const folder = mkdtempSync('/dev/shm/lumora-e2e-stick-');
    if (statSync(folder).dev !== statSync(tmpdir()).dev) return folder;
    rmSync(folder, { recursive: true, force: true });
  } catch {
    // no /dev/shm
  }
  return null;
})();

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
    if (otherFileSystem) rmSync(otherFileSystem, { recursive: true, force: true });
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
    assert.deepEqual((await cataloguedIn(root)).sort(), ['neu.jpg', 'vorhanden (1).jpg', 'vorhanden.jpg'].map((n) => join(root, n)));
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 3, { what: 'the three files in the grid' });
    await windowSize(h, 1440, 900);
    await h.screenshot('ui-file-drop-moved-1440x900');
  });

  const crossing = 'cards dragged onto a folder on another file system move there with their rows';
  (otherFileSystem ? scenario : (name, fn) => test(name, { skip: '/dev/shm is not another file system here' }, fn))(crossing, async () => {
    const stick = join(otherFileSystem, 'Stick');
    mkdirSync(stick);
    runTool('vips', ['black', join(stick, 'dort.jpg'), '20', '20', '--bands', '3']);
    await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), stick);
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, { what: 'the import', timeoutMs: 60000 });
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('thumbnail_progress', {})).running, { what: 'the thumbnails', timeoutMs: 60000 });
    const row = (p) => `.source-pane [role=treeitem][data-key="${p.replace(/["\\]/g, '\\$&')}"]`;
    await h.waitFor(`() => !!document.querySelector(${JSON.stringify(row(stick))})`, { what: 'the stick in the tree', timeoutMs: 20000 });
    await h.run((s) => document.querySelector(s).click(), row(root));
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 3, { what: 'the folder in the grid' });

    // Two cards selected, the first dragged onto the stick's row.
    const names = ['neu.jpg', 'vorhanden.jpg'];
    await h.run((wanted) => {
      for (const c of document.querySelectorAll('.asset-card[data-index]')) {
        if (wanted.includes(c.querySelector('.card-name')?.textContent) !== c.classList.contains('selected')) c.querySelector('.selection-toggle').click();
      }
    }, names);
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 2, { what: 'the two cards selected' });
    const centre = (selector) =>
      h.run((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }, selector).then((r) => r.value);
    const from = await centre('.asset-card.selected .card-name');
    const to = await centre(row(stick));
    const pointer = (actions) => h.request('POST', h.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await pointer([
      { type: 'pointerMove', x: from.x, y: from.y },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: from.x + 15, y: from.y + 15, duration: 50 },
      { type: 'pointerMove', x: to.x, y: to.y, duration: 200 },
    ]);
    await h.screenshot('ui-file-drop-cards-over-stick-1440x900');
    await pointer([{ type: 'pointerUp', button: 0 }]);

    await h.waitFor(() => document.querySelector('.status-text')?.value === '2 verschoben · 0 übersprungen', { what: 'the summary', timeoutMs: 30000 });
    assert.deepEqual(readdirSync(stick).sort(), ['dort.jpg', 'neu.jpg', 'vorhanden.jpg']);
    assert.deepEqual(readdirSync(root).sort(), ['vorhanden (1).jpg']);
    assert.deepEqual((await cataloguedIn(stick)).sort(), ['dort.jpg', 'neu.jpg', 'vorhanden.jpg'].map((n) => join(stick, n)));
    // The grid follows the files to the stick, with them selected and their thumbnails in place.
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 3 && document.querySelectorAll('.asset-card.selected').length === 2, {
      what: 'the stick in the grid with the moved cards selected',
      timeoutMs: 20000,
    });
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index] img').length === 3, { what: 'the thumbnails', timeoutMs: 20000 });
    await h.screenshot('ui-file-drop-cards-moved-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-file-drop-cards-moved-1100x700');
  });
});
