// The collection tree of the target pane in the real app, on generated JPEGs and MP3s: collections made
// with "＋", cards dragged onto a row, the union of two selected rows, a row dragged before another, a
// deletion undone with its stored orders, an export through the prompt (the folder dialog answered from
// a file), a shuffle undone, collapsed rows across a restart, and pairing and publishing against a
// TrackLoom stand-in on 127.0.0.1.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:https';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { importFolder, keyChord, keys, mainWindow, photoFolder, press, reload, sleep, waitQuestion, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-collections-pane-'));
const media = join(work, 'Medien');
const music = join(media, 'Musik');
const shelf = join(work, 'Exporte');
mkdirSync(shelf);
// In a folder of its own: the stand-in rewrites it through a temporary file beside it.
mkdirSync(join(work, 'answers'));
const answers = join(work, 'answers', 'dialog-answers.json');
const answer = (...replies) => writeFileSync(answers, JSON.stringify(replies));
answer();

// The sync service as the client sees it: one pairing code, one token, a state that pushes replace.
const peer = { codes: new Set(['AB12']), tokens: new Set(), revision: 3, data: {}, claims: [] };
const certificate = join(work, 'cert.pem');
const key = join(work, 'key.pem');
runTool('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', key, '-out', certificate]);
const server = createServer({ key: readFileSync(key), cert: readFileSync(certificate) }, (req, res) => {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    const send = (value) => {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify(value));
    };
    let request = {};
    try {
      request = JSON.parse(body);
    } catch {
      return send({ ok: false, error: 'Ungültige Anfrage' });
    }
    if (request.action === 'pair_claim') {
      peer.claims.push(request.code);
      if (!peer.codes.delete(request.code)) return send({ ok: false, error: 'Unbekannter Kopplungscode' });
      peer.tokens.add('tok-1');
      return send({ ok: true, token: 'tok-1' });
    }
    if (!peer.tokens.has(req.headers['x-sync-token'])) return send({ ok: false, error: 'Gerät nicht gekoppelt' });
    if (request.action === 'pull') return send({ ok: true, state: { revision: peer.revision, data: peer.data } });
    if (request.action === 'push') {
      if (request.baseRevision !== peer.revision) return send({ ok: false, error: 'Der Stand auf dem Server ist neuer' });
      peer.data = request.state;
      peer.revision += 1;
      return send({ ok: true });
    }
    send({ ok: false, error: 'Unbekannte Aktion' });
  });
});

// Five photos and two songs below one source folder.
function prepare(home) {
  photoFolder(media, 5);
  mkdirSync(music, { recursive: true });
  for (const [i, hz] of [440, 660].entries()) {
    const file = join(music, `lied-${i + 1}.mp3`);
    runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${hz}:duration=2`, '-metadata', `title=Lied ${i + 1}`, file]);
  }
  const data = join(home, 'data', 'de.lumora.app');
  mkdirSync(data, { recursive: true });
  const { port } = server.address();
  writeFileSync(join(data, 'trackloom-settings.json'), JSON.stringify({ origin: `https://127.0.0.1:${port}`, music_root: music, ca_file: certificate }));
}

const env = { LUMORA_TEST_DIALOG_ANSWERS: answers };
const h = new Harness({ app, artifacts, env, prepare });
const scenario = scenarioOf(() => h, 'collections-pane-');

async function invoke(command, args = {}) {
  const r = await h.run((c, a) => window.__LUMORA__.invoke(c, a), command, args);
  assert.equal(r.ok, true, `${command}: ${JSON.stringify(r)}`);
  return r.value;
}
const statusIs = (text) =>
  h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status ${text}`, timeoutMs: 20000 });
const collections = async () => (await invoke('list_collections')).sort((a, b) => a.id - b.id);
const byName = async (name) => (await collections()).find((c) => c.name === name);

// The row of a collection by its name, as the page finds it.
const rowScript = (name) => `[...document.querySelectorAll('.collection-tree [data-collection-id]')].find((r) => r.querySelector('.tree-label')?.textContent === ${JSON.stringify(name)})`;
const waitRow = (name) => h.waitFor(`() => !!${rowScript(name)}`, { what: `the row ${name}`, timeoutMs: 20000 });
const rowClass = async (name) => (await h.run(`() => (${rowScript(name)})?.className ?? null`)).value;
// A point of a row: `at` is the share of its height from its top.
async function pointOf(name, at = 0.5) {
  await waitRow(name);
  const r = await h.run(`() => { const r = (${rowScript(name)}).getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height * ${at}) }; }`);
  return r.value;
}
const pointer = (actions) => h.request('POST', h.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
// Presses at `from`, moves past the drag threshold and on to `to`, and stays there (the caller looks
// at the marks, then lets go).
const dragTo = (from, to) =>
  pointer([
    { type: 'pointerMove', x: from.x, y: from.y },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: from.x + 4, y: from.y + 8, duration: 60 },
    { type: 'pointerMove', x: to.x, y: to.y, duration: 250 },
  ]);
const release = () => pointer([{ type: 'pointerUp', button: 0 }]);
const click = (at, shift = false) =>
  shift
    ? h.request('POST', h.s('/actions'), {
        actions: [
          { type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: keys.shift }, { type: 'pause', duration: 0 }, { type: 'pause', duration: 0 }, { type: 'keyUp', value: keys.shift }] },
          { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', x: at.x, y: at.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause', duration: 0 }] },
        ],
      })
    : pointer([{ type: 'pointerMove', x: at.x, y: at.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);

// Opens the create form ("＋", with Shift for a child of the active collection) and submits `name`.
async function create(name, shift = false) {
  await h.run((s) => document.querySelector('.target-pane button[aria-label="Neue Sammlung"]').dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: s })), shift);
  await type(shift ? 'Name der Untersammlung' : 'Name der Sammlung', name);
  await h.run(() => document.querySelector('.collection-form button[type=submit]').click());
}
// Types into the field with this placeholder as React sees typing.
async function type(placeholder, text) {
  await h.waitFor(`() => !!document.querySelector('input[placeholder="${placeholder}"]')`, { what: `the field ${placeholder}` });
  await h.run(
    (p, t) => {
      const input = document.querySelector(`input[placeholder="${p}"]`);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, t);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
    placeholder,
    text,
  );
}
// Opens a row's menu and picks `label`.
async function rowMenu(name, label) {
  const at = await pointOf(name);
  await h.run(`() => (${rowScript(name)}).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: ${at.x}, clientY: ${at.y} }))`);
  await h.waitFor(`() => [...document.querySelectorAll('[role=menu] [role=menuitem]')].some((i) => i.firstChild?.textContent === ${JSON.stringify(label)})`, { what: `the entry ${label}` });
  await h.run((l) => [...document.querySelectorAll('[role=menu] [role=menuitem]')].find((i) => i.firstChild?.textContent === l).click(), label);
}
// Answers the export prompt with `name`.
async function exportAs(name) {
  await h.waitFor(() => !!document.querySelector('.confirm-dialog-panel[aria-label="Sammlung exportieren"] input'), { what: 'the export prompt' });
  await h.run((n) => {
    const input = document.querySelector('.confirm-dialog-panel[aria-label="Sammlung exportieren"] input');
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, n);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }, name);
  await press(h, 'Exportieren');
}
const undo = () => keyChord(h, keys.control, 'z');
// The two songs, once the import found them.
let songs = [];

describe('the collection tree in the real app', () => {
  before(async () => {
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    await h.start();
    await mainWindow(h);
    await importFolder(h, media);
  });
  after(async () => {
    await h.stop();
    server.close();
  });

  scenario('"＋" and Shift+"＋" make a collection and one below it; three cards dragged onto it count 3', async () => {
    await windowSize(h, 1440, 900);
    await create('Urlaub');
    await statusIs('Sammlung „Urlaub“ angelegt');
    await h.waitFor(`() => (${rowScript('Urlaub')})?.classList.contains('active')`, { what: 'Urlaub, active' });
    await create('Strand', true);
    await waitRow('Strand');
    const urlaub = await byName('Urlaub');
    const strand = await byName('Strand');
    assert.equal(strand.parent_id, urlaub.id);

    // Back to the photos: three cards selected, then dragged onto "Strand".
    await h.run(() => [...document.querySelectorAll('.source-pane [role=treeitem]')].find((r) => r.querySelector('.tree-label')?.textContent === 'Alle Ordner').click());
    await h.waitFor(() => document.querySelectorAll('.asset-grid .asset-card[data-asset-id]').length >= 7, { what: 'the cards' });
    const cards = (await h.run(() => [...document.querySelectorAll('.asset-card[data-asset-id]')].filter((c) => c.querySelector('.card-name')?.textContent.endsWith('.jpg')).slice(0, 3).map((c) => Number(c.dataset.assetId)))).value;
    for (const id of cards) await h.run((i) => document.querySelector(`.asset-card[data-asset-id="${i}"] .selection-toggle`).click(), id);
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 3, { what: 'three selected cards' });
    const from = (await h.run((i) => {
      const r = document.querySelector(`.asset-card[data-asset-id="${i}"]`).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 3) };
    }, cards[0])).value;
    await dragTo(from, await pointOf('Strand'));
    const marked = await rowClass('Strand');
    await release();
    assert.match(marked, /drop-target/);
    await statusIs('3 Medien zu „Strand“ hinzugefügt');
    await h.waitFor(`() => (${rowScript('Strand')})?.querySelector('.tree-count')?.textContent === '3'`, { what: 'Strand counting 3' });
    assert.deepEqual((await invoke('list_collection_asset_order', { nodeId: strand.id })).sort(), [...cards].sort());
  });

  scenario('Shift-selecting both rows shows their union; "Strand" dragged before "Urlaub" moves, Ctrl+Z puts it back inside', async () => {
    const urlaub = await byName('Urlaub');
    songs = await invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null, collectionId: null, collectionAll: false, folderPath: music, includeSubfolders: true, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] });
    assert.equal(songs.length, 2);
    await invoke('add_assets_to_collection', { nodeId: urlaub.id, assetIds: songs });
    await click(await pointOf('Urlaub'));
    await h.waitFor(`() => (${rowScript('Urlaub')})?.classList.contains('active')`, { what: 'Urlaub, active' });
    await click(await pointOf('Strand'), true);
    await h.waitFor(() => document.querySelector('.toolbar-title h1')?.textContent === '2 Sammlungen', { what: 'the union title', timeoutMs: 20000 });
    await h.waitFor(async () => document.querySelectorAll('.asset-grid .asset-card[data-asset-id]').length === 5, { what: 'the union of 2 songs and 3 photos' });
    assert.match(await rowClass('Strand'), /multi-selected/);

    // A press on "Strand" alone drags it alone; its marks over "Urlaub" as the pointer goes down the row.
    // Chosen by the keyboard: a click right before the drag's press would count as a double-click.
    await h.run(`() => { const r = ${rowScript('Strand')}; r.focus(); r.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); return true; }`);
    await h.waitFor(() => document.querySelector('.toolbar-title h1')?.textContent === 'Strand', { what: 'Strand shown' });
    await dragTo(await pointOf('Strand'), await pointOf('Urlaub', 0.12));
    const marks = { before: await rowClass('Urlaub'), badge: (await h.run(() => document.querySelector('.collection-drag-badge')?.textContent)).value };
    await h.screenshot('ui-collections-drag-before-1440x900');
    await pointer([{ type: 'pointerMove', ...(await pointOf('Urlaub', 0.5)), duration: 80 }]);
    marks.inside = await rowClass('Urlaub');
    await h.screenshot('ui-collections-drag-inside-1440x900');
    await pointer([{ type: 'pointerMove', ...(await pointOf('Urlaub', 0.9)), duration: 80 }]);
    marks.after = await rowClass('Urlaub');
    await h.screenshot('ui-collections-drag-after-1440x900');
    await pointer([{ type: 'pointerMove', ...(await pointOf('Urlaub', 0.12)), duration: 80 }]);
    await release();
    assert.match(marks.before, /drop-before/);
    assert.match(marks.inside, /drop-inside/);
    assert.match(marks.after, /drop-after/);
    assert.equal(marks.badge, 'Sammlung: Strand');
    await statusIs('Sammlung verschoben');
    await h.waitFor(async () => (await window.__LUMORA__.invoke('list_collections', {})).find((c) => c.name === 'Strand')?.parent_id === null, { what: 'Strand at the top' });
    await undo();
    await h.waitFor(async () => {
      const all = await window.__LUMORA__.invoke('list_collections', {});
      return all.find((c) => c.name === 'Strand')?.parent_id === all.find((c) => c.name === 'Urlaub')?.id;
    }, { what: 'Strand back inside Urlaub' });
  });

  scenario('deleting "Urlaub" and Ctrl+Z rebuild the subtree with its stored orders', async () => {
    const orderOf = async (name) => invoke('list_collection_asset_order', { nodeId: (await byName(name)).id });
    const urlaubOrder = [...(await orderOf('Urlaub'))].reverse();
    await invoke('set_collection_asset_order', { nodeId: (await byName('Urlaub')).id, assetIds: urlaubOrder });
    const strandOrder = await orderOf('Strand');
    await rowMenu('Urlaub', 'Löschen …');
    const question = await waitQuestion(h, 'Sammlung wirklich löschen ?');
    assert.equal(question.text, '> Urlaub<');
    await press(h, 'Löschen');
    await statusIs('Sammlung gelöscht: Urlaub');
    assert.equal((await collections()).length, 0);
    await h.run(() => document.activeElement?.blur());
    await undo();
    await waitRow('Strand');
    const rebuilt = await collections();
    assert.deepEqual(rebuilt.map((c) => c.name).sort(), ['Strand', 'Urlaub']);
    assert.equal(rebuilt.find((c) => c.name === 'Strand').parent_id, rebuilt.find((c) => c.name === 'Urlaub').id);
    assert.deepEqual(await orderOf('Urlaub'), urlaubOrder);
    assert.deepEqual(await orderOf('Strand'), strandOrder);
  });

  scenario('export through the prompt writes the folder; "../x" writes nothing outside the chosen one', async () => {
    answer(shelf);
    await rowMenu('Strand', 'Sammlung exportieren …');
    await exportAs('Strand-Export');
    await statusIs('Sammlung exportiert: 1 Sammlungen, 3 Dateien');
    assert.ok(existsSync(join(shelf, 'Strand-Export.bildsammlung', 'manifest.json')));

    answer(shelf);
    const before = readdirSync(work).sort();
    await rowMenu('Strand', 'Sammlung exportieren …');
    await exportAs('../x');
    // The back end makes the name one folder name: its slash becomes "_", and the folder lies in the
    // chosen one. The status line still shows the first export's text, so the wait is for the file.
    const manifest = join(shelf, '.._x.bildsammlung', 'manifest.json');
    for (const start = Date.now(); !existsSync(manifest); await new Promise((r) => setTimeout(r, 50))) {
      assert.ok(Date.now() - start < 30000, 'the second export wrote no manifest within 30 s');
    }
    await h.waitFor(() => !!document.querySelector('.status-text')?.value.startsWith('Sammlung exportiert'), { what: 'the export' });
    assert.deepEqual(readdirSync(work).sort(), before);
    assert.equal(existsSync(join(work, 'x')), false);
    assert.deepEqual(readdirSync(shelf).sort(), ['.._x.bildsammlung', 'Strand-Export.bildsammlung']);
  });

  scenario('a shuffle is asked first and Ctrl+Z restores the order', async () => {
    const strand = await byName('Strand');
    const order = await invoke('list_collection_asset_order', { nodeId: strand.id });
    let mixed = order;
    // Three items come back in their own order once in six shuffles: try until the order changed.
    for (let i = 0; i < 8 && mixed.join() === order.join(); i++) {
      await rowMenu('Strand', 'Sammlung zufällig sortieren …');
      const q = await waitQuestion(h, '„Strand“ zufällig sortieren?');
      assert.match(q.text, /Mit Strg\+Z lässt sie sich wiederherstellen\.$/);
      await press(h, 'Zufällig sortieren');
      await statusIs('„Strand“ zufällig sortiert');
      mixed = await invoke('list_collection_asset_order', { nodeId: strand.id });
    }
    assert.notDeepEqual(mixed, order);
    assert.deepEqual([...mixed].sort(), [...order].sort());
    await h.run(() => document.activeElement?.blur());
    await undo();
    await h.waitFor(async () => (await window.__LUMORA__.invoke('list_collection_asset_order', { nodeId: (await window.__LUMORA__.invoke('list_collections', {})).find((c) => c.name === 'Strand').id })).length === 3, { what: 'the order' });
    await sleep(300);
    const restored = await invoke('list_collection_asset_order', { nodeId: strand.id });
    // One undo takes back the last shuffle; the ones before it are undone in turn.
    assert.deepEqual([...restored].sort(), [...order].sort());
  });

  scenario('hostile names stay text; a blank one cannot be sent, an overlong one is refused and keeps the form', async () => {
    const names = ['Zitat "a" \'b\'', 'a/b\\c', 'L'.repeat(200)];
    for (const name of names) {
      await create(name);
      await waitRow(name);
    }
    const stored = (await collections()).map((c) => c.name);
    for (const name of names) assert.ok(stored.includes(name), `${name.slice(0, 20)} stored as typed`);
    await create('M'.repeat(500));
    await h.waitFor(() => document.querySelector('.message-dialog-backdrop')?.textContent.includes('Der Name ist zu lang'), { what: 'the refusal' });
    await h.run(() => [...document.querySelectorAll('.message-dialog-backdrop button')].find((b) => b.textContent === 'OK').click());
    assert.equal((await h.run(() => document.querySelector('.collection-form input')?.value.length)).value, 500);
    await type('Name der Sammlung', '   ');
    assert.equal((await h.run(() => document.querySelector('.collection-form button[type=submit]').disabled)).value, true);
    await h.run(() => document.querySelector('.collection-form button[aria-label="Abbrechen"]').click());
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-collections-long-names-1100x700');
    // Mid-drag in the smaller window: the marks and the badge where the pane ends; let go on the
    // empty part of the tree, the top level the row is already on.
    const zitat = 'Zitat "a" \'b\'';
    await dragTo(await pointOf(zitat), await pointOf('a/b\\c', 0.5));
    assert.match(await rowClass('a/b\\c'), /drop-inside/);
    await h.screenshot('ui-collections-drag-inside-1100x700');
    const below = (await h.run(() => {
      const r = document.querySelector('.collection-area').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.bottom - 20) };
    })).value;
    await pointer([{ type: 'pointerMove', ...below, duration: 80 }]);
    assert.match((await h.run(() => document.querySelector('.collection-root')?.className)).value, /drop-inside/);
    await release();
    // Nothing of the pane runs past its edge.
    const overflow = (await h.run(() => {
      const pane = document.querySelector('.target-pane').getBoundingClientRect();
      return [...document.querySelectorAll('.target-pane .tree-row, .target-pane .collection-head button')].some((r) => r.getBoundingClientRect().right > pane.right + 1);
    })).value;
    assert.equal(overflow, false);
  });

  scenario('pairing sends the code in upper case, a wrong one keeps the dialog; then a playlist is published', async () => {
    await h.run(() => window.__LUMORA__.emit('trackloom-pair', null));
    await h.waitFor(() => !!document.querySelector('[role=dialog][aria-label="TrackLoom koppeln"] input'), { what: 'the pairing dialog' });
    await type('Kopplungscode', 'zz99');
    await h.run(() => [...document.querySelectorAll('[role=dialog][aria-label="TrackLoom koppeln"] footer button')].find((b) => b.textContent === 'Koppeln').click());
    await statusIs('Unbekannter Kopplungscode');
    assert.equal((await h.run(() => document.querySelector('[role=dialog][aria-label="TrackLoom koppeln"] input')?.value)).value, 'ZZ99');
    await type('Kopplungscode', ' ab12 ');
    await h.screenshot('ui-collections-pairing-1100x700');
    await h.run(() => [...document.querySelectorAll('[role=dialog][aria-label="TrackLoom koppeln"] footer button')].find((b) => b.textContent === 'Koppeln').click());
    await statusIs('TrackLoom gekoppelt');
    assert.deepEqual(peer.claims, ['ZZ99', 'AB12']);
    await h.waitFor(() => !document.querySelector('[role=dialog][aria-label="TrackLoom koppeln"]'), { what: 'the dialog closed' });

    await create('Musik');
    await waitRow('Musik');
    const musik = await byName('Musik');
    await invoke('add_assets_to_collection', { nodeId: musik.id, assetIds: songs });
    await rowMenu('Musik', 'Als TrackLoom-Playlist senden');
    await statusIs('TrackLoom-Playlist „Musik“ gesendet · 2 Titel');
    assert.equal(peer.revision, 4);
  });

  // A WebDriver session keeps the page's storage only as long as it runs: the remembered rows are read
  // back by a reload of the page, as a start reads them.
  scenario('collapsed rows survive a reload of the page', async () => {
    await windowSize(h, 1440, 900);
    await h.run(`() => { (${rowScript('Urlaub')}).querySelector('.tree-marker').click(); return true; }`);
    await h.waitFor(`() => !${rowScript('Strand')}`, { what: 'Strand folded away' });
    await h.screenshot('ui-collections-pane-1440x900');
    await reload(h);
    await waitRow('Urlaub');
    await waitRow('Musik');
    assert.equal((await h.run(`() => !!${rowScript('Strand')}`)).value, false);
    assert.equal((await h.run(`() => (${rowScript('Urlaub')}).getAttribute('aria-expanded')`)).value, 'false');
  });
});
