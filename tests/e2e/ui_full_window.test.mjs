// The full-screen window through the real app, as a second WebDriver window: with the "4:3" filter on,
// F opens it undecorated over the work area; → and ← visit exactly the grid's ids; Escape reopens the
// main viewer at that asset; a second opening replaces the first without a close; Ctrl+Shift+A hands
// the crop back; Space on an image returns to the grid; "Pfad kopieren" reaches the clipboard; an MPG
// shows its message and OK closes; Space on the song the window's player holds toggles that player and
// the transport follows it; Delete steps on and on the only asset closes with state; twenty
// openings leave no hand-over entry; a snapshot of a video without a frame saves nothing; in a place
// the window steps through that place's ids (the aspect chips act only inside a folder). Screenshots: ui_full_window_screens.test.mjs, on small screens.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { importFolder, keyChord, keys, mainWindow, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-full-'));
const media = join(work, 'Medien');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-full-');
const RIGHT = '\uE014';
const LEFT = '\uE012';
const ESCAPE = '\uE00C';
const ENTER = '\uE007';
const DELETE = '\uE017';
let main = null;
let inFull = false;
const named = { [RIGHT]: 'ArrowRight', [LEFT]: 'ArrowLeft', [ESCAPE]: 'Escape', [ENTER]: 'Enter', [DELETE]: 'Delete', [keys.control]: 'Control', [keys.shift]: 'Shift' };
// Keys: real ones in the main window; in the full window as the page's own key events, since the
// driver's key actions reach only the window the session started with.
const key = async (...values) => {
  if (!inFull) return keyChord(h, ...values);
  const mods = values.slice(0, -1).map((v) => named[v]);
  const last = values.at(-1);
  await h.run((k, m) => {
    const init = { key: k, bubbles: true, cancelable: true, ctrlKey: m.includes('Control'), shiftKey: m.includes('Shift') };
    const target = document.activeElement ?? document.body;
    // After the script has answered: a key may close the window.
    setTimeout(() => {
      target.dispatchEvent(new KeyboardEvent('keydown', init));
      target.dispatchEvent(new KeyboardEvent('keyup', init));
    }, 0);
    return true;
  }, named[last] ?? last, mods);
};
const switchTo = async (handle) => {
  await h.switchToWindow(handle);
  inFull = handle !== main;
};

// The grid's ids in its order.
const gridIds = () =>
  h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].sort((a, b) => a.dataset.index - b.dataset.index).map((c) => Number(c.dataset.assetId))).then((r) => r.value);
const full = () => h.run(() => {
  const el = document.querySelector('.full-window');
  return el && { id: Number(el.dataset.assetId), index: Number(el.dataset.index), shown: el.dataset.shown === '1' };
}).then((r) => r.value);
const fullExists = () => h.run(() => window.__LUMORA__.window.getByLabel('full').then((w) => !!w)).then((r) => r.value);

async function openInViewer(id) {
  await switchTo(main);
  if ((await h.run(() => !!document.querySelector('.viewer'))).value) {
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
  }
  await h.waitFor(`() => !!document.querySelector('.asset-card[data-asset-id="${id}"]')`, { what: `the card ${id}` });
  await h.run((i) => document.querySelector(`.asset-card[data-asset-id="${i}"]`).focus(), id);
  await key(ENTER);
  await h.waitFor(`() => document.querySelector('.viewer')?.dataset.assetId === '${id}'`, { what: `the viewer with ${id}` });
}

// F in the main viewer; answers once the new full window has shown its asset.
async function openFull(id) {
  await openInViewer(id);
  const known = await h.windowHandles();
  await key('f');
  await h.switchToNewWindow(known, { what: 'the full window' });
  inFull = true;
  await h.waitFor(`() => document.querySelector('.full-window')?.dataset.shown === '1' && document.querySelector('.full-window')?.dataset.assetId === '${id}'`, { what: `the full window with ${id}`, timeoutMs: 20000 });
}

async function fullClosed() {
  await switchTo(main);
  await h.waitFor(async () => !(await window.__LUMORA__.window.getByLabel('full')), { what: 'the full window closed' });
}

const imagePainted = () =>
  h.waitFor(() => {
    const img = document.querySelector('.full-window .viewer-image');
    return !!img && img.complete && img.naturalWidth > 0;
  }, { what: 'the image in the full window', timeoutMs: 20000 });

describe('the full-screen window', () => {
  before(async () => {
    mkdirSync(media, { recursive: true });
    // Four pictures of 4:3 (and one of 3:2 that the filter hides), a 4:3 video, an MPG and a song that
    // the filter hides as well.
    runTool('vips', ['gaussnoise', join(media, 'a-vier.jpg'), '1600', '1200']);
    runTool('vips', ['gaussnoise', join(media, 'b-drei.jpg'), '1500', '1000']);
    runTool('vips', ['gaussnoise', join(media, 'c-vier.jpg'), '800', '600']);
    runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x480:rate=25:duration=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(media, 'd-film.mp4')]);
    runTool('vips', ['gaussnoise', join(media, 'e-vier.jpg'), '1200', '900']);
    runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=1', '-c:v', 'mpeg2video', join(media, 'f-alt.mpg')]);
    runTool('vips', ['gaussnoise', join(media, 'g-einzeln.jpg'), '640', '480']);
    runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30', '-c:a', 'libmp3lame', join(media, 'h-lied.mp3')]);
    readdirSync(media).sort().forEach((f, i) => utimesSync(join(media, f), 1700000000 - i * 60, 1700000000 - i * 60));
    await h.start();
    await mainWindow(h);
    main = await h.currentWindow();
    await importFolder(h, media);
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 8, { what: 'the imported grid', timeoutMs: 30000 });
    // The filter works inside one folder: the folder is chosen first, then Ctrl+click on the chip.
    await h.waitFor(`() => !!document.querySelector('.source-pane .folder-tree [role=treeitem][data-key="${media}"]')`, { what: 'the folder row' });
    await h.run((k) => {
      const row = document.querySelector(`.source-pane .folder-tree [role=treeitem][data-key="${k}"]`);
      (row.querySelector('.tree-label') ?? row).click();
      return true;
    }, media);
    await sleep(500);
    await h.run(() => {
      const chip = [...document.querySelectorAll('.status-right button')].find((b) => b.textContent === '4:3');
      chip.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
      return true;
    });
    // Only the four 4:3 pictures are left; the video and the MPG come back without the filter.
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 4, { what: 'the 4:3 grid' });
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('F opens it undecorated over the work area; → and ← visit the grid\'s ids; Escape reopens the viewer there', async () => {
    await windowSize(h, 1440, 900);
    const ids = await gridIds();
    await openFull(ids[0]);
    const geometry = (await h.run(() => [window.innerWidth, window.innerHeight, screen.width, screen.height])).value;
    // The work area is the screen less any panel; no frame is drawn around the page.
    assert.ok(geometry[0] === geometry[2] && geometry[1] >= geometry[3] - 60, `window ${geometry}`);
    await imagePainted();
    const own = (await h.run(() => {
      const p = new URLSearchParams(location.search);
      return window.__LUMORA__.invoke('list_asset_ids', {
        query: '', sortOrder: p.get('sortOrder'), maxResults: null, collectionId: null, collectionAll: false,
        folderPath: p.get('folderPath') || null, includeSubfolders: p.get('includeSubfolders') !== '0',
        timeKey: null, locationKey: null, assetIds: null, aspectRatios: p.get('aspectRatios').split(',').filter(Boolean), mediaTypes: [],
      });
    })).value;
    assert.deepEqual(own, ids);
    const visited = [(await full()).id];
    for (let i = 1; i < ids.length; i++) {
      await key(RIGHT);
      await h.waitFor(`() => Number(document.querySelector('.full-window')?.dataset.index) === ${i} && document.querySelector('.full-window')?.dataset.assetId !== '${visited.at(-1)}'`, { what: `index ${i}` });
      visited.push((await full()).id);
    }
    // → at the end stays there.
    await key(RIGHT);
    await sleep(300);
    assert.equal((await full()).index, ids.length - 1);
    assert.deepEqual(visited, ids);
    await key(ESCAPE);
    await fullClosed();
    await h.waitFor(`() => document.querySelector('.viewer')?.dataset.assetId === '${ids.at(-1)}'`, { what: 'the viewer at the last asset', timeoutMs: 10000 });
    await openFull(ids[1]);
    await key(RIGHT);
    await h.waitFor(`() => document.querySelector('.full-window')?.dataset.assetId === '${ids[2]}'`, { what: 'the next asset' });
    await key(LEFT);
    await key(LEFT);
    await h.waitFor(`() => document.querySelector('.full-window')?.dataset.assetId === '${ids[0]}'`, { what: 'two back' });
    await key(ESCAPE);
    await fullClosed();
    await h.waitFor(`() => document.querySelector('.viewer')?.dataset.assetId === '${ids[0]}'`, { what: 'the viewer at the asset', timeoutMs: 10000 });
  });

  scenario('a second opening replaces the first without a close', async () => {
    const ids = await h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].sort((a, b) => a.dataset.index - b.dataset.index).map((c) => Number(c.dataset.assetId))).then((r) => r.value);
    await openFull(ids[0]);
    await switchTo(main);
    await h.run(() => {
      window.__fullCloses = 0;
      return window.__LUMORA__.listen('full-window-close', () => window.__fullCloses++).then(() => true);
    });
    // The main viewer is still there under the full window; F again opens a new one for its asset.
    await h.run(() => document.querySelector('.viewer')?.focus());
    const known = await h.windowHandles();
    await key('f');
    await h.switchToNewWindow(known.filter((k) => k === main), { what: 'the second full window' });
    inFull = true;
    await h.waitFor(() => document.querySelector('.full-window')?.dataset.shown === '1', { what: 'shown' });
    assert.equal((await h.windowHandles()).length, 2);
    await switchTo(main);
    assert.equal((await h.run(() => window.__fullCloses)).value, 0);
    const handles = await h.windowHandles();
    await switchTo(handles.find((x) => x !== main));
    await key(ESCAPE);
    await fullClosed();
  });

  scenario('Ctrl+Shift+A hands the crop to the main window; Space on an image returns to the grid', async () => {
    const ids = await gridIds();
    await openFull(ids[2]);
    await key(keys.control, keys.shift, 'a');
    await fullClosed();
    await h.waitFor(`() => document.querySelector('.viewer')?.dataset.assetId === '${ids[2]}' && !!document.querySelector('.viewer .crop-frame')`, { what: 'the viewer in crop mode', timeoutMs: 10000 });
    await key(ESCAPE);
    await openFull(ids[0]);
    await key(' ');
    await fullClosed();
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the grid' });
  });

  scenario('without the filter an MPG stepped to shows its message, and OK closes the window', async () => {
    await switchTo(main);
    await key(ESCAPE);
    await h.run(() => {
      const chip = [...document.querySelectorAll('.status-right button')].find((b) => b.textContent === '4:3');
      chip.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
      return true;
    });
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 8, { what: 'the whole folder' });
    const ids = await gridIds();
    const names = (await h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].sort((a, b) => a.dataset.index - b.dataset.index).map((c) => c.querySelector('.card-name')?.textContent))).value;
    const mpg = names.indexOf('f-alt.mpg');
    const before = mpg > 0 ? mpg - 1 : mpg + 1;
    await openFull(ids[before]);
    await key(before < mpg ? RIGHT : LEFT);
    await h.waitFor(() => document.querySelector('.message-dialog-panel')?.textContent.includes('Das Format mpg kann nicht dargestellt werden.'), { what: 'the mpg message' });
    await h.screenshot('ui-full-mpg');
    // Clicked after the script has answered: the window goes with the click.
    await h.run(() => {
      const ok = [...document.querySelectorAll('.message-dialog-panel button')].find((b) => b.textContent === 'OK');
      setTimeout(() => ok.click(), 50);
      return true;
    });
    await fullClosed();
  });

  scenario('"Pfad kopieren" reaches the clipboard; the trash question cancels with Escape', async () => {
    const names = (await h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].sort((a, b) => a.dataset.index - b.dataset.index).map((c) => [c.querySelector('.card-name')?.textContent, Number(c.dataset.assetId)]))).value;
    const video = names.find(([n]) => n === 'd-film.mp4')[1];
    const path = join(media, 'd-film.mp4');
    // F on a video in the viewer is the window's full screen; the full window reaches it by →.
    await openFull(names.find(([n]) => n === 'c-vier.jpg')[1]);
    await key(RIGHT);
    await h.waitFor(`() => document.querySelector('.full-window')?.dataset.assetId === '${video}'`, { what: 'the video in the full window' });
    const handle = await h.currentWindow();
    // The trash question: Ctrl+Delete opens it, Escape closes it, nothing is trashed.
    await key(keys.control, DELETE);
    await h.waitFor(() => !!document.querySelector('[aria-label="Datei in Papierkorb legen"]'), { what: 'the trash question' });
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('[aria-label="Datei in Papierkorb legen"]'), { what: 'the question closed' });
    assert.equal((await full()).id, video);
    await h.run(() => {
      const el = document.querySelector('.full-window');
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
      return true;
    });
    await h.waitFor(() => !!document.querySelector('.grid-context-menu'), { what: 'the menu' });
    await h.run(() => [...document.querySelectorAll('.grid-context-menu [role=menuitem]')].find((b) => b.firstChild?.textContent === 'Pfad kopieren').click());
    await switchTo(main);
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Pfad kopiert', { what: 'the copy', timeoutMs: 10000 });
    const r = spawnSync('/usr/bin/python3', ['-c', 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk, Gdk; print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")'], { encoding: 'utf8', env: { ...process.env, DISPLAY: h.display }, timeout: 20000 });
    assert.equal(r.stdout.trim(), path, r.stderr);
    await switchTo(handle);
    await key(ESCAPE);
    await fullClosed();
  });

  scenario('Space on the song the window\'s player holds toggles that player; the transport follows it', async () => {
    await switchTo(main);
    if ((await h.run(() => !!document.querySelector('.viewer'))).value) {
      await key(ESCAPE);
      await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
    }
    const song = (await h.run(() => Number([...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'h-lied.mp3').dataset.assetId))).value;
    await h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'h-lied.mp3').querySelector('.card-play').click());
    const party = () => h.run(() => window.__LUMORA_DIAGNOSTICS__().party).then((r) => r.value);
    await h.waitFor(`() => { const p = window.__LUMORA_DIAGNOSTICS__().party; return p.playing && p.currentId === ${song}; }`, { what: 'the song in the window\'s player', timeoutMs: 20000 });
    await openFull(song);
    // No element of its own: the window mirrors the main window's player.
    await h.waitFor(() => !!document.querySelector('.full-window .shared-audio-controls') && !document.querySelector('.full-window audio'), { what: 'the mirrored transport' });
    await switchTo(main);
    const before = (await party()).playing;
    for (const playing of [!before, before]) {
      await switchTo((await h.windowHandles()).find((x) => x !== main));
      await key(' ');
      await switchTo(main);
      await h.waitFor(`() => window.__LUMORA_DIAGNOSTICS__().party.playing === ${playing}`, { what: `the player ${playing ? 'playing' : 'paused'}`, timeoutMs: 10000 });
      const p = await party();
      assert.equal(p.currentId, song);
      // The main window's time reaches the full window's transport.
      const at = p.elements.find((e) => e.current).currentTime;
      await switchTo((await h.windowHandles()).find((x) => x !== main));
      await h.waitFor(`() => { const t = document.querySelector('.full-window .transport-time')?.textContent ?? ''; const [m, s] = t.split(':').map(Number); return m * 60 + s >= ${Math.floor(at)}; }`, { what: 'the transport at the main window\'s time', timeoutMs: 10000 });
      if (playing) await h.screenshot('ui-full-song');
    }
    // Closed, the main window's player keeps the song and its viewer stays as it was.
    await key(ESCAPE);
    await fullClosed();
    assert.equal((await party()).currentId, song);
    await h.waitFor(`() => document.querySelector('.viewer')?.dataset.assetId === '${song}'`, { what: 'the viewer on the song' });
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the grid' });
  });

  scenario('an asset renamed while the viewer shows it opens first by its id, though its place moved', async () => {
    await switchTo(main);
    // In name order the renamed picture leaves its place for the list's other end.
    await h.run(() => document.querySelector('.asset-grid')?.focus());
    await key(keys.control, 'n');
    await h.waitFor(() => /^Sortierung: Dateiname/.test(document.querySelector('.status-text')?.value ?? ''), { what: 'the name order' });
    const id = (await h.run(() => Number([...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'g-einzeln.jpg').dataset.assetId))).value;
    await openInViewer(id);
    const renamed = await h.run((i) => window.__LUMORA__.invoke('rename_asset_file', { id: i, name: '0-erst.jpg' }).then(() => true, (e) => String(e)), id);
    assert.equal(renamed.value, true);
    const order = (await h.run(() => window.__LUMORA__.invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null }))).value;
    assert.equal(order[0], id);
    // The viewer still stands at the old place; the full window shows the asset it names, by its id.
    const known = await h.windowHandles();
    await h.run(() => document.querySelector('.viewer')?.focus());
    await key('f');
    await h.switchToNewWindow(known, { what: 'the full window' });
    inFull = true;
    await h.waitFor(`() => document.querySelector('.full-window')?.dataset.assetId === '${id}' && document.querySelector('.full-window')?.getAttribute('aria-label') === 'Vollfenster: 0-erst.jpg'`, { what: 'the renamed picture by its id', timeoutMs: 20000 });
    await key(ESCAPE);
    await fullClosed();
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
    await h.run(() => document.querySelector('.asset-grid')?.focus());
    await key(keys.control, 'd');
    await h.waitFor(() => /^Sortierung: Aufnahme/.test(document.querySelector('.status-text')?.value ?? ''), { what: 'the capture order again' });
  });

  scenario('a snapshot of a video without its first frame says so and saves nothing', async () => {
    await switchTo(main);
    const names = (await h.run(() => [...document.querySelectorAll('.asset-card[data-index]')].map((c) => [c.querySelector('.card-name')?.textContent, Number(c.dataset.assetId)]))).value;
    const video = names.find(([n]) => n === 'd-film.mp4')[1];
    await openFull(names.find(([n]) => n === 'c-vier.jpg')[1]);
    await key(RIGHT);
    await h.waitFor(`() => document.querySelector('.full-window')?.dataset.assetId === '${video}' && document.querySelector('.full-window video')?.readyState >= 2`, { what: 'the video loaded', timeoutMs: 20000 });
    // The element loses its source, as before its first frame arrived: no picture to take.
    await h.run(() => {
      const v = document.querySelector('.full-window video');
      v.removeAttribute('src');
      v.load();
      return v.videoWidth;
    });
    const files = readdirSync(media).sort();
    await key(keys.control, 'x');
    await h.waitFor(() => document.querySelector('.full-window [role=alert]')?.textContent.includes('Videobild ist noch nicht geladen'), { what: 'the notice' });
    await sleep(1000);
    assert.deepEqual(readdirSync(media).sort(), files, 'no picture was written');
    // Escape closes the notice first, then the window.
    for (let i = 0; i < 2; i++) {
      await key(ESCAPE);
      await sleep(300);
      await switchTo(main);
      if (!(await fullExists())) break;
      await switchTo((await h.windowHandles()).find((x) => x !== main));
    }
    await fullClosed();
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
  });

  scenario('in a place F steps through exactly the place\'s items', async () => {
    await switchTo(main);
    // Two pictures get a place by hand, as the info panel assigns one.
    const placed = (await h.run(async (dir) => {
      const ids = [];
      for (const f of ['a-vier.jpg', 'e-vier.jpg']) {
        const a = await window.__LUMORA__.invoke('asset_data_for_path', { path: `${dir}/${f}` });
        await window.__LUMORA__.invoke('set_asset_location_address', { assetId: a.id, address: 'Europa › Deutschland › Berlin' });
        ids.push(a.id);
      }
      return ids;
    }, media)).value;
    await h.run(() => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === 'Orte').click());
    await h.waitFor(() => {
      const r = [...document.querySelectorAll('.source-pane [role=treeitem]')].find((t) => t.querySelector('.tree-label')?.textContent === 'Deutschland');
      if (!r) return false;
      (r.querySelector('.tree-label') ?? r).click();
      return true;
    }, { what: 'the place row', timeoutMs: 15000 });
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 2, { what: 'the place\'s grid' });
    const ids = await gridIds();
    assert.deepEqual([...ids].sort(), [...placed].sort());
    await openFull(ids[0]);
    // The window reads the place from its address and asks for the same ids as the grid shows.
    assert.ok((await h.run(() => new URLSearchParams(location.search).get('locationKey'))).value, 'the place is in the address');
    const own = (await h.run(() => {
      const p = new URLSearchParams(location.search);
      return window.__LUMORA__.invoke('list_asset_ids', {
        query: '', sortOrder: p.get('sortOrder'), maxResults: null, collectionId: null, collectionAll: false,
        folderPath: null, includeSubfolders: true, timeKey: null, locationKey: p.get('locationKey'), assetIds: null, aspectRatios: [], mediaTypes: [],
      });
    })).value;
    assert.deepEqual(own, ids);
    await key(RIGHT);
    await h.waitFor(`() => document.querySelector('.full-window')?.dataset.assetId === '${ids[1]}'`, { what: 'the second place item' });
    await key(RIGHT);
    await sleep(300);
    assert.equal((await full()).id, ids[1], '→ at the place\'s end stays there');
    await key(ESCAPE);
    await fullClosed();
    await h.waitFor(`() => document.querySelector('.viewer')?.dataset.assetId === '${ids[1]}'`, { what: 'the viewer at the place\'s second item', timeoutMs: 10000 });
    await key(ESCAPE);
    await h.waitFor(() => !document.querySelector('.viewer'), { what: 'the viewer closed' });
    // Back to the folder for the scenarios after this one.
    await h.run(() => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === 'Ordner').click());
    await h.waitFor(`() => { const row = document.querySelector('.source-pane .folder-tree [role=treeitem][data-key="' + CSS.escape(${JSON.stringify(media)}) + '"]'); if (!row) return false; (row.querySelector('.tree-label') ?? row).click(); return true; }`, { what: 'the folder row' });
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 8, { what: 'the whole folder again', timeoutMs: 10000 });
  });

  scenario('Delete steps on within the sequence; on the only asset it closes with state', async () => {
    const ids = await gridIds();
    await openFull(ids[0]);
    await imagePainted();
    await key(ESCAPE);
    await fullClosed();
    await key(ESCAPE);
    // With the filter on again, Delete takes the four pictures out of the catalogue one by one; the
    // window stays on the place until the last one goes, and then it closes with state.
    await h.run(() => {
      const chip = [...document.querySelectorAll('.status-right button')].find((b) => b.textContent === '4:3');
      chip.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
      return true;
    });
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 4, { what: 'the 4:3 grid' });
    const four = await gridIds();
    await openFull(four[0]);
    await switchTo(main);
    await h.run(() => {
      window.__closed = null;
      return window.__LUMORA__.listen('full-window-close', (e) => (window.__closed = e.payload)).then(() => true);
    });
    const handles = await h.windowHandles();
    await switchTo(handles.find((x) => x !== main));
    for (let i = 1; i < four.length; i++) {
      await key(DELETE);
      await h.waitFor(`() => document.querySelector('.full-window')?.dataset.assetId === '${four[i]}'`, { what: `the asset after ${i} removals` });
    }
    await key(DELETE);
    await fullClosed();
    const closed = await h.waitFor(() => window.__closed, { what: 'the close event' });
    assert.equal(closed.assetId, four.at(-1));
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 0, { what: 'the empty grid', timeoutMs: 10000 });
  });

  scenario('twenty openings leave no hand-over entry behind', async () => {
    await switchTo(main);
    for (let i = 0; i < 20; i++) {
      const token = `full-${Date.now()}-e2e${i}`;
      await h.run((t) => {
        localStorage.setItem(`lumora-full-scope:${t}`, JSON.stringify({ assetIds: [1, 2, 3] }));
        return window.__LUMORA__.window.getByLabel('full').then((w) => w && w.close()).then(() =>
          window.__LUMORA__.window.create('full', { url: `index.html?full=1&index=0&count=3&scopeToken=${t}`, visible: false, decorations: false, width: 400, height: 300 }));
      }, token);
      await h.waitFor(`() => localStorage.getItem('lumora-full-scope:${token}') === null`, { what: `entry ${i} read` });
    }
    const left = (await h.run(() => Object.keys(localStorage).filter((k) => k.startsWith('lumora-full-')))).value;
    assert.deepEqual(left, []);
    await h.run(() => window.__LUMORA__.window.getByLabel('full').then((w) => w && w.close()));
  });

  scenario('a trashed picture\'s menu holds Zurücklegen and the file manager only; Zurücklegen brings it back', async () => {
    await switchTo(main);
    const id = (await h.run(async () => {
      const ids = await window.__LUMORA__.invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null });
      for (const i of ids) if ((await window.__LUMORA__.invoke('asset_data', { id: i })).filename === 'b-drei.jpg') return i;
      return null;
    })).value;
    assert.ok(id, 'b-drei.jpg is in the catalogue');
    assert.equal((await h.run((i) => window.__LUMORA__.invoke('trash_assets', { assetIds: [i] }), id)).value, 1);
    // The 4:3 filter of the scenarios before would hide this 3:2 picture: it goes off first.
    await h.run(() => {
      const chip = [...document.querySelectorAll('.status-right button')].find((b) => b.textContent === '4:3');
      chip.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
      return true;
    });
    await h.waitFor(() => !!document.querySelector('.source-pane [role=treeitem][data-key="__catalog_trash__"]'), { what: 'the trash row' });
    await h.run(() => {
      const row = document.querySelector('.source-pane [role=treeitem][data-key="__catalog_trash__"]');
      (row.querySelector('.tree-label') ?? row).click();
      return true;
    });
    await openFull(id);
    await h.run(() => {
      document.querySelector('.full-window').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 200 }));
      return true;
    });
    await h.waitFor(() => !!document.querySelector('.grid-context-menu'), { what: 'the menu' });
    const entries = (await h.run(() => [...document.querySelectorAll('.grid-context-menu [role=menuitem]')].map((b) => b.firstChild?.textContent))).value;
    assert.deepEqual(entries, ['Zurücklegen', 'Im Dateimanager anzeigen']);
    await h.run(() => [...document.querySelectorAll('.grid-context-menu [role=menuitem]')].find((b) => b.firstChild?.textContent === 'Zurücklegen').click());
    // The picture leaves the Trash's list and with it the window.
    await fullClosed();
    await h.waitFor(`async () => !(await window.__LUMORA__.invoke('asset_data', { id: ${id} })).is_trashed`, { what: 'the picture back from the Trash', timeoutMs: 15000 });
  });
});
