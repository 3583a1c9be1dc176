// The folder operations of the source pane through the real app, on an imported tree of nested
// folders: rename in place, a new subfolder, a move by dragging one row onto another, removing a
// subfolder and taking it back from the excluded folders, and finding a folder again that was moved on
// disk. After each step the disk and the catalogue must tell the same story.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { keyChord, keys, mainWindow, press, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-folders-'));
const answers = join(work, 'dialog-answers.json');
const h = new Harness({ app, artifacts, env: { LUMORA_TEST_DIALOG_ANSWERS: answers } });
const scenario = scenarioOf(h, 'ui-folders-');

const tree = { 'Reisen/Rom': 2, 'Reisen/Paris': 1, Familie: 2, 'Familie/Feier': 1 };

const rowSelector = (key) => `.source-pane [role=treeitem][data-key="${key.replace(/["\\]/g, '\\$&')}"]`;
const rowKeys = () => h.run(() => [...document.querySelectorAll('.source-pane .folder-tree [role=treeitem]')].map((r) => r.dataset.key)).then((r) => r.value);
const countOf = (key) => h.run((s) => document.querySelector(s)?.querySelector('.tree-count').textContent ?? null, rowSelector(key)).then((r) => r.value);
const statusIs = (text) => h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status ${text}`, timeoutMs: 20000 });
const inCatalogue = (path) => h.run((p) => window.__LUMORA__.invoke('asset_data_for_path', { path: p }).then((a) => a !== null), path).then((r) => r.value);
const importDone = () => h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, { what: 'the import', timeoutMs: 60000 });
// The thumbnail phase after an import reloads the window when it ends; a row used before that may be
// drawn anew under the test's hands.
const thumbnailsDone = () =>
  h.waitFor(async () => !(await window.__LUMORA__.invoke('thumbnail_progress', {})).running, { what: 'the thumbnails', timeoutMs: 60000 });

// Opens every collapsed row, so that the whole tree is in view.
async function openAll() {
  for (let i = 0; i < 12; i++) {
    const more = await h.run(() => {
      const row = document.querySelector('.source-pane .folder-tree [role=treeitem][aria-expanded="false"]');
      row?.querySelector('.tree-marker').click();
      return !!row;
    });
    if (!more.value) return;
    await sleep(50);
  }
}

// Waits for the row of `key`, opening collapsed rows again should a reload have drawn the tree anew.
async function showRow(key) {
  for (let i = 0; i < 100; i++) {
    if ((await h.run((s) => !!document.querySelector(s), rowSelector(key))).value) return;
    await openAll();
    await sleep(100);
  }
  throw new Error(`no row for ${key}`);
}

async function openMenu(key) {
  await showRow(key);
  await h.run((s) => {
    const row = document.querySelector(s);
    const r = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + r.height / 2 }));
  }, rowSelector(key));
  await h.waitFor(() => !!document.querySelector('.grid-context-menu[role=menu]'), { what: 'the folder menu' });
}
const chooseEntry = (label) =>
  h.run((l) => {
    const item = [...document.querySelectorAll('.grid-context-menu .menu-item')].find((b) => b.textContent === l);
    if (!item) throw `no entry ${l}`;
    item.click();
    return true;
  }, label);

// Real typing into the focused field, whose text is selected, so the typing replaces it. (WebDriver's
// clear would leave the field, and leaving a rename field commits it.)
async function typeIntoFocused(text) {
  const active = await h.request('POST', h.s('/execute/sync'), { script: 'return document.activeElement', args: [] });
  const id = Object.values(active)[0];
  await h.request('POST', h.s(`/element/${id}/value`), { text });
}
const pressKey = (key) => h.request('POST', h.s('/actions'), { actions: [{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
const enterKey = '\uE007';
const { control, shift } = keys;
const chord = (...values) => keyChord(h, ...values);

describe('folder operations of the source pane', () => {
  let root;
  before(async () => {
    await h.start();
    root = join(h.home, 'Bilder');
    let n = 0;
    for (const [folder, count] of Object.entries(tree)) {
      mkdirSync(join(root, folder), { recursive: true });
      for (let i = 0; i < count; i++) runTool('vips', ['black', join(root, folder, `bild-${++n}.jpg`), String(24 + n), '24', '--bands', '3']);
    }
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), root);
    await importDone();
    await h.waitFor(`() => document.querySelector(${JSON.stringify(rowSelector(root))})?.querySelector('.tree-count').textContent === '6'`, {
      what: 'the imported tree',
      timeoutMs: 20000,
    });
    await thumbnailsDone();
    await openAll();
  });
  after(() => h.stop());

  scenario('a double-click renames a folder in place, on disk and in the catalogue', async () => {
    const paris = join(root, 'Reisen', 'Paris');
    await showRow(paris);
    const clicked = await h.run((s) => document.querySelector(s).dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), rowSelector(paris));
    assert.ok(clicked.ok, clicked.message);
    await h.waitFor(() => document.activeElement?.classList.contains('tree-rename'), { what: 'the name field' });
    const selected = await h.run(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd, document.activeElement.value]);
    assert.deepEqual(selected.value, [0, 5, 'Paris'], 'the whole name is selected');
    await typeIntoFocused(' Lyon ');
    await h.screenshot('ui-folders-rename-1440x900');
    await pressKey(enterKey);
    await statusIs('Ordner umbenannt: Lyon');
    const lyon = join(root, 'Reisen', 'Lyon');
    await h.waitFor(`() => !!document.querySelector(${JSON.stringify(rowSelector(lyon))})`, { what: 'the renamed row' });
    assert.equal(existsSync(paris), false);
    assert.deepEqual(readdirSync(lyon), ['bild-3.jpg']);
    assert.equal(await inCatalogue(join(lyon, 'bild-3.jpg')), true);
    assert.equal(await inCatalogue(join(paris, 'bild-3.jpg')), false);
    assert.equal(await h.run((s) => document.querySelector(s).getAttribute('aria-selected'), rowSelector(lyon)).then((r) => r.value), 'true', 'the renamed folder stays active');
  });

  scenario('Ctrl+Z renames the folder back on disk and in the tree, Ctrl+Shift+Z renames it again', async () => {
    const paris = join(root, 'Reisen', 'Paris');
    const lyon = join(root, 'Reisen', 'Lyon');
    await h.run(() => document.activeElement?.blur());
    await windowSize(h, 1100, 700);
    await chord(control, 'z');
    await statusIs('Rückgängig: Ordner umbenannt: „Paris“ → „Lyon“');
    await h.screenshot('ui-folders-undo-status-1100x700');
    await h.waitFor(`() => !!document.querySelector(${JSON.stringify(rowSelector(paris))})`, { what: 'the row under its old name' });
    assert.equal(existsSync(lyon), false);
    assert.deepEqual(readdirSync(paris), ['bild-3.jpg']);
    assert.equal(await inCatalogue(join(paris, 'bild-3.jpg')), true);
    await chord(control, shift, 'z');
    await statusIs('Wiederholt: Ordner umbenannt: „Paris“ → „Lyon“');
    await h.waitFor(`() => !!document.querySelector(${JSON.stringify(rowSelector(lyon))})`, { what: 'the row renamed again' });
    assert.deepEqual(readdirSync(lyon), ['bild-3.jpg']);
    assert.equal(await inCatalogue(join(lyon, 'bild-3.jpg')), true);
    await windowSize(h, 1440, 900);
  });

  scenario('a new subfolder from the menu is made on disk and shown active in the tree', async () => {
    const familie = join(root, 'Familie');
    await openMenu(familie);
    await h.screenshot('ui-folders-menu-1440x900');
    await chooseEntry('Neuer Unterordner …');
    await h.waitFor(() => document.activeElement?.closest('[role=dialog]')?.getAttribute('aria-label') === 'Neuer Unterordner', { what: 'the prompt' });
    await typeIntoFocused('Urlaub 2026');
    await press(h, 'Anlegen');
    const made = join(familie, 'Urlaub 2026');
    await statusIs(`Unterordner angelegt: ${made}`);
    assert.equal(existsSync(made), true);
    await h.waitFor(`() => document.querySelector(${JSON.stringify(rowSelector(made))})?.getAttribute('aria-selected') === 'true'`, { what: 'the new folder, active' });
    assert.equal(await countOf(made), '0');
    await h.waitFor(() => document.querySelector('.empty-state h2')?.textContent === 'Keine Dateien', { what: 'the empty folder, not an empty catalogue' });
  });

  scenario('dragging a folder onto another moves it there, files and catalogue paths alike', async () => {
    const feier = join(root, 'Familie', 'Feier');
    const reisen = join(root, 'Reisen');
    const centre = (key) =>
      h.run((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
      }, rowSelector(key)).then((r) => r.value);
    const from = await centre(feier);
    const to = await centre(reisen);
    // The pointer stops over the target before the release, so the mark can be seen.
    await h.request('POST', h.s('/actions'), {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: from.x, y: from.y },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerMove', x: from.x, y: from.y - 10, duration: 50 },
            { type: 'pointerMove', x: to.x, y: to.y, duration: 200 },
          ],
        },
      ],
    });
    const marked = await h.run(() => document.querySelector('.tree-row.drop-target')?.dataset.key ?? null);
    await h.screenshot('ui-folders-drag-1440x900');
    await h.request('POST', h.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerUp', button: 0 }] }] });
    assert.equal(marked.value, reisen, 'the target row is marked while the pointer is over it');
    await statusIs('Ordner verschoben: Feier → Reisen');
    const moved = join(reisen, 'Feier');
    assert.equal(existsSync(feier), false);
    assert.deepEqual(readdirSync(moved), ['bild-6.jpg']);
    assert.equal(await inCatalogue(join(moved, 'bild-6.jpg')), true);
    await h.waitFor(`() => !!document.querySelector(${JSON.stringify(rowSelector(moved))})`, { what: 'the moved row' });
    await h.waitFor(`() => document.querySelector(${JSON.stringify(rowSelector(reisen))}).querySelector('.tree-count').textContent === '4'`, { what: 'the new count of Reisen' });

    // Undo puts it back into its first parent, redo moves it again.
    await chord(control, 'z');
    await statusIs('Rückgängig: Ordner nach „Reisen“ verschoben');
    assert.equal(existsSync(moved), false);
    assert.deepEqual(readdirSync(feier), ['bild-6.jpg']);
    assert.equal(await inCatalogue(join(feier, 'bild-6.jpg')), true);
    await h.waitFor(`() => document.querySelector(${JSON.stringify(rowSelector(reisen))})?.querySelector('.tree-count').textContent === '3'`, { what: 'Reisen without Feier' });
    await chord(control, shift, 'z');
    await statusIs('Wiederholt: Ordner nach „Reisen“ verschoben');
    assert.deepEqual(readdirSync(moved), ['bild-6.jpg']);
    assert.equal(await inCatalogue(join(moved, 'bild-6.jpg')), true);
    await h.waitFor(`() => !!document.querySelector(${JSON.stringify(rowSelector(moved))})`, { what: 'the row moved again' });
  });

  scenario('a removed subfolder leaves the disk alone and comes back from the excluded folders', async () => {
    const rom = join(root, 'Reisen', 'Rom');
    await openMenu(rom);
    await chooseEntry('Ordner aus Katalog entfernen …');
    await h.waitFor(() => document.querySelector('[role=dialog]')?.getAttribute('aria-label') === 'Ordner aus Katalog entfernen', { what: 'the question' });
    const text = await h.run(() => document.querySelector('.confirm-dialog-message').textContent);
    assert.equal(text.value, '„Rom“ mit 2 Dateien wird nur aus der Lumora entfernt. Originaldateien auf der Platte bleiben unverändert.');
    // Enter does not answer a question that removes something.
    await h.run(() => document.querySelector('.confirm-dialog-panel').focus());
    await pressKey(enterKey);
    await sleep(300);
    assert.equal(await h.run(() => !!document.querySelector('.confirm-dialog-panel')).then((r) => r.value), true, 'the question is still open');
    await press(h, 'Aus Katalog entfernen');
    await statusIs('2 Medien aus Katalog entfernt');
    await h.waitFor(`() => !document.querySelector(${JSON.stringify(rowSelector(rom))})`, { what: 'Rom out of the tree' });
    assert.deepEqual(readdirSync(rom).sort(), ['bild-1.jpg', 'bild-2.jpg'], 'the files stay on disk');
    assert.equal(await inCatalogue(join(rom, 'bild-1.jpg')), false);

    const reisen = join(root, 'Reisen');
    await openMenu(reisen);
    await chooseEntry('Ausgeschlossene Ordner verwalten …');
    await h.waitFor(() => !!document.querySelector('.excluded-list'), { what: 'the excluded folders' });
    const entries = await h.run(() => [...document.querySelectorAll('.excluded-list li')].map((li) => li.textContent));
    assert.deepEqual(entries.value, ['Rom2 Dateien beim Entfernen']);
    await h.run(() => document.querySelector('.excluded-list input[type=checkbox]').click());
    await h.screenshot('ui-folders-excluded-1440x900');
    await h.run(() => [...document.querySelectorAll('[role=dialog] footer button')].find((b) => b.textContent === 'Ausgewählte wieder aufnehmen').click());
    await statusIs('1 Ordner wieder aufgenommen; vollständige Aktualisierung läuft');
    await importDone();
    await h.waitFor(`() => document.querySelector(${JSON.stringify(rowSelector(rom))})?.querySelector('.tree-count').textContent === '2'`, { what: 'Rom back in the tree', timeoutMs: 20000 });
    assert.equal(await inCatalogue(join(rom, 'bild-1.jpg')), true);
  });

  scenario('a folder moved on disk is found again: the plan, joining, and the grid shows the files', async () => {
    const familie = join(root, 'Familie');
    const archive = join(h.home, 'Archiv');
    mkdirSync(archive);
    renameSync(familie, join(archive, 'Familie'));
    writeFileSync(answers, JSON.stringify([archive]));
    await openMenu(familie);
    await chooseEntry('Verschobene Dateien suchen …');
    await h.waitFor(() => document.querySelector('[role=dialog]')?.getAttribute('aria-label') === 'Verschobene Dateien suchen', { what: 'the plan', timeoutMs: 20000 });
    const counts = await h.run(() => document.querySelector('.relink-counts').textContent);
    assert.equal(counts.value, '2 fehlende Dateien · 2 eindeutig zuordenbar · 0 mehrdeutig oder Ziel bereits katalogisiert · 0 ohne Treffer');
    const pairs = await h.run(() => [...document.querySelectorAll('.relink-matches li')].map((li) => li.textContent).sort());
    assert.deepEqual(pairs.value, [4, 5].map((n) => `${join(familie, `bild-${n}.jpg`)}→ ${join(archive, 'Familie', `bild-${n}.jpg`)}`));
    await h.screenshot('ui-folders-relink-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-folders-relink-1100x700');
    await h.run(() => [...document.querySelectorAll('[role=dialog] footer button')].find((b) => b.textContent === '2 Dateien verbinden').click());
    await statusIs('2 verschobene Dateien wieder verbunden');
    assert.equal(await inCatalogue(join(archive, 'Familie', 'bild-4.jpg')), true);
    assert.equal(await inCatalogue(join(familie, 'bild-4.jpg')), false);
    await h.waitFor(() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('2 Dateien '), { what: 'the joined files in the grid' });
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 2, { what: 'two cards' });
    await h.screenshot('ui-folders-relinked-1100x700');
    await openMenu(join(root, 'Reisen'));
    await h.screenshot('ui-folders-menu-1100x700');
    await pressKey('\uE00C');
    await windowSize(h, 1440, 900);
  });
});
