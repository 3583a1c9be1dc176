// A folder imported from the window while the app's data and cache folders lie on an almost full
// file system: the page stays, the import stops with its German message, and the catalogue is whole.
// Needs root (it mounts a small tmpfs); otherwise the scenario is skipped with the reason.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, fstatSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { catalogFile, mainWindow, photoFolder, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-full-disk-'));
const answers = join(work, 'dialog-answers.json');
const photos = join(work, 'Fotos');
// A home of the test's own, so that the mounts in it are gone before it is removed.
const home = join(work, 'home');
mkdirSync(home);
const mounts = [];

const run = (program, args) => spawnSync(program, args, { encoding: 'utf8' });
const canMount = process.getuid?.() === 0;

// Fills the file system of `folder` with a file of the test's until `leftBytes` remain.
function fillUpTo(folder, leftBytes) {
  const file = join(folder, 'filler');
  const fd = openSync(file, 'w');
  const block = Buffer.alloc(64 * 1024, 0x66);
  try {
    for (;;) writeSync(fd, block);
  } catch {
    // full
  }
  const size = fstatSync(fd).size;
  ftruncateSync(fd, Math.max(0, size - leftBytes));
  closeSync(fd);
}

const h = new Harness({
  app,
  artifacts,
  env: { LUMORA_TEST_DIALOG_ANSWERS: answers },
  home,
  // Data and cache each on a tmpfs of 8 MB; once the app has started, all but 300 KB of each is taken.
  prepare: (home) => {
    for (const name of ['data', 'cache']) {
      const folder = join(home, name);
      const r = run('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', folder]);
      if (r.status !== 0) throw new Error(`mount: ${r.stderr}`);
      mounts.push(folder);
    }
  },
});
const scenario = scenarioOf(h, 'full-disk-');

describe('an import onto an almost full disk', { skip: canMount ? false : 'needs root to mount a small tmpfs' }, () => {
  before(async () => {
    photoFolder(photos, 3000, '320x240');
    await h.start();
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    for (const folder of mounts) fillUpTo(folder, 300 * 1024);
  });
  after(async () => {
    await h.stop();
    for (const folder of mounts.reverse()) run('umount', ['-l', folder]);
    rmSync(work, { recursive: true, force: true });
  });

  scenario('the page stays and the import stops with the German message; the catalogue is whole', async () => {
    await h.waitFor(() => !!document.querySelector('.empty-state .primary'), { what: 'the empty state with its button' });
    writeFileSync(answers, JSON.stringify([photos]));
    await h.run(() => document.querySelector('.empty-state .primary').click());
    const done = await h.waitFor(
      async () => {
        const p = await window.__LUMORA__.invoke('import_progress', {});
        return p.running || p.message === 'Bereit' ? null : p;
      },
      { what: 'the import to end', timeoutMs: 120000 },
    );
    assert.equal(
      done.message,
      'Importfehler: Nicht genug Speicherplatz: Der Import wurde angehalten. Was bis dahin katalogisiert wurde, bleibt erhalten.',
    );
    // The page lives on a while after, through the thumbnail phase and the grid's reload.
    for (let i = 0; i < 10; i++) {
      await new Promise((r) => setTimeout(r, 500));
      const alive = await h.run(() => document.querySelector('.app-shell')?.dataset.ready ?? 'none');
      assert.equal(alive.value, 'true');
    }
    // Its panel is gone with the run, so the window says why it stopped.
    const shown = await h.waitFor(() => document.querySelector('.message-dialog-text')?.value ?? null, {
      what: 'the message dialog',
    });
    assert.equal(shown, done.message);
    await h.screenshot('full-disk-after-import-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('full-disk-after-import-1100x700');
    // Browsing on the full disk: the folder's rows, the grid scrolled to its end and back, and the
    // page's own storage written. The page is the one loaded at the start: a web process that ended
    // would have been replaced by a reloaded page without this mark.
    await h.run(() => {
      window.__fullDiskMark = 'vor dem Blättern';
    });
    await h.run(() => document.querySelector('.source-pane .folder-tree [role=treeitem]')?.click());
    for (let i = 0; i < 6; i++) {
      await h.run((end) => {
        const grid = document.querySelector('.asset-grid');
        if (grid) grid.scrollTop = end ? grid.scrollHeight : 0;
      }, i % 2 === 0);
      await new Promise((r) => setTimeout(r, 300));
    }
    await h.run(() => {
      try {
        localStorage.setItem('lumora-full-disk-probe', 'x'.repeat(512 * 1024));
      } catch {
        // a full disk may refuse it; the page must live on either way
      }
    });
    await new Promise((r) => setTimeout(r, 1000));
    const mark = await h.run(() => [window.__fullDiskMark ?? 'neu geladen', document.querySelector('.app-shell')?.dataset.ready]);
    assert.deepEqual(mark.value, ['vor dem Blättern', 'true']);
    // The file's own structure; the order of the app's collation is not what is in question here.
    const check = [
      'import sqlite3, sys',
      'db = sqlite3.connect(sys.argv[1])',
      "db.create_collation('NATURAL_FILENAME', lambda a, b: (a > b) - (a < b))",
      "print(db.execute('PRAGMA quick_check').fetchone()[0])",
    ].join('\n');
    const integrity = run('python3', ['-c', check, catalogFile(h.home)]);
    assert.equal(integrity.stdout.trim(), 'ok', integrity.stderr);
    const stats = await h.run(() => window.__LUMORA__.invoke('catalog_stats', {}));
    // What was committed before the disk ran full stays; the batch it could not write is gone whole.
    assert.ok(stats.value.asset_count > 0 && stats.value.asset_count <= done.imported, JSON.stringify(stats.value));
  });
});
