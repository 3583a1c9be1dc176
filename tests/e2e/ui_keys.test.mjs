// The window's key table and its card drags in the real app, on a seeded catalogue: the letters and
// the sort keys from a real keyboard, none of them while typing in the search field; three cards
// dragged onto a collection row (the badge "3 Dateien") and inside a collection onto another card
// (the insertion mark, the new order kept); five photos dragged onto a folder row move there and
// Ctrl+Z brings them back; "Deinstallieren" chosen in the real menu while an import runs is refused.
// Screenshots of the badge and the mark at 1440×900 and 1100×700.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { importFolder, keyChord, keys, mainWindow, photoFolder, reload, seedCatalog, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const home = mkdtempSync(join(tmpdir(), 'lumora-ui-keys-'));
const h = new Harness({ app, artifacts, home, prepare: (dir) => seedCatalog(dir, 40) });
const scenario = scenarioOf(h, 'ui-keys-');

const invoke = (cmd, args = {}) =>
  h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args).then((r) => {
    if (!r.ok) throw new Error(`${cmd}: ${r.message}`);
    return r.value;
  });
const statusText = () => h.run(() => document.querySelector('.status-text')?.value ?? '').then((r) => r.value);
const waitStatus = (text) =>
  h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status "${text}"`, timeoutMs: 15000 });
const key = (...values) => keyChord(h, ...values);
const focusFirstCard = () =>
  h.run(() => {
    document.querySelector('.asset-card[data-index="0"]').click();
    return true;
  });
const heading = () => h.run(() => document.querySelector('h1')?.textContent ?? '').then((r) => r.value);
const sourceTab = (label) => `() => document.querySelector('.source-pane [role=tab][aria-selected=true]')?.textContent === ${JSON.stringify(label)}`;
const listMode = () => h.run(() => !!document.querySelector('.asset-grid.list-mode')).then((r) => r.value);
const targetTab = () => h.run(() => document.querySelector('.target-pane [role=tab][aria-selected=true]')?.textContent ?? '').then((r) => r.value);

// Presses the first card and moves the pointer to each point in turn, as the grid sees a drag; the
// last point is where it is let go (unless `hold`).
const drag = (points, hold = false) =>
  h.run(
    async (ps, keep) => {
      const grid = document.querySelector('.asset-grid');
      const card = grid.querySelector('.asset-card.selected') ?? grid.querySelector('.asset-card[data-index="0"]');
      const r = card.getBoundingClientRect();
      const at = (type, x, y) => new PointerEvent(type, { bubbles: true, button: 0, pointerId: 5, clientX: x, clientY: y });
      card.dispatchEvent(at('pointerdown', r.left + 10, r.top + 10));
      const frame = () => new Promise((f) => requestAnimationFrame(f));
      for (const [x, y] of ps) {
        grid.dispatchEvent(at('pointermove', x, y));
        await frame();
      }
      const [x, y] = ps.at(-1);
      if (!keep) grid.dispatchEvent(at('pointerup', x, y));
      await frame();
      return true;
    },
    points,
    hold,
  );
const centre = (selector) =>
  h.run((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2, r.left, r.width];
  }, selector).then((r) => r.value);

// xdotool on the real window: keys and menus as GTK itself receives them.
const x = (...args) => {
  const r = spawnSync('xdotool', args, { env: h.env, encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr || r.error || r.status}`);
  return r.stdout.trim();
};
const activateWindow = () => {
  const id = x('search', '--sync', '--onlyvisible', '--name', '^Lumora$').split('\n')[0];
  try {
    x('windowactivate', '--sync', id);
  } catch {
    x('windowfocus', '--sync', id);
  }
};

// A click while the tree is read again may land on the row it replaces: repeated until it holds.
const openCollection = (id) =>
  h.waitFor(
    `() => {
      const row = document.querySelector('.collection-tree [data-collection-id="${id}"]');
      if (!row) return false;
      if (document.querySelector('h1')?.textContent !== row.querySelector('.tree-label')?.textContent) { row.click(); return false; }
      return document.querySelectorAll('.asset-card[data-index]').length === 6;
    }`,
    { what: 'the six cards of the collection' },
  );

let target;
let order;
describe('the window keys and card drags', () => {
  before(async () => {
    await h.start();
    await mainWindow(h);
    target = await invoke('create_collection', { name: 'Ziel', parentId: null });
    order = await invoke('create_collection', { name: 'Reihe', parentId: null });
    const ids = await invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null });
    await invoke('add_assets_to_collection', { nodeId: order, assetIds: ids.slice(0, 6) });
    // An order of its own from the start, so the grid and the stored order agree.
    await invoke('set_collection_asset_order', { nodeId: order, assetIds: ids.slice(0, 6) });
    await reload(h);
    await windowSize(h, 1440, 900);
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length > 10, { what: 'the cards' });
  });
  after(async () => {
    await h.stop();
    rmSync(home, { recursive: true, force: true });
  });

  scenario('the letters switch the source mode, the display and the target tab; never while typing', async () => {
    await focusFirstCard();
    await key('z');
    await h.waitFor(sourceTab('Zeit'), { what: 'the time mode' });
    await key('a');
    await h.waitFor(sourceTab('Auswahl'), { what: 'the selection mode' });
    await key('o');
    await h.waitFor(sourceTab('Ordner'), { what: 'the folder mode' });
    await focusFirstCard();
    await key('l');
    await h.waitFor(() => !!document.querySelector('.asset-grid.list-mode'), { what: 'the list display' });
    await key('g');
    await h.waitFor(() => !document.querySelector('.asset-grid.list-mode'), { what: 'the grid display' });
    await key('i');
    await h.waitFor(() => document.querySelector('.target-pane [role=tab][aria-selected=true]')?.textContent === 'Info', { what: 'the info tab' });
    await key('s');
    await h.waitFor(() => document.querySelector('.target-pane [role=tab][aria-selected=true]')?.textContent === 'Sammlungen', { what: 'the collections tab' });

    // Typed into the search field, the same letters are text.
    await key(keys.control, 'f');
    await h.waitFor(() => document.activeElement?.matches('input[type=search]'), { what: 'the search field' });
    const before = { heading: await heading(), list: await listMode(), tab: await targetTab() };
    for (const letter of ['l', 'i', 'a', 'u']) await key(letter);
    await h.waitFor(() => document.activeElement?.value === 'liau', { what: 'the typed text' });
    assert.deepEqual({ heading: await heading(), list: await listMode(), tab: await targetTab() }, before);
    assert.ok(!(await statusText()).startsWith('Sortierung'), await statusText());
    await h.run(() => {
      const field = document.activeElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    });
    await key(keys.control, 'f');
  });

  scenario('Ctrl+N, Ctrl+D, Ctrl+E and u sort in the current direction and say so', async () => {
    await focusFirstCard();
    await key(keys.control, 'd');
    await h.waitFor(() => /^Sortierung: Aufnahme: /.test(document.querySelector('.status-text')?.value ?? ''), { what: 'the capture-time order' });
    const ascending = (await statusText()) === 'Sortierung: Aufnahme: alt zuerst';
    await key(keys.control, 'n');
    await waitStatus(`Sortierung: Dateiname: ${ascending ? 'A–Z' : 'Z–A'}`);
    await key('u');
    await waitStatus(`Sortierung: Dateiname: ${ascending ? 'Z–A' : 'A–Z'}`);
    await key(keys.control, 'd');
    await waitStatus(`Sortierung: Aufnahme: ${ascending ? 'neu zuerst' : 'alt zuerst'}`);
    await key(keys.control, 'e');
    await waitStatus(`Sortierung: Eigene Reihenfolge${ascending ? ': umgekehrt' : ''}`);
  });

  scenario('three cards dragged onto a collection row show the badge and join it', async () => {
    await focusFirstCard();
    await h.run(() => {
      for (const c of [...document.querySelectorAll('.asset-card[data-index]')].filter((c) => Number(c.dataset.index) < 3)) c.querySelector('.selection-toggle').click();
      return true;
    });
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 3, { what: 'three selected' });
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      const [x, y] = await centre(`.collection-tree [data-collection-id="${target}"]`);
      await drag([[x - 60, y + 40], [x, y]], true);
      const badge = await h.run(() => document.querySelector('.asset-drag-badge')?.textContent);
      assert.equal(badge.value, '3 Dateien');
      await h.screenshot(`ui-keys-drag-badge-${width}`);
      await h.run(() => {
        document.querySelector('.asset-grid').dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 5 }));
        return true;
      });
    }
    const [x, y] = await centre(`.collection-tree [data-collection-id="${target}"]`);
    await drag([[x - 60, y + 40], [x, y]]);
    await h.waitFor(`async () => (await window.__LUMORA__.invoke('list_collection_asset_order', { nodeId: ${target} })).length === 3`, { what: 'three assets in the collection' });
    await windowSize(h, 1440, 900);
  });

  scenario('inside a collection a card dropped behind another keeps the new order', async () => {
    await openCollection(order);
    // Escape empties the selection: the drag takes the pressed card alone.
    await focusFirstCard();
    await key('\uE00C');
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 0, { what: 'no selection' });
    await key(keys.control, 'e');
    await h.waitFor(() => /^Sortierung: Eigene Reihenfolge/.test(document.querySelector('.status-text')?.value ?? ''), { what: 'the own order' });
    // The own order as stored, not reversed: a drop in it keeps the order the grid shows.
    if ((await statusText()).endsWith('umgekehrt')) {
      await key('u');
      await waitStatus('Sortierung: Eigene Reihenfolge');
    }
    const shown = () =>
      h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].sort((a, b) => a.dataset.index - b.dataset.index).map((c) => Number(c.dataset.assetId))).then((r) => r.value);
    const before = await shown();
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      const [x, y, left, w] = await centre('.asset-card[data-index="3"]');
      await drag([[x, y + 20], [left + w * 0.75, y]], true);
      const mark = await h.run(() => !!document.querySelector('.asset-card[data-index="3"].reorder-after'));
      assert.ok(mark.value, 'the insertion mark');
      await h.screenshot(`ui-keys-insertion-mark-${width}`);
      await h.run(() => {
        document.querySelector('.asset-grid').dispatchEvent(new PointerEvent('pointercancel', { bubbles: true, pointerId: 5 }));
        return true;
      });
    }
    const [, y, left, w] = await centre('.asset-card[data-index="3"]');
    await drag([[left + w * 0.5, y + 20], [left + w * 0.75, y]]);
    // The first card now stands right behind the fourth, in the grid and after a reload.
    await waitStatus('Reihenfolge gespeichert');
    await h.waitFor(
      `() => {
        const ids = [...document.querySelectorAll('.asset-card[data-index]')].sort((a, b) => a.dataset.index - b.dataset.index).map((c) => Number(c.dataset.assetId));
        return ids.indexOf(${before[0]}) === ids.indexOf(${before[3]}) + 1;
      }`,
      { what: 'the card behind its target' },
    );
    const after = await shown();
    await reload(h);
    await openCollection(order);
    assert.deepEqual(await shown(), after);
  });
  scenario('five photos dragged onto a folder row move there; Ctrl+Z brings them back', async () => {
    const source = join(home, 'Quelle');
    const dest = join(home, 'Ablage');
    // Five photos (the fewest the helper makes); the other folder holds only a subfolder of its own.
    photoFolder(source, 5);
    photoFolder(join(dest, 'x'), 5);
    await importFolder(h, source);
    await importFolder(h, dest);
    await reload(h);
    const row = (path) => `document.querySelector('.folder-tree .tree-row[data-key="${path}"]')`;
    await h.waitFor(
      `() => {
        const r = ${row(source)};
        if (!r || !${row(dest)}) return false;
        if (r.getAttribute('aria-selected') !== 'true') { r.click(); return false; }
        return document.querySelectorAll('.asset-card[data-index]').length === 5;
      }`,
      { what: 'the five photos of the source folder', timeoutMs: 30000 },
    );
    await focusFirstCard();
    await key(keys.control, 'a');
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 5, { what: 'five selected' });
    const [x, y] = await centre(`.folder-tree .tree-row[data-key="${dest}"]`);
    await drag([[x + 40, y + 30], [x, y]]);
    const files = (dir) => (existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.jpg')).sort() : []);
    await h.waitFor(`async () => (await window.__LUMORA__.invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null, collectionId: null, collectionAll: false, folderPath: ${JSON.stringify(dest)}, includeSubfolders: false, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] })).length === 5`, { what: 'the photos in the other folder', timeoutMs: 30000 });
    assert.deepEqual(files(dest), ['bild-00001.jpg', 'bild-00002.jpg', 'bild-00003.jpg', 'bild-00004.jpg', 'bild-00005.jpg']);
    assert.deepEqual(files(source), []);
    await focusFirstCard();
    await key(keys.control, 'z');
    await h.waitFor(() => /^Rückgängig: /.test(document.querySelector('.status-text')?.value ?? ''), { what: 'the undo', timeoutMs: 30000 });
    for (let i = 0; i < 100 && files(source).length < 5; i++) await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(files(source), ['bild-00001.jpg', 'bild-00002.jpg', 'bild-00003.jpg', 'bild-00004.jpg', 'bild-00005.jpg']);
    assert.deepEqual(files(dest), []);
  });
  scenario('Ctrl+Shift+A on the real window opens the focused photo in crop mode', async () => {
    await focusFirstCard();
    // GTK takes the accelerator before the page: it arrives as the menu's crop request.
    activateWindow();
    x('key', '--clearmodifiers', 'ctrl+shift+a');
    await h.waitFor(() => !!document.querySelector('.viewer .crop-frame'), { what: 'the crop frame' });
    const shown = await h.run(() => document.querySelector('.viewer')?.dataset.assetId);
    const first = await h.run(() => document.querySelector('.asset-card[data-index="0"]')?.dataset.assetId);
    assert.equal(shown.value, first.value);
    // Escape leaves crop mode, the next closes the viewer.
    x('key', '--clearmodifiers', 'Escape');
    await h.waitFor(() => !document.querySelector('.viewer .crop-frame'), { what: 'crop mode left' });
    x('key', '--clearmodifiers', 'Escape');
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
  });

  scenario('Deinstallieren from the menu while an import runs reports the refusal', async () => {
    const many = join(home, 'Viele');
    photoFolder(many, 3000);
    await invoke('start_import', { path: many });
    await h.waitFor(async () => (await window.__LUMORA__.invoke('import_progress', {})).running, { what: 'the import running' });
    // The menu item chosen by keyboard on the real window, as GTK itself activates it.
    activateWindow();
    for (const k of ['F10', 'Left', 'Up', 'Return']) {
      x('key', '--clearmodifiers', k);
      await new Promise((r) => setTimeout(r, 300));
    }
    await waitStatus('Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.');
    assert.equal((await h.run(() => !!document.querySelector('[role=dialog]'))).value, false);
    await invoke('cancel_import');
  });
});
