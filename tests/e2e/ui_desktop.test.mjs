// The catalogue checks and the missing-file search from the window, and the grid's entries that hand
// a file to the desktop, through the real app: a folder with one broken photo is imported, the check
// for preview failures finds it, files deleted on disk are found missing; "Öffnen mit" starts
// recording applications of a fake desktop, and "Kopieren" puts the file on the X clipboard.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, scenarioOf } from './harness.mjs';
import { clickMenuEntry, importFolder, mainWindow, openCardMenu, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-desktop-'));
const photos = join(work, 'Fotos');
const answers = join(work, 'dialog-answers.json');
const opened = join(work, 'opened');
let editorDesktop = '';

// Two recording applications: the default photo viewer (what "Vorschau" means here) and an editor
// that is only found through the application chooser. Each start leaves one file with its name and
// arguments.
function fakeDesktop(home) {
  mkdirSync(opened, { recursive: true });
  const record = join(home, 'bin', 'record');
  mkdirSync(dirname(record), { recursive: true });
  writeFileSync(record, `#!/bin/sh\nf="${opened}/$$"\nprintf '%s\\n' "$@" > "$f.tmp"\nmv "$f.tmp" "$f.call"\n`);
  chmodSync(record, 0o755);
  const apps = join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'lumora-e2e-viewer.desktop'), `[Desktop Entry]\nType=Application\nName=E2E-Betrachter\nExec=${record} viewer %F\nMimeType=image/jpeg;\n`);
  editorDesktop = join(apps, 'lumora-e2e-editor.desktop');
  writeFileSync(editorDesktop, `[Desktop Entry]\nType=Application\nName=E2E-Editor\nExec=${record} editor %F\nNoDisplay=true\n`);
  writeFileSync(join(home, 'config', 'mimeapps.list'), '[Default Applications]\nimage/jpeg=lumora-e2e-viewer.desktop\n');
}

// The calls recorded so far, each as its lines (the application's marker, then the files).
const calls = () =>
  readdirSync(opened)
    .filter((f) => f.endsWith('.call'))
    .map((f) => readFileSync(join(opened, f), 'utf8').trim().split('\n'));

const h = new Harness({ app, artifacts, env: { LUMORA_TEST_DIALOG_ANSWERS: answers }, prepare: fakeDesktop });
const scenario = scenarioOf(h, 'ui-desktop-');

function photoFolder(dir, count) {
  mkdirSync(dir, { recursive: true });
  const first = join(dir, 'bild-01.jpg');
  const r = spawnSync('vips', ['black', first, '64', '48', '--bands', '3'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`vips: ${r.stderr}`);
  for (let i = 2; i <= count; i++) copyFileSync(first, join(dir, `bild-${String(i).padStart(2, '0')}.jpg`));
  // The planted fault: a photo that is no JPEG at all, so its preview fails.
  writeFileSync(join(dir, 'kaputt.jpg'), 'kein Bild, nur Text');
}

const invoke = (cmd, args = {}) => h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args).then((r) => r.value);
const cardMenu = (name) => openCardMenu(h, name);
const menuEntry = (label) => clickMenuEntry(h, label);
async function waitCalls(n) {
  for (let i = 0; i < 100; i++) {
    const list = calls();
    if (list.length >= n) return list;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`only ${calls().length} of ${n} application starts recorded`);
}
const clickButton = (label) =>
  h.run((l) => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent === l && !b.disabled);
    if (!button) throw `no button ${l}`;
    button.click();
    return true;
  }, label);

describe('catalogue checks and desktop entries of the window', () => {
  before(async () => {
    photoFolder(photos, 8);
    await h.start();
    await mainWindow(h);
    await importFolder(h, photos);
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 9, { what: 'the imported grid' });
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('the check for preview failures finds the broken photo and reports why', async () => {
    await windowSize(h, 1440, 900);
    await h.run(() => window.__LUMORA__.emit('open-preferences', null));
    await h.waitFor(() => !!document.querySelector('[role=dialog][aria-label=Voreinstellungen]'), { what: 'the preferences' });
    await h.screenshot('ui-desktop-preferences-1440');
    await clickButton('Dateien mit Vorschaufehlern finden');
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Dateien mit Vorschaufehlern: 1 Treffer im gesamten Katalog', { what: 'the status of the check' });
    const shown = await h.waitFor(
      () => {
        const names = [...document.querySelectorAll('.asset-card:not(.placeholder) .card-name')].map((e) => e.textContent);
        return names.length === 1 && { names, title: document.querySelector('.toolbar-title h1')?.textContent };
      },
      { what: 'the hit in the grid' },
    );
    assert.deepEqual(shown, { names: ['kaputt.jpg'], title: 'Dateien mit Vorschaufehlern' });
    assert.equal((await h.run(() => !!document.querySelector('[aria-label=Voreinstellungen]'))).value, false);
    await h.run(() => window.__LUMORA__.emit('open-preferences', null));
    const report = await h.waitFor(() => document.querySelector('.cleanup-errors summary')?.textContent, { what: 'the error report' });
    assert.equal(report, 'Fehlerbericht der letzten Suche (1)');
    assert.match((await h.run(() => document.querySelector('.cleanup-errors pre').textContent)).value, /kaputt\.jpg/);
    await windowSize(h, 1100, 700);
    await h.run(() => document.querySelector('.cleanup-errors').setAttribute('open', ''));
    await h.screenshot('ui-desktop-preferences-errors-1100');
    await clickButton('Fertig');
  });

  scenario('files deleted on disk are found missing over the whole catalogue and selected', async () => {
    rmSync(join(photos, 'bild-03.jpg'));
    rmSync(join(photos, 'bild-07.jpg'));
    await windowSize(h, 1440, 900);
    await h.run(() => window.__LUMORA__.emit('open-preferences', null));
    await h.waitFor(() => !!document.querySelector('[aria-label=Voreinstellungen]'), { what: 'the preferences' });
    await clickButton('Nicht mehr vorhandene Dateien suchen');
    await h.waitFor(() => document.querySelector('.status-text')?.value === '2 fehlende Dateien ausgewählt', { what: 'the status of the search', timeoutMs: 20000 });
    const shown = await h.waitFor(
      () => {
        const cards = [...document.querySelectorAll('.asset-card:not(.placeholder)')];
        return (
          cards.length === 2 && {
            names: cards.map((c) => c.querySelector('.card-name').textContent),
            missing: cards.every((c) => c.classList.contains('missing')),
            selected: cards.every((c) => c.classList.contains('selected')),
            title: document.querySelector('.toolbar-title h1')?.textContent,
          }
        );
      },
      { what: 'the missing files in the grid' },
    );
    assert.deepEqual(shown, { names: ['bild-03.jpg', 'bild-07.jpg'], missing: true, selected: true, title: 'Nicht mehr vorhandene Dateien' });
    await h.screenshot('ui-desktop-missing-1440');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-desktop-missing-1100');
  });

  scenario('"Öffnen mit" starts the default photo viewer for "Vorschau" and a chosen application, which joins the list', async () => {
    await h.run(() => [...document.querySelectorAll('.nav-tabs button')].find((b) => b.textContent === 'Ordner').click());
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 9, { what: 'all files again' });
    await windowSize(h, 1440, 900);
    await cardMenu('bild-01.jpg');
    await menuEntry('Öffnen mit');
    await h.waitFor(() => document.querySelector('.context-submenu')?.style.visibility === 'visible', { what: 'the open-with submenu' });
    await h.screenshot('ui-desktop-open-with-1440');
    // The default list names the photo editor and two upscalers, which are not installed here.
    const entries = () => h.run(() => [...document.querySelectorAll('.context-submenu [role=menuitem]')].map((b) => b.firstChild?.textContent)).then((r) => r.value);
    assert.deepEqual(await entries(), ['Vorschau', 'Andere App wählen…']);
    await menuEntry('Vorschau');
    const [viewer] = await waitCalls(1);
    assert.deepEqual(viewer, ['viewer', join(photos, 'bild-01.jpg')]);
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Geöffnet mit Vorschau', { what: 'the notice' });

    writeFileSync(answers, JSON.stringify([editorDesktop]));
    await windowSize(h, 1100, 700);
    await cardMenu('bild-02.jpg');
    await menuEntry('Öffnen mit');
    await h.waitFor(() => document.querySelector('.context-submenu')?.style.visibility === 'visible', { what: 'the open-with submenu' });
    await h.screenshot('ui-desktop-open-with-1100');
    assert.deepEqual(await entries(), ['Vorschau', 'Andere App wählen…']);
    await menuEntry('Andere App wählen…');
    const all = await waitCalls(2);
    assert.deepEqual(all.find((c) => c[0] === 'editor'), ['editor', join(photos, 'bild-02.jpg')]);
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Geöffnet mit lumora-e2e-editor', { what: 'the notice' });
    const list = await h.run(() => JSON.parse(localStorage.getItem('lumora-open-with-apps')));
    assert.deepEqual(list.value, ['Vorschau', 'Affinity', 'Topaz Photo', 'Topaz Gigapixel', editorDesktop]);
    // The chosen application is installed, so the menu offers it from now on.
    await cardMenu('bild-05.jpg');
    await menuEntry('Öffnen mit');
    await h.waitFor(() => document.querySelector('.context-submenu')?.style.visibility === 'visible', { what: 'the open-with submenu' });
    await h.waitFor(() => document.querySelectorAll('.context-submenu [role=menuitem]').length === 3, { what: 'the chosen editor in the list' });
    assert.deepEqual(await entries(), ['Vorschau', 'lumora-e2e-editor', 'Andere App wählen…']);
    await h.run(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  });

  scenario('"Kopieren" puts the file on the clipboard for file managers and other applications', async () => {
    await cardMenu('bild-04.jpg');
    await menuEntry('Kopieren');
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Kopiert', { what: 'the notice' });
    const here = dirname(fileURLToPath(import.meta.url));
    const r = spawnSync('/usr/bin/python3', [join(here, 'clipboard_read.py')], { encoding: 'utf8', env: { ...process.env, DISPLAY: h.display }, timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    const [targets, uris, copied] = r.stdout.split('\n');
    const uri = `file://${join(photos, 'bild-04.jpg')}`;
    assert.ok(targets.split(' ').includes('text/uri-list'), targets);
    assert.equal(uris, uri);
    assert.equal(copied, `copy ${uri}`);
  });
});
