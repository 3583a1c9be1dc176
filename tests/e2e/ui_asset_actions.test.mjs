// Rating, removing, trashing and reordering cards through the real app, each with its undo: a digit on
// five selected cards (two already so rated), Delete and Ctrl+Z with the collection membership kept,
// the question before 60 removals, Ctrl+Delete into the desktop Trash and "Zurücklegen" back, a drag
// that gives a name-sorted folder its own order; a file already gone and a Trash that cannot be
// written. Fixtures: 20 JPEGs of different sizes and two sine MP3s, made here with ffmpeg.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { clickMenuEntry, importFolder, keyChord, keys, mainWindow, openCardMenu, press, reload, sleep, waitQuestion, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-asset-actions-'));
// Three source folders of their own, so that each lists only its files.
const photos = join(work, 'Fotos');
const series = join(work, 'Serie');
const locked = join(work, 'Gesperrt');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-asset-actions-');

const tool = (program, args) => {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program}: ${r.stderr}`);
};
const name = (i) => `foto-${String(i).padStart(2, '0')}.jpg`;

const invoke = (cmd, args = {}) =>
  h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args).then((r) => {
    if (!r.ok) throw new Error(`${cmd}: ${r.message}`);
    return r.value;
  });
const status = () => h.run(() => document.querySelector('.status-text')?.value ?? '').then((r) => r.value);
const waitStatus = (text, timeoutMs = 15000) =>
  h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status "${text}"`, timeoutMs });
const key = (value) => keyChord(h, value);
const undo = () => keyChord(h, keys.control, 'z');
const redo = () => keyChord(h, keys.control, keys.shift, 'z');
const DELETE = '\uE017';

const scopeOf = (folderPath) => ({ query: '', sortOrder: 'name_asc', maxResults: null, collectionId: null, collectionAll: false, folderPath, includeSubfolders: false, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] });
const cardNames = () => h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].map((c) => c.querySelector('.card-name')?.textContent)).then((r) => r.value);
const idOf = async (file) => (await invoke('asset_data_for_path', { path: file }))?.id ?? null;
// Opens a folder of the tree by its path and waits for its cards.
async function openFolder(path, count) {
  const label = `document.querySelector('.source-pane [role=treeitem][data-key="${path}"] .tree-label')`;
  await h.waitFor(`() => !!${label}`, { what: `the row of ${path}` });
  // The grid draws only the cards in view: the count is the toolbar's. A click while the tree is
  // being read again may land on the row it replaces, so it is repeated until the row is active.
  const files = `${count} ${count === 1 ? 'Datei' : 'Dateien'} ·`;
  await h.waitFor(
    `() => {
      const row = document.querySelector('.source-pane [role=treeitem][data-key="${path}"]');
      if (row.getAttribute('aria-selected') !== 'true') { row.click(); return false; }
      return document.querySelector('.toolbar-totals')?.textContent.startsWith(${JSON.stringify(files)}) && !!document.querySelector('.asset-card[data-index="0"]');
    }`,
    { what: `${count} files of ${path}`, timeoutMs: 20000 },
  );
}
// Clicks the card (the window's focus goes to it) and selects exactly the named cards.
async function focusAndSelect(focus, selected) {
  await key('\uE00C');
  await h.run((f) => [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === f).click(), focus);
  await h.run((wanted) => {
    for (const c of document.querySelectorAll('.asset-card[data-index]')) {
      if (wanted.includes(c.querySelector('.card-name')?.textContent) !== c.classList.contains('selected')) c.querySelector('.selection-toggle').click();
    }
  }, selected);
  await h.waitFor(`() => document.querySelectorAll('.asset-card.selected').length === ${selected.length}`, { what: 'the selection' });
}
const trashFiles = () => {
  const dir = join(h.home, 'data', 'Trash', 'files');
  return existsSync(dir) ? readdirSync(dir) : [];
};
const trashInfos = () => {
  const dir = join(h.home, 'data', 'Trash', 'info');
  return existsSync(dir) ? readdirSync(dir) : [];
};

describe('asset actions and their undo', () => {
  before(async () => {
    for (const dir of [photos, series, locked]) mkdirSync(dir, { recursive: true });
    const colors = ['0x3f7cac', '0xd08c3a', '0x5a9a5a', '0x9a4f8c', '0xc9b037'];
    for (let i = 1; i <= 20; i++)
      tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colors[i % 5]}:s=${60 + i * 8}x${40 + (i % 5) * 10}`, '-frames:v', '1', join(photos, name(i))]);
    for (const [file, hz] of [
      ['ton-a.mp3', 440],
      ['ton-b.mp3', 660],
    ])
      tool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=1`, join(photos, file)]);
    for (let i = 1; i <= 60; i++) copyFileSync(join(photos, name(1)), join(series, `serie-${String(i).padStart(2, '0')}.jpg`));
    copyFileSync(join(photos, name(2)), join(locked, 'fest.jpg'));
    await h.start();
    await mainWindow(h);
    for (const [dir, count] of [
      [photos, 22],
      [series, 60],
      [locked, 1],
    ]) {
      await importFolder(h, dir);
      // A second import may still be starting when the first one's record says it is done.
      await h.waitFor(`async () => (await window.__LUMORA__.invoke('list_asset_ids', ${JSON.stringify(scopeOf(dir))})).length === ${count} && !(await window.__LUMORA__.invoke('import_progress', {})).running`, {
        what: `the files of ${dir}`,
        timeoutMs: 60000,
      });
    }
    await windowSize(h, 1440, 900);
    await openFolder(photos, 22);
    // A name order, so the drag below fixes it as the folder's own.
    await h.run(() => document.querySelector('.sort-picker button[title=Sortierung]').click());
    await h.run(() => [...document.querySelectorAll('.sort-picker-list [role=option]')].find((b) => b.textContent === 'Dateiname').click());
    await h.waitFor(() => /^Dateiname/.test(document.querySelector('.sort-picker button[title=Sortierung]')?.textContent), { what: 'the name sort' });
    if ((await h.run(() => document.querySelector('.sort-direction').textContent)).value !== '▲') await h.run(() => document.querySelector('.sort-direction').click());
    const firstCard = () => h.run(() => document.querySelector('.asset-card[data-index="0"] .card-name')?.textContent).then((r) => r.value);
    for (let i = 0; i < 100 && (await firstCard()) !== name(1); i++) await sleep(100);
    assert.equal(await firstCard(), name(1), `the name order: ${(await cardNames()).join()}`);
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('a digit rates the five selected cards that differ, and Ctrl+Z puts every old rating back', async () => {
    const files = [1, 2, 3, 4, 5].map((i) => join(photos, name(i)));
    const ids = await Promise.all(files.map(idOf));
    await invoke('set_rating', { id: ids[1], rating: 3 });
    await invoke('set_rating', { id: ids[3], rating: 3 });
    await invoke('set_rating', { id: ids[4], rating: 1 });
    await reload(h);
    await openFolder(photos, 22);
    await focusAndSelect(name(1), [1, 2, 3, 4, 5].map(name));
    await key('3');
    await waitStatus('Bewertung für 3 Dateien geändert');
    const ratings = async () => Promise.all(ids.map(async (id) => (await invoke('asset_data', { id })).rating));
    assert.deepEqual(await ratings(), [3, 3, 3, 3, 3]);
    await h.waitFor(() => document.querySelector('.asset-card[data-index="0"] .card-rating')?.getAttribute('aria-label') === '3 von 5 Sternen', { what: 'the stars' });
    await undo();
    await waitStatus('Rückgängig: Bewertung für 3 Dateien geändert');
    assert.deepEqual(await ratings(), [0, 3, 0, 3, 1]);
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await h.screenshot(`ui-asset-actions-undo-status-${width}x${height}`);
    }
    await windowSize(h, 1440, 900);
    await redo();
    await waitStatus('Wiederholt: Bewertung für 3 Dateien geändert');
    assert.deepEqual(await ratings(), [3, 3, 3, 3, 3]);
  });

  scenario('Delete on three cards and Ctrl+Z bring them back with their collection membership', async () => {
    const files = [6, 7, 8].map((i) => join(photos, name(i)));
    const ids = await Promise.all(files.map(idOf));
    const trip = await invoke('create_collection', { name: 'Reise', parentId: null });
    await invoke('add_assets_to_collection', { nodeId: trip, assetIds: ids });
    await focusAndSelect(name(6), [6, 7, 8].map(name));
    await key(DELETE);
    await waitStatus('3 Dateien aus Katalog entfernt');
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 19, { what: 'three cards fewer' });
    assert.equal(await invoke('asset_data', { id: ids[0] }), null);
    assert.equal(await h.run(() => document.querySelectorAll('.asset-card.selected').length).then((r) => r.value), 0);
    await undo();
    await waitStatus('Rückgängig: 3 Dateien aus Katalog entfernt');
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 22, { what: 'the cards back' });
    assert.deepEqual(await invoke('list_collection_asset_order', { nodeId: trip }), ids);
    for (const f of files) assert.ok(existsSync(f), `${f} stays on disk`);
  });

  scenario('Ctrl+A and Delete on 60 cards ask first; "Abbrechen" keeps all', async () => {
    await openFolder(series, 60);
    await keyChord(h, keys.control, 'a');
    await waitStatus('Sichtbare Medien ausgewählt');
    await key(DELETE);
    const q = await waitQuestion(h, '60 Dateien aus dem Katalog entfernen?');
    assert.deepEqual(q.buttons, ['Abbrechen', 'Aus Katalog entfernen']);
    await press(h, 'Abbrechen');
    await sleep(500);
    assert.equal((await invoke('list_asset_ids', scopeOf(series))).length, 60);
    // The grid draws only the cards in view: the footer counts the selection.
    assert.equal(await h.run(() => document.querySelectorAll('.status-bar .status-count b')[1]?.textContent ?? '').then((r) => r.value), '60');
    await key('\uE00C');
    await openFolder(photos, 22);
  });

  scenario('Ctrl+Delete after the question puts the file into the Trash; "Zurücklegen" brings it back', async () => {
    const file = join(photos, name(9));
    await focusAndSelect(name(9), []);
    await keyChord(h, keys.control, DELETE);
    const q = await waitQuestion(h, '1 Datei in Papierkorb legen?');
    assert.match(q.text, /im Dateimanager-Papierkorb wiederhergestellt werden/);
    assert.deepEqual(q.buttons, ['Abbrechen', 'Datei entfernen']);
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await h.screenshot(`ui-asset-actions-trash-question-${width}x${height}`);
    }
    await windowSize(h, 1440, 900);
    await press(h, 'Datei entfernen');
    await waitStatus('1 Datei entfernt');
    assert.ok(!existsSync(file));
    assert.deepEqual(trashFiles(), [name(9)]);
    assert.deepEqual(trashInfos(), [`${name(9)}.trashinfo`]);

    await openFolder('__catalog_trash__', 1);
    await openCardMenu(h, name(9));
    await clickMenuEntry(h, 'Zurücklegen');
    await waitStatus('Datei zurückgelegt');
    assert.ok(existsSync(file));
    assert.deepEqual(trashFiles(), []);
    await openFolder(photos, 22);
  });

  scenario('a drag in the name-sorted folder gives it its own order, which Ctrl+Z undoes and a reload keeps', async () => {
    const first = await cardNames();
    assert.deepEqual(first.slice(0, 3), [name(1), name(2), name(3)]);
    const centre = (n) =>
      h
        .run((x) => {
          const c = [...document.querySelectorAll('.asset-card[data-index]')].find((e) => e.querySelector('.card-name')?.textContent === x);
          const r = c.getBoundingClientRect();
          return { x: Math.round(r.left + r.width * 0.3), y: Math.round(r.top + r.height / 2), right: Math.round(r.right - 12) };
        }, n)
        .then((r) => r.value);
    const from = await centre(name(1));
    const to = await centre(name(3));
    const pointer = (actions) => h.request('POST', h.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await pointer([
      { type: 'pointerMove', x: from.x, y: from.y },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: from.x + 15, y: from.y + 10, duration: 50 },
      { type: 'pointerMove', x: to.right, y: to.y, duration: 200 },
    ]);
    await h.waitFor(() => !!document.querySelector('.asset-card.reorder-after'), { what: 'the drop mark after the target' });
    await h.screenshot('ui-asset-actions-reorder-drag-1440x900');
    await pointer([{ type: 'pointerUp', button: 0 }]);
    await waitStatus('Eigene Reihenfolge gespeichert');
    const moved = [name(2), name(3), name(1)];
    await h.waitFor(`() => [...document.querySelectorAll('.asset-card[data-index]')].slice(0, 3).map((c) => c.querySelector('.card-name').textContent).join() === ${JSON.stringify(moved.join())}`, { what: 'the new order' });
    assert.match(await h.run(() => document.querySelector('.sort-picker button[title=Sortierung]').textContent).then((r) => r.value), /^Eigene Reihenfolge/);

    await undo();
    await waitStatus('Rückgängig: Eigene Reihenfolge geändert');
    await h.waitFor(() => [...document.querySelectorAll('.asset-card[data-index]')].slice(0, 3).map((c) => c.querySelector('.card-name').textContent).join() === 'foto-01.jpg,foto-02.jpg,foto-03.jpg', { what: 'the old order' });
    await redo();
    await waitStatus('Wiederholt: Eigene Reihenfolge geändert');
    await reload(h);
    await openFolder(photos, 22);
    assert.deepEqual((await cardNames()).slice(0, 3), moved);
  });

  scenario('hostile: a file gone from disk loses only its row; a Trash that cannot be written keeps everything', async () => {
    const goneFile = join(photos, name(12));
    unlinkSync(goneFile);
    await focusAndSelect(name(12), []);
    await keyChord(h, keys.control, DELETE);
    await waitQuestion(h, '1 Datei in Papierkorb legen?');
    await press(h, 'Datei entfernen');
    await waitStatus('1 Datei entfernt');
    assert.equal(await idOf(goneFile), null);
    assert.ok(!trashFiles().includes(name(12)));
    await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 21, { what: 'the row gone' });

    // A folder the app may not change: for root, whom permissions do not stop, the Trash itself
    // is made unusable instead (a plain file where its folder belongs).
    const fixed = join(locked, 'fest.jpg');
    const trash = join(h.home, 'data', 'Trash');
    const asRoot = process.getuid?.() === 0;
    if (asRoot) {
      renameSync(trash, `${trash}.weg`);
      writeFileSync(trash, '');
    } else chmodSync(locked, 0o555);
    try {
      await openFolder(locked, 1);
      await focusAndSelect('fest.jpg', []);
      await keyChord(h, keys.control, DELETE);
      await waitQuestion(h, '1 Datei in Papierkorb legen?');
      await press(h, 'Datei entfernen');
      const message = await h.waitFor(() => document.querySelector('.message-dialog-text')?.value || null, { what: 'the message' });
      assert.ok(message.length > 0);
      assert.notEqual(await status(), '1 Datei entfernt');
      assert.ok(existsSync(fixed), 'the file stays');
      assert.ok((await idOf(fixed)) !== null, 'its row stays');
      await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]').length === 1, { what: 'the card still there' });
    } finally {
      if (asRoot) {
        unlinkSync(trash);
        renameSync(`${trash}.weg`, trash);
      } else chmodSync(locked, 0o755);
    }
  });
});
