// The window as a new user meets it, through the real app on a machine without a browser, a phone or
// a place service that answers: the iPhone tab gives up within seconds, the folder chooser (the real
// GTK one) starts in the pictures folder and the save dialog in the home folder, the menu's folder
// actions are answered, photos without place names say why and are looked up again, and the help
// pages open in a window of the app's own.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { mainWindow, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

// The place service refuses every request until it is told to answer.
let refusing = true;
const geocoder = createServer((req, res) => {
  if (refusing) {
    res.writeHead(403, { 'Content-Type': 'application/json' });
    res.end('{"error":"Access blocked"}');
    return;
  }
  const address = { city: 'Lübeck', state: 'Schleswig-Holstein', country: 'Deutschland' };
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ display_name: 'Markt 1, Lübeck, Deutschland', address }));
});
await new Promise((resolve) => geocoder.listen(0, '127.0.0.1', resolve));
geocoder.unref();
const geocoderUrl = `http://127.0.0.1:${geocoder.address().port}`;

// Three photos taken at two spots, in the pictures folder that user-dirs.dirs names.
function picturesFolder(home) {
  const pictures = join(home, 'Bilder');
  mkdirSync(pictures, { recursive: true });
  writeFileSync(join(home, 'config', 'user-dirs.dirs'), 'XDG_PICTURES_DIR="$HOME/Bilder"\n');
  const spots = [['53.8655', '10.6866'], ['53.8655', '10.6866'], ['53.87', '10.7']];
  spots.forEach(([lat, lon], i) => {
    const file = join(pictures, `foto-${i + 1}.jpg`);
    runTool('vips', ['black', file, '32', '24', '--bands', '3']);
    runTool('exiftool', ['-q', '-overwrite_original', `-GPSLatitude=${lat}`, '-GPSLatitudeRef=N', `-GPSLongitude=${lon}`, '-GPSLongitudeRef=E', file]);
  });
}

const h = new Harness({ app, artifacts, env: { LUMORA_GEOCODER_URL: geocoderUrl }, prepare: picturesFolder });
const scenario = scenarioOf(h, 'ui-newcomer-');

function x(program, args) {
  const r = spawnSync(program, args, { env: h.env, encoding: 'utf8', timeout: 30000 });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${r.stderr || r.error || r.status}`);
  return r.stdout.trim();
}
// The X window of that exact title, once it is shown.
const windowNamed = (title) => x('xdotool', ['search', '--sync', '--onlyvisible', '--name', `^${title}$`]).split('\n')[0];
// The whole X screen, for native windows the WebDriver screenshot does not show.
function screenGrab(name) {
  x('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', '1600x1000', '-i', h.display, '-frames:v', '1', '-y', join(artifacts, `${name}.png`)]);
}
function pressIn(id, key) {
  try {
    x('xdotool', ['windowactivate', '--sync', id]);
  } catch {
    x('xdotool', ['windowfocus', '--sync', id]);
  }
  x('xdotool', ['key', '--clearmodifiers', key]);
}

const emit = (event) => h.run((e) => window.__LUMORA__.emit(e, null), event);
const clickTab = (name) => h.run((n) => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === n).click(), name);
// The status line's text, wherever the window shows it.
const statusShows = (text) =>
  h.waitFor(`() => [...document.querySelectorAll('.status-text, .status-line, [role=status]')].some((e) => (e.value ?? e.textContent ?? '').includes(${JSON.stringify(text)}))`, { what: `the status "${text}"` });
const notice = () => h.run(() => {
  const n = document.querySelector('.place-names-notice');
  return n && { text: n.querySelector('p').textContent, button: n.querySelector('button')?.textContent ?? null };
}).then((r) => r.value);
const importDone = () =>
  h.waitFor(async () => {
    const p = await window.__LUMORA__.invoke('import_progress', {});
    return !p.running && p.message !== 'Bereit';
  }, { what: 'the import', timeoutMs: 60000 });
const folderCount = (name) =>
  h.run((n) => [...document.querySelectorAll('.source-pane [role=treeitem]')].find((r) => r.querySelector('.tree-label')?.textContent === n)?.querySelector('.tree-count')?.textContent ?? null, name).then((r) => r.value);

describe('the window as a new user meets it', () => {
  before(async () => {
    await h.start();
    await mainWindow(h);
    await windowSize(h, 1440, 900);
  });
  after(async () => {
    await h.stop();
    geocoder.close();
  });

  scenario('the iPhone tab without a phone says so within seconds', async () => {
    const started = Date.now();
    await clickTab('iPhone');
    await h.waitFor(() => [...document.querySelectorAll('h2, h3, strong')].some((e) => e.textContent === 'iPhone konnte nicht gelesen werden'), { what: 'the failure state', timeoutMs: 20000 });
    const seconds = (Date.now() - started) / 1000;
    assert.ok(seconds < 12, `the failure took ${seconds} s`);
    await h.screenshot('ui-newcomer-iphone-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-newcomer-iphone-1100x700');
    await windowSize(h, 1440, 900);
    await clickTab('Ordner');
  });

  scenario('the menu refresh without a folder says what to do', async () => {
    await emit('refresh-active-folder');
    await statusShows('Zum Aktualisieren bitte einen Ordner in der Ordneransicht wählen.');
  });

  scenario('adding a folder from the menu opens a titled chooser in the pictures folder', async () => {
    await emit('open-import-folder');
    const chooser = windowNamed('Ordner auswählen');
    await sleep(800);
    screenGrab('ui-newcomer-folder-chooser');
    // Nothing chosen in the chooser: "Auswählen" takes the folder it shows, the pictures folder.
    pressIn(chooser, 'Return');
    await importDone();
    const progress = await h.run(() => window.__LUMORA__.invoke('import_progress', {}));
    assert.equal(progress.value.root, join(h.home, 'Bilder'));
    await h.waitFor(() => [...document.querySelectorAll('.source-pane .tree-label')].some((l) => l.textContent === 'Bilder'), { what: 'the folder in the tree', timeoutMs: 20000 });
  });

  scenario('the menu refresh reads the active folder again', async () => {
    await h.run(() => [...document.querySelectorAll('.source-pane [role=treeitem]')].find((r) => r.querySelector('.tree-label')?.textContent === 'Bilder').click());
    assert.equal(await folderCount('Bilder'), '3');
    runTool('vips', ['black', join(h.home, 'Bilder', 'foto-4.jpg'), '32', '24', '--bands', '3']);
    await emit('refresh-active-folder');
    await h.waitFor(() => [...document.querySelectorAll('.source-pane [role=treeitem]')].some((r) => r.querySelector('.tree-label')?.textContent === 'Bilder' && r.querySelector('.tree-count')?.textContent === '4'), { what: 'the counted folder', timeoutMs: 20000 });
  });

  scenario('photos without place names say why, and a new attempt names them', async () => {
    await clickTab('Orte');
    await h.waitFor(() => !!document.querySelector('.place-names-notice button'), { what: 'the notice on unnamed photos' });
    assert.equal((await notice()).text.startsWith('3 Fotos mit GPS-Position haben noch keinen Ortsnamen.'), true);
    // The first lookup meets the refusing service.
    await h.run(() => document.querySelector('.place-names-notice button').click());
    await h.waitFor(() => document.querySelector('.place-names-notice button')?.textContent === 'Erneut versuchen', { what: 'the failure', timeoutMs: 30000 });
    assert.deepEqual(await notice(), {
      text: `3 Fotos mit GPS-Position haben noch keinen Ortsnamen. Ortsnamen konnten nicht ermittelt werden: Der Ortsdienst ${geocoderUrl} lehnt die Anfrage ab (HTTP-Status 403).`,
      button: 'Erneut versuchen',
    });
    await h.screenshot('ui-newcomer-places-failed-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-newcomer-places-failed-1100x700');

    refusing = false;
    await h.run(() => document.querySelector('.place-names-notice button').click());
    await h.waitFor(() => !document.querySelector('.place-names-notice') && [...document.querySelectorAll('.source-pane .tree-label')].some((l) => l.textContent === 'Deutschland'), { what: 'the named places', timeoutMs: 30000 });
    await h.screenshot('ui-newcomer-places-named-1100x700');
    await windowSize(h, 1440, 900);
    await h.screenshot('ui-newcomer-places-named-1440x900');
    await clickTab('Ordner');
  });

  scenario('without a browser the help pages open in a window of their own', async () => {
    const opened = await h.run(() => window.__LUMORA__.invoke('open_ffmpeg_download', {}));
    assert.equal(opened.ok, true, JSON.stringify(opened));
    windowNamed('Lumora – FFmpeg Installation');
    await sleep(1500);
    screenGrab('ui-newcomer-help-ffmpeg');
    // The help menu reaches the same window: F10 opens the first menu, Left wraps round to "Hilfe",
    // Up three times skips "Deinstallieren …" and "Shortcuts…" to "Handbuch Lumora…".
    const main = windowNamed('Lumora');
    for (const key of ['F10', 'Left', 'Up', 'Up', 'Up']) {
      pressIn(main, key);
      await sleep(300);
    }
    x('xdotool', ['key', 'Return']);
    windowNamed('Lumora – Handbuch');
    await sleep(1500);
    screenGrab('ui-newcomer-help-manual');
  });

  scenario('the save dialog starts in the home folder', async () => {
    await h.run(() => {
      window.__savedAs = window.__LUMORA__.invoke('save_catalog_as', {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) }));
      return true;
    });
    const dialog = windowNamed('Katalog speichern');
    await sleep(800);
    screenGrab('ui-newcomer-save-dialog');
    pressIn(dialog, 'Return');
    const saved = await h.waitFor(() => window.__savedAs, { what: 'the saved catalogue', timeoutMs: 20000 });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    // In the home folder under its suggested name, not in the folder the app was started from.
    assert.equal(dirname(saved.v.path), h.home, saved.v.path);
    assert.ok(existsSync(saved.v.path));
  });
});
