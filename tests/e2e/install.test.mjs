// Installing for the desktop: `cmake --install` into a temporary prefix, the .desktop file checked
// by desktop-file-validate, the installed `lumora` started under Xvfb, and its uninstall preview
// finding the installed files through their manifest.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Harness } from './harness.mjs';
import { mainWindow, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

// A prefix with a space: the Exec line must quote it.
const root = mkdtempSync(join(tmpdir(), 'lumora-install-'));
const prefix = join(root, 'mein prefix');
const installed = join(prefix, 'bin', 'lumora');
const desktopFile = join(prefix, 'share', 'applications', 'de.lumora.app.desktop');
const manifest = join(prefix, 'share', 'lumora', 'install-manifest.txt');

const h = new Harness({ app: installed, artifacts });

describe('make install into a prefix', () => {
  before(() => {
    const r = spawnSync('cmake', ['--install', dirname(app), '--prefix', prefix], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr + r.stdout);
  });
  after(async () => {
    await h.stop();
    rmSync(root, { recursive: true, force: true });
  });

  test('puts the program, its resources, icons and desktop entry in place and lists every file', () => {
    const files = readFileSync(manifest, 'utf8').trim().split('\n');
    for (const f of [
      installed,
      desktopFile,
      manifest,
      join(prefix, 'share', 'lumora', 'resources', 'Handbuch.html'),
      join(prefix, 'share', 'icons', 'hicolor', '32x32', 'apps', 'de.lumora.app.png'),
      join(prefix, 'share', 'icons', 'hicolor', '128x128', 'apps', 'de.lumora.app.png'),
      join(prefix, 'share', 'icons', 'hicolor', '256x256', 'apps', 'de.lumora.app.png'),
    ]) {
      assert.ok(files.includes(f), `${f} in the manifest`);
      assert.ok(existsSync(f), `${f} installed`);
    }
    for (const f of files) assert.ok(existsSync(f), `${f} listed but not installed`);

    const validate = spawnSync('desktop-file-validate', [desktopFile], { encoding: 'utf8' });
    assert.equal(validate.status, 0, validate.stdout + validate.stderr);
    assert.equal(validate.stdout.trim(), '');
    const entry = readFileSync(desktopFile, 'utf8');
    assert.match(entry, new RegExp(`^Exec="${installed.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}"$`, 'm'));
    assert.match(entry, /^Icon=de\.lumora\.app$/m);
  });

  test('the installed program starts and its uninstall preview names the installed files', async () => {
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, init.message);
    const r = await h.run(() =>
      window.__LUMORA__.invoke('uninstall_plan', { catalogs: false, affinity: false, extraCatalogs: [] }),
    );
    assert.equal(r.ok, true, r.message);
    assert.equal(r.value.executable, installed);
    for (const f of [installed, desktopFile, manifest]) assert.ok(r.value.targets.includes(f), `${f} is a target`);
    assert.ok(r.value.targets.includes(join(prefix, 'share', 'lumora', 'resources', 'Handbuch.html')));
    // The dialog speaks of the installed copy and how many files of its list go.
    const files = readFileSync(manifest, 'utf8').trim().split('\n');
    assert.equal(r.value.notes[0], `Die installierte Lumora in „${prefix}“ geht mit den ${files.length} Dateien ihrer Installationsliste in den Papierkorb: Programm, Hilfeseiten, Symbole und Desktop-Eintrag.`);
    // The data folder of the app stays; its caches go.
    assert.ok(r.value.retained.includes(join(h.home, 'data', 'de.lumora.app')), JSON.stringify(r.value.retained));
    // The window's start-up backfills may still run for a moment; the refusal for them comes first.
    const stale = await h.waitFor(
      async () => {
        const text = await window.__LUMORA__.invoke('uninstall_execute', { token: 'stale' }).catch((e) => `error: ${e}`);
        return text.includes('Hintergrundaufträge') ? null : text;
      },
      { what: 'the background jobs to end' },
    );
    assert.equal(stale, 'error: Die Vorschau ist veraltet. Bitte erneut öffnen.');
  });

  test('the uninstall dialog of the window shows the plan first; cancelling moves nothing', async () => {
    try {
      await mainWindow(h);
      await windowSize(h, 1440, 900);
      await h.run(() => window.__LUMORA__.emit('uninstall', null));
      const plan = await h.waitFor(
        () => {
          const d = document.querySelector('[role=dialog][aria-label="Lumora deinstallieren"]');
          return d?.querySelector('.uninstall-targets') && [...d.querySelectorAll('.uninstall-targets li')].map((li) => li.textContent);
        },
        { what: 'the plan in the dialog' },
      );
      for (const f of [installed, desktopFile, manifest]) assert.ok(plan.includes(f), `${f} is listed`);
      const notes = await h.run(() => [...document.querySelectorAll('.uninstall-notes li')].map((li) => li.textContent));
      assert.match(notes.value[0], /^Die installierte Lumora in „/);
      assert.ok(!notes.value.some((n) => /gebündelt|\.app\b/.test(n)), JSON.stringify(notes.value));
      const execute = () =>
        h.run(() => [...document.querySelectorAll('.uninstall-panel footer button')].find((b) => b.textContent.startsWith('App beenden')).disabled).then((r) => r.value);
      assert.equal(await execute(), true, 'nothing runs before the list is confirmed');
      await h.screenshot('ui-uninstall-1440');
      await windowSize(h, 1100, 700);
      await h.screenshot('ui-uninstall-1100');
      await h.run(() => document.querySelector('.uninstall-confirm input').click());
      assert.equal(await execute(), false);
      await h.run(() => [...document.querySelectorAll('.uninstall-panel footer button')].find((b) => b.textContent === 'Abbrechen').click());
      await sleep(500);
      const gone = await h.run(() => !document.querySelector('.uninstall-panel') && !!document.querySelector('.app-shell'));
      assert.equal(gone.value, true);
      for (const f of plan) assert.ok(existsSync(f), `${f} is still in place`);
      const trash = join(h.home, 'data', 'Trash', 'files');
      assert.deepEqual(existsSync(trash) ? readdirSync(trash) : [], []);
    } catch (error) {
      error.message += ` (screenshot: ${await h.screenshot('failed-ui-uninstall')})`;
      throw error;
    }
  });
});
