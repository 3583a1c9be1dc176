// Helpers of the front-end scenarios and the grid benchmark: a large generated catalogue written
// straight into the app's catalogue file, the window size, and measurements taken inside the page.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const catalogFile = (home) => join(home, 'data', 'de.lumora.app', 'catalog.sqlite3');

// `count` JPEGs of `size` in five colours (copies of five files): enough files for an import to run a
// few seconds, and thumbnails that show which card is which.
export function photoFolder(dir, count, size = '64x48') {
  mkdirSync(dir, { recursive: true });
  const colors = ['0x3f7cac', '0xd08c3a', '0x5a9a5a', '0x9a4f8c', '0xc9b037'];
  const originals = colors.map((c, i) => {
    const file = join(dir, `bild-${String(i + 1).padStart(5, '0')}.jpg`);
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${c}:s=${size}`, '-frames:v', '1', file], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`ffmpeg: ${r.stderr}`);
    return file;
  });
  for (let i = originals.length + 1; i <= count; i++) copyFileSync(originals[i % originals.length], join(dir, `bild-${String(i).padStart(5, '0')}.jpg`));
}

// The app's catalogue file filled with `count` generated photos by the seeding program, before the
// app starts (a Harness's `prepare`).
export function seedCatalog(home, count) {
  mkdirSync(dirname(catalogFile(home)), { recursive: true });
  const seeded = spawnSync(process.env.LUMORA_SEED_CATALOG, [catalogFile(home), String(count)], { encoding: 'utf8' });
  if (seeded.status !== 0) throw new Error(`seed: ${seeded.stderr}`);
}

// Runs SQL on the catalogue through python's sqlite3 module, which can register what the app registers
// on its own connections: the natural file-name collation its indexes use (digit runs by value, the
// rest without case) and folder_of, which the triggers keeping the folder counts call (the folder an
// item lies in: trailing "/" of a longer path dropped, then everything before the last "/").
const runner = `
import re, sqlite3, sys
def key(s):
    return [(0, int(p), '') if p.isdigit() else (1, 0, p.casefold()) for p in re.findall(r'\\d+|\\D+', s)]
def natural(a, b):
    ka, kb = key(a), key(b)
    return (ka > kb) - (ka < kb)
def folder_of(p):
    if p is None:
        return None
    if len(p) > 1:
        p = p.rstrip('/')
    i = p.rfind('/')
    if i < 0 or p == '/':
        return None
    return '/' if i == 0 else p[:i]
db = sqlite3.connect(sys.argv[1], timeout=10, isolation_level=None)
db.create_collation('NATURAL_FILENAME', natural)
db.create_function('folder_of', 1, folder_of, deterministic=True)
db.executescript(sys.stdin.read())
`;

export function sql(file, script) {
  const r = spawnSync('python3', ['-c', runner, file], { input: script, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite: ${r.stderr}`);
  return r.stdout;
}

// Thumbnails that every generated row points at, in the catalogue's own thumbnail folder, as the app
// serves thumbnails from nowhere else (the catalogue file must exist). They are as large and as varied
// as real ones (a 640 px picture with grain, tens of kilobytes each), so the grid pays what it pays for
// real pictures: the bytes through the bridge and a decode per card in view.
export function sharedThumbnails(home, count = 48) {
  const r = spawnSync(
    'python3',
    ['-c', "import sqlite3, sys; row = sqlite3.connect(sys.argv[1]).execute(\"SELECT value FROM catalog_meta WHERE key='cache_id'\").fetchone(); print(row[0] if row else 'main')", catalogFile(home)],
    { encoding: 'utf8' },
  );
  if (r.status !== 0) throw new Error(`sqlite: ${r.stderr}`);
  // The folder name keeps letters, digits, blanks, "-" and "_"; any other character becomes "_".
  const cacheId = [...r.stdout.trim()].map((c) => (/[A-Za-z0-9 _-]/.test(c) ? c : '_')).join('');
  const dir = join(home, 'data', 'de.lumora.app', 'catalog-caches', cacheId, 'thumbnails');
  mkdirSync(dir, { recursive: true });
  const f = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=640x480:r=5', '-vf', 'noise=alls=12:allf=t', '-frames:v', String(count), '-q:v', '6', join(dir, 'shared-%02d.jpg')]);
  if (f.status !== 0) throw new Error(`ffmpeg: ${f.stderr}`);
  return Array.from({ length: count }, (_, i) => join(dir, `shared-${String(i + 1).padStart(2, '0')}.jpg`));
}

// `count` image rows in 25 year folders with a few hundred subfolders each, names in a known order,
// with identities, current thumbnails and their image analysis done: a catalogue at rest, so the jobs
// that start with the window find nothing to do.
export function generateAssets(home, count, thumbs) {
  const cases = thumbs.map((t, i) => `WHEN ${i} THEN '${t.replace(/'/g, "''")}'`).join(' ');
  sql(
    catalogFile(home),
    `BEGIN IMMEDIATE;
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
     INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, captured_at, width, height, thumb_path, asset_uuid, thumbnail_version)
     SELECT i,
            '/home/e2e/Bilder/' || (2000 + i % 25) || '/Ordner ' || (i % 397) || '/bild-' || printf('%06d', i) || '.jpg',
            'bild-' || printf('%06d', i) || '.jpg', 'jpg', 200000 + i * 7, 1600000000 + i, 1700000000,
            1500000000 + i * 60, 4000, 3000, CASE i % ${thumbs.length} ${cases} END,
            printf('%08x-0000-4000-8000-%012x', i, i), 2
     FROM n;
     INSERT INTO asset_analysis(asset_id, visual_hash_version, visual_hash_indexed_at, updated_at)
     SELECT id, 2, 1700000000, 1700000000 FROM assets WHERE id <= ${count};
     COMMIT;`,
  );
}

// Leaves full screen and gives the window the size of a smaller screen.
export async function windowSize(h, width, height) {
  await h.run(() => window.__LUMORA__.window.current().setFullscreen(false));
  await h.waitFor(async () => !(await window.__LUMORA__.window.current().isFullscreen()), { what: 'normal size' });
  for (let i = 0; i < 20; i++) {
    await h.request('POST', h.s('/window/rect'), { width, height });
    await sleep(200);
    const r = await h.run(() => [window.innerWidth, window.innerHeight]);
    if (Math.abs(r.value[0] - width) <= 40 && Math.abs(r.value[1] - height) <= 80) return r.value;
  }
  throw new Error('the window did not take its size');
}

export const mainWindow = (h) =>
  h.waitFor(() => !!document.querySelector('.app-shell[data-ready=true]') && !document.querySelector('.startup-gate'), {
    what: 'the main window',
    timeoutMs: 20000,
  });

// Clicks the answer `label` of the open confirmation.
// Imports `folder` through the window's bridge and waits until the import and its thumbnails are done.
export async function importFolder(h, folder) {
  // A job the app started by itself (the check of a seeded catalogue) refuses an import until it ends.
  const end = Date.now() + 60000;
  for (;;) {
    const r = await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), folder);
    if (r.ok || r.message !== 'Es läuft bereits ein Import' || Date.now() > end) break;
    await sleep(200);
  }
  await h.waitFor(
    async () => {
      const [imports, thumbs] = await Promise.all([window.__LUMORA__.invoke('import_progress', {}), window.__LUMORA__.invoke('thumbnail_progress', {})]);
      return !imports.running && !thumbs.running && imports.message !== 'Bereit';
    },
    { what: 'the import and its thumbnails', timeoutMs: 60000 },
  );
}

export const press = (h, label) =>
  h.run((l) => {
    const button = [...document.querySelectorAll('.confirm-dialog-panel footer button')].find((b) => b.textContent === l);
    if (!button) throw `no button ${l}`;
    button.click();
    return true;
  }, label);

// The confirmation titled `title` once it is open: its text and its answers in order.
// Keys held down together as a real keyboard would send them, let go in reverse order
// (for example keyChord(h, keys.control, keys.shift, 'z')).
export const keys = { control: '\uE009', shift: '\uE008' };
export const keyChord = (h, ...values) =>
  h.request('POST', h.s('/actions'), {
    actions: [{ type: 'key', id: 'chord', actions: [...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))] }],
  });

export async function waitQuestion(h, title) {
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    const r = await h.run((t) => {
      const d = document.querySelector(`.confirm-dialog-panel[aria-label="${t}"]`);
      return d && { text: d.querySelector('.confirm-dialog-message')?.textContent, buttons: [...d.querySelectorAll('footer button')].map((b) => b.textContent) };
    }, title);
    if (r.ok && r.value) return r.value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for the question "${title}"`);
}

export async function reload(h) {
  await h.run(() => location.reload());
  await sleep(300);
  await mainWindow(h);
}

// Inside the page: scrolls the grid to `top` and answers how long until the next frame was drawn,
// and until every card in view shows its final picture, loaded (or `null` when that takes over `limitMs`).
export function measureScroll(h, top, limitMs = 5000) {
  return h.run(
    (t, limit) =>
      new Promise((resolve) => {
        const grid = document.querySelector('.asset-grid');
        const start = performance.now();
        grid.scrollTop = t;
        let frame = null;
        const settled = () => {
          const view = grid.getBoundingClientRect();
          const cards = [...grid.querySelectorAll('.asset-card')].filter((c) => {
            const r = c.getBoundingClientRect();
            return r.bottom > view.top && r.top < view.bottom;
          });
          // A picture counts once it is decoded to its size, not when its element is in place.
          const drawn = (c) => {
            if (c.classList.contains('placeholder') || c.querySelector('.thumb-pending')) return false;
            const img = c.querySelector('img.thumb');
            return !img || (img.complete && img.naturalWidth > 0);
          };
          return cards.length > 0 && cards.every(drawn);
        };
        const poll = () => {
          const now = performance.now();
          if (frame === null) frame = now - start;
          if (settled()) return resolve({ frame, drawn: now - start, cards: grid.querySelectorAll('.asset-card').length });
          if (now - start > limit) return resolve({ frame, drawn: null, cards: grid.querySelectorAll('.asset-card').length });
          requestAnimationFrame(poll);
        };
        requestAnimationFrame(() => requestAnimationFrame(poll));
      }),
    top,
    limitMs,
  );
}

export const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? (v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2) : NaN;
};

// Opens the context menu of the card named `name`, at its middle or at the given point of the window.
export const openCardMenu = (h, name, at = null) =>
  h.run(
    (n, p) => {
      const card = [...document.querySelectorAll('.asset-card')].find((c) => c.querySelector('.card-name')?.textContent === n);
      if (!card) throw `no card ${n}`;
      const r = card.getBoundingClientRect();
      const x = p ? p[0] : r.left + r.width / 2;
      const y = p ? p[1] : r.top + 40;
      card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y }));
      return true;
    },
    name,
    at,
  );

// Clicks the menu entry `label` once it is shown (a submenu row opens its panel on a click).
export async function clickMenuEntry(h, label) {
  for (let i = 0; i < 50; i++) {
    const r = await h.run((l) => {
      const item = [...document.querySelectorAll('.grid-context-menu [role=menuitem]')].find((b) => b.firstChild?.textContent === l);
      if (!item) return false;
      item.click();
      return true;
    }, label);
    if (r.value) return;
    await sleep(100);
  }
  throw new Error(`no menu entry ${label}`);
}
