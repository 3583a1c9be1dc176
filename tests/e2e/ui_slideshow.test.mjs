// The slideshow of a collection through the real app: the first opening stores the defaults set in
// local storage; activating the collection leaves the editor; the defaults changed in the preferences
// are stored and a second opening keeps the stored settings; candidates dragged into the show keep audio
// last and Ctrl+Z takes each step back; "0:30" sets the standing time; the player goes full screen,
// changes images after the standing time, shows the TIFF, plays only the first MP3 (again after its
// end) and ends with Escape; "Letzte 15 s" starts near the end; the export writes pic/ and mp3/ and
// the sync repeats it. Fixtures: six generated JPEGs, one TIFF and two 5 s sine MP3s.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { importFolder, keyChord, keys, mainWindow, reload, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-slideshow-'));
const media = join(work, 'Medien');
const answers = join(work, 'dialog-answers.json');
const shelf = join(work, 'Ausgabe');
const answer = (...replies) => writeFileSync(answers, JSON.stringify(replies));

const h = new Harness({ app, artifacts, env: { LUMORA_TEST_DIALOG_ANSWERS: answers } });
const scenario = scenarioOf(h, 'ui-slideshow-');
const LEFT = '\uE012';
const RIGHT = '\uE014';
const ESCAPE = '\uE00C';
const colours = ['red', 'orange', 'yellow', 'green', 'blue', 'purple'];
const images = colours.map((c, i) => `a${i + 1}-${c}.jpg`);
const names = [...images, 'b-scan.tif', 'c-ton1.mp3', 'd-ton2.mp3'];

const invoke = (cmd, args = {}) =>
  h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args).then((r) => {
    if (!r.ok) throw new Error(`${cmd}: ${JSON.stringify(r.value)}`);
    return r.value;
  });
const status = () => h.run(() => document.querySelector('.status-text')?.value ?? '').then((r) => r.value);
const waitStatus = (prefix) =>
  h.waitFor(`() => (document.querySelector('.status-text')?.value ?? '').startsWith(${JSON.stringify(prefix)})`, { what: `the status ${prefix}`, timeoutMs: 30000 });
const key = (...values) => keyChord(h, ...values);
const pointer = (actions) => h.request('POST', h.s('/actions'), { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });

// The middle of the card named `name` on a side ('show' or 'available'), and its left and right edges.
const card = (name, side) =>
  h
    .run(
      async (n, s) => {
        const find = () => [...document.querySelectorAll(`.slideshow-grid-card[data-side="${s}"]`)].find((e) => e.querySelector('.slideshow-card-file')?.textContent === n);
        // The grids draw only the rows in view: scroll down until the card is there.
        const grid = document.querySelector(`.slideshow-grid[data-side="${s}"]`);
        if (!find() && grid) grid.scrollTop = 0;
        for (let i = 0; i < 40 && !find() && grid; i++) {
          grid.scrollTop += 150;
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30)));
        }
        let c = find();
        if (!c) return null;
        // Wholly inside its grid, scrolled by the grid alone (the window itself must not move).
        const gr = grid.getBoundingClientRect();
        const cr = c.getBoundingClientRect();
        if (cr.bottom > gr.bottom) grid.scrollTop += cr.bottom - gr.bottom + 8;
        else if (cr.top < gr.top) grid.scrollTop -= gr.top - cr.top + 8;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 30)));
        c = find();
        const r = c.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), left: Math.round(r.left + 12), right: Math.round(r.right - 12) };
      },
      name,
      side,
    )
    .then((r) => r.value);
const clickCard = async (name, side) => {
  const c = await card(name, side);
  assert.ok(c, `the card ${name} on the ${side} side`);
  await pointer([{ type: 'pointerMove', x: c.x, y: c.y }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
};
// Drags the candidate `name` onto the show card `target`, before or after its middle.
async function dragOnto(name, side, target, after) {
  const from = await card(name, side);
  const to = await card(target, 'show');
  assert.ok(from && to, `${name} and ${target} are shown`);
  await pointer([
    { type: 'pointerMove', x: from.x, y: from.y },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: from.x + 12, y: from.y + 8, duration: 60 },
    { type: 'pointerMove', x: after ? to.right : to.left, y: to.y, duration: 200 },
    { type: 'pointerUp', button: 0 },
  ]);
}
const notSaving = () => h.waitFor(() => !document.querySelector('.slideshow-saving'), { what: 'the order saved' });
const button = (label) =>
  h.run((l) => {
    const b = [...document.querySelectorAll('button')].find((e) => e.textContent === l && !e.disabled);
    if (!b) throw `no button ${l}`;
    b.click();
    return true;
  }, label);
// Types into a field of the options panel as a person would: focus, text, leave.
const typeInto = (selector, text) =>
  h.run(
    (sel, t) => {
      const input = document.querySelector(sel);
      input.focus();
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, t);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.blur();
      return true;
    },
    selector,
    text,
  );
const standzeitField = (ms) => h.run((v) => {
  const label = [...document.querySelectorAll('.slideshow-field')].find((l) => l.querySelector('span')?.textContent === 'Standzeit');
  const input = label.querySelector('input');
  input.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, String(v));
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.blur();
  return true;
}, ms);

let collectionId = 0;
let ids = {};
// The show's order as its cards number it. (Reading it from the back end would add the collection's
// audio files to the show again, as every read of the order does.)
const showNames = () =>
  [...document.querySelectorAll('.slideshow-grid-card[data-side="show"]')]
    .map((c) => [Number(c.querySelector('.slideshow-card-number')?.textContent), c.querySelector('.slideshow-card-file')?.textContent])
    .sort((a, b) => a[0] - b[0])
    .map((p) => p[1]);
const order = () => h.run(showNames).then((r) => r.value.map((n) => ids[n]));
const settings = () => invoke('slideshow_settings', { collectionId });
const byName = (list) => list.map((id) => Object.keys(ids).find((n) => ids[n] === id));

async function openEditor() {
  await h.run(() => {
    const row = document.querySelector('.collection-tree [data-collection-id] .tree-label');
    row.click();
    return true;
  });
  await h.waitFor(() => {
    const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Diaschau-Editor');
    if (!tab || tab.disabled) return false;
    tab.click();
    return true;
  }, { what: 'the slideshow tab' });
  await h.waitFor(() => document.querySelectorAll('.slideshow-grid-card').length > 0 && !!document.querySelector('.slideshow-options'), { what: 'the slideshow editor', timeoutMs: 20000 });
}
const playerShows = () =>
  h.run(() => {
    const img = document.querySelector('.slideshow-player-image:not(.slideshow-player-previous):not(.slideshow-player-next)');
    return img ? Number(img.getAttribute('data-asset-id')) : document.querySelector('.slideshow-player')?.outerHTML.slice(0, 400) ?? 'no player';
  }).then((r) => r.value);
const fullscreen = () => h.run(() => window.__LUMORA__.window.current().isFullscreen()).then((r) => r.value);

describe('the slideshow editor and player', () => {
  before(async () => {
    mkdirSync(media, { recursive: true });
    mkdirSync(shelf, { recursive: true });
    colours.forEach((c, i) => runTool('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${c}:s=1600x1200`, '-frames:v', '1', join(media, images[i])]));
    runTool('vips', ['gaussnoise', join(media, 'b-scan.tif'), '1200', '900']);
    runTool('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=5', join(media, 'c-ton1.mp3')]);
    runTool('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=660:duration=5', join(media, 'd-ton2.mp3')]);
    await h.start();
    await mainWindow(h);
    await importFolder(h, media);
    const all = await invoke('list_assets', { offset: 0, limit: 50, query: '', sortOrder: 'name_asc' });
    ids = Object.fromEntries(all.map((a) => [a.filename, a.id]));
    assert.deepEqual(Object.keys(ids).sort(), [...names].sort());
    collectionId = await invoke('create_collection', { name: 'Sommerabend', parentId: null });
    await invoke('add_assets_to_collection', { nodeId: collectionId, assetIds: names.map((n) => ids[n]) });
    await h.run(() => localStorage.setItem('lumora-slideshow-defaults-v1', JSON.stringify({ standzeit: 2000, blendendauer: 400, startbild: 200, blendzeit: 400 })));
    await reload(h);
    await h.waitFor(() => !!document.querySelector('.collection-tree [data-collection-id]'), { what: 'the collection tree' });
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('the first opening stores the defaults; a second keeps the stored settings', async () => {
    await openEditor();
    await h.waitFor(`async () => (await window.__LUMORA__.invoke('slideshow_project_exists', { collectionId: ${collectionId} })) === true`, { what: 'the project' });
    assert.deepEqual(
      { ...(await settings()) },
      { standzeit: 2000, blendendauer: 400, scale_start: 1, scale_ende: 1.04, bewegung: 0.8, startbild: 200, blendzeit: 400, bild_loop: false, audio_loop: true, audio: true, export_2400: true },
    );
    // Activating the collection the editor shows leaves the editor for the collections.
    await h.run(() => {
      document.querySelector('.collection-tree [data-collection-id] .tree-label').click();
      return true;
    });
    await h.waitFor(() => !document.querySelector('.slideshow-options'), { what: 'the editor closed' });
    assert.equal((await h.run(() => document.querySelector('.target-tabs [role=tab][aria-selected=true]')?.textContent)).value, 'Sammlungen');

    // The defaults changed on the preferences' tab are stored at once; a show opened before keeps its own.
    await h.run(() => window.__LUMORA__.emit('open-preferences', null));
    await h.waitFor(() => {
      const tab = [...document.querySelectorAll('.preferences-tabs [role=tab]')].find((t) => t.textContent === 'Diaschau');
      tab?.click();
      return !!document.querySelector('.preferences-defaults');
    }, { what: 'the slideshow defaults tab' });
    await typeInto('.preferences-defaults input[step="100"][min="100"]', '9000');
    const stored = await h.run(() => JSON.parse(localStorage.getItem('lumora-slideshow-defaults-v1')));
    assert.equal(stored.value.standzeit, 9000);
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await sleep(300);
      await h.screenshot(`ui-slideshow-defaults-${width}`);
    }
    await windowSize(h, 1440, 900);
    await button('Fertig');
    await h.waitFor(() => !document.querySelector('.preferences-panel'), { what: 'the preferences closed' });
    await openEditor();
    assert.equal((await settings()).standzeit, 2000);
  });

  scenario('candidates dragged into the show keep audio last; Ctrl+Z restores each order', async () => {
    // A new project starts with every file of the collection: the show is emptied first.
    await clickCard(images[0], 'show');
    await key(keys.control, 'a');
    await key(keys.control, RIGHT);
    await h.waitFor(() => document.querySelectorAll('.slideshow-grid-card[data-side="show"]').length === 0, { what: 'the empty show' });
    await notSaving();
    await clickCard(images[0], 'available');
    await key(keys.control, LEFT);
    await h.waitFor(() => document.querySelectorAll('.slideshow-grid-card[data-side="show"]').length === 1, { what: 'the first show card' });
    await notSaving();
    await dragOnto('c-ton1.mp3', 'available', images[0], true);
    await h.waitFor(() => document.querySelectorAll('.slideshow-grid-card[data-side="show"]').length === 2, { what: 'the audio in the show' });
    await notSaving();
    await dragOnto(images[1], 'available', images[0], false);
    await h.waitFor(() => document.querySelectorAll('.slideshow-grid-card[data-side="show"]').length === 3, { what: 'three show cards' });
    await notSaving();
    assert.deepEqual(byName(await order()), [images[0], images[1], 'c-ton1.mp3']);
    // Within the show: the audio file dropped before the first image still goes after the images.
    await dragOnto('c-ton1.mp3', 'show', images[0], false);
    await notSaving();
    assert.deepEqual(byName(await order()), [images[0], images[1], 'c-ton1.mp3']);
    for (const expected of [
      [images[0], images[1], 'c-ton1.mp3'],
      [images[0], 'c-ton1.mp3'],
      [images[0]],
    ]) {
      await key(keys.control, 'z');
      await sleep(200);
      await notSaving();
      await h.waitFor(`() => JSON.stringify((${showNames.toString()})()) === ${JSON.stringify(JSON.stringify(expected))}`, { what: `the order ${expected}` });
    }
  });

  scenario('"0:30" sets the standing time; the player shows every image, the TIFF too, with the first MP3', async () => {
    // Every candidate into the show, in collection order after the one there.
    await clickCard(images[1], 'available');
    await key(keys.control, 'a');
    await key(keys.control, LEFT);
    await h.waitFor(() => document.querySelectorAll('.slideshow-grid-card[data-side="show"]').length === 9, { what: 'the full show' });
    await notSaving();
    const shown = byName(await order());
    assert.deepEqual(shown.slice(-2), ['c-ton1.mp3', 'd-ton2.mp3']);
    await typeInto('input[aria-label="Show-Länge in Minuten und Sekunden"]', '0:30');
    await h.waitFor(`async () => (await window.__LUMORA__.invoke('slideshow_settings', { collectionId: ${collectionId} })).standzeit === ${Math.round((30000 - 400) / 7)}`, { what: 'standzeit from 0:30' });
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await sleep(400);
      await h.screenshot(`ui-slideshow-editor-${width}`);
    }
    await standzeitField(1500);
    await h.waitFor(`async () => (await window.__LUMORA__.invoke('slideshow_settings', { collectionId: ${collectionId} })).standzeit === 1500`, { what: 'standzeit 1500' });

    await button('Diaschau starten');
    await h.waitFor(() => !!document.querySelector('.slideshow-player'), { what: 'the player' });
    await h.waitFor(async () => await window.__LUMORA__.window.current().isFullscreen(), { what: 'full screen' });
    const audio = await h.run(() => {
      const players = document.querySelectorAll('.slideshow-player audio');
      window.__slideshowEnded = 0;
      players[0]?.addEventListener('ended', () => window.__slideshowEnded++);
      return { count: players.length, src: players[0]?.getAttribute('src') ?? '' };
    });
    assert.equal(audio.value.count, 1);
    assert.match(audio.value.src, /c-ton1\.mp3/);
    const first = await playerShows();
    assert.equal(first, ids[shown[0]]);
    await h.waitFor(`() => Number(document.querySelector('.slideshow-player-image:not(.slideshow-player-previous):not(.slideshow-player-next)')?.dataset.assetId) !== ${first}`, { what: 'the next image', timeoutMs: 4000 });
    await h.waitFor(() => !!document.querySelector('.slideshow-player-previous'), { what: 'a cross-fade', timeoutMs: 4000 });
    await h.screenshot('ui-slideshow-player-fade');
    // The TIFF shows (through its rendered preview where the page cannot decode it).
    await h.waitFor(`() => { const img = document.querySelector('.slideshow-player-image:not(.slideshow-player-previous):not(.slideshow-player-next)'); return Number(img?.dataset.assetId) === ${ids['b-scan.tif']} && img.complete && img.naturalWidth > 0; }`, { what: 'the TIFF shown', timeoutMs: 15000 });
    await h.waitFor(() => {
      const a = document.querySelector('.slideshow-player audio');
      return window.__slideshowEnded >= 1 && a && !a.paused && a.currentTime > 0;
    }, { what: 'the audio playing again after its end', timeoutMs: 12000 });
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('.slideshow-player'), { what: 'the player closed' });
    await h.waitFor(async () => !(await window.__LUMORA__.window.current().isFullscreen()), { what: 'full screen left' });
    assert.ok(await h.run(() => !!document.querySelector('.slideshow-options')).then((r) => r.value), 'the editor stays');

    // The end's preview: 7 × 5 s + 0.4 s: it starts 20.4 s in, at the fifth image.
    await standzeitField(5000);
    await h.waitFor(`async () => (await window.__LUMORA__.invoke('slideshow_settings', { collectionId: ${collectionId} })).standzeit === 5000`, { what: 'standzeit 5000' });
    await button('Letzte 15 s');
    await h.waitFor(() => !!document.querySelector('.slideshow-player'), { what: 'the preview' });
    assert.equal(await playerShows(), ids[shown[4]]);
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('.slideshow-player'), { what: 'the preview closed' });
    assert.equal(await fullscreen(), false);
  });

  scenario('"Show exportieren …" writes pic/ and mp3/; "Show synchronisieren" repeats it', async () => {
    const target = join(shelf, 'Sommerabend');
    answer(target);
    await button('Show exportieren …');
    await waitStatus('Diaschau exportiert: ');
    assert.match(await status(), /^Diaschau exportiert: \d+ Dateien in pic\/mp3/);
    const folder = existsSync(join(target, 'pic')) ? target : join(shelf, readdirSync(shelf)[0]);
    assert.equal(readdirSync(join(folder, 'pic')).length, 7);
    assert.equal(readdirSync(join(folder, 'mp3')).length, 2);
    await button('Show synchronisieren');
    await waitStatus('Diaschau synchronisiert: ');
  });
});
