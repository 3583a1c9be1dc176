// The source pane through the real app: a generated tree of nested folders with photos taken over two
// years in three places is imported (the places named by a stand-in geocoder), then the folder, time and
// place trees show counts that match the grid after each click.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { mainWindow, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

// Reverse lookups answered by latitude, as the public service would for these towns.
const towns = {
  52.52: { city: 'Berlin', state: 'Berlin', country: 'Deutschland' },
  54.09: { city: 'Rostock', state: 'Mecklenburg-Vorpommern', country: 'Deutschland' },
  40.42: { city: 'Madrid', country: 'Spanien' },
};
const geocoder = createServer((req, res) => {
  const lat = Number(new URL(req.url, 'http://x').searchParams.get('lat'));
  const address = towns[Math.round(lat * 100) / 100];
  res.writeHead(address ? 200 : 404, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(address ? { display_name: Object.values(address).join(', '), address } : { error: 'Unable to geocode' }));
});
await new Promise((resolve) => geocoder.listen(0, '127.0.0.1', resolve));
geocoder.unref();

const h = new Harness({ app, artifacts, env: { LUMORA_GEOCODER_URL: `http://127.0.0.1:${geocoder.address().port}` } });

const scenario = scenarioOf(h, 'ui-source-');

// Folder (below Bilder) → the dates its photos were taken and where (latitude, longitude).
const berlin = ['52.52', 'N', '13.405', 'E'];
const rostock = ['54.09', 'N', '12.13', 'E'];
const madrid = ['40.4168', 'N', '3.7038', 'W'];
const tree = {
  'Sommer 2024': [
    ['2024:07:14 10:00:00', berlin],
    ['2024:07:14 11:30:00', berlin],
  ],
  'Sommer 2024/Strand': [['2024:07:15 09:00:00', rostock]],
  'Winter 2025': [
    ['2025:01:03 15:00:00', madrid],
    ['2025:01:04 16:00:00', madrid],
    ['2025:02:20 08:00:00', null],
  ],
};

// Rows of the pane's tree as the user sees them.
const paneRows = () =>
  h
    .run(() =>
      [...document.querySelectorAll('.source-pane [role=treeitem]')].map((r) => ({
        key: r.dataset.key,
        label: r.querySelector('.tree-label').textContent,
        count: r.querySelector('.tree-count').textContent,
      })),
    )
    .then((r) => r.value);
// Each waits until its row is drawn: a click re-renders the tree, and a row asked for too early is not there yet.
const clickIn = (key, inner) =>
  h.waitFor(
    `() => { const r = document.querySelector('.source-pane [role=treeitem][data-key="' + CSS.escape(${JSON.stringify(key)}) + '"]'); const t = r && ${inner ? `r.querySelector(${JSON.stringify(inner)})` : 'r'}; if (!t) return false; t.click(); return true; }`,
    { what: `the row ${key}` },
  );
const click = (key) => clickIn(key, null);
// Opens or closes a row by its marker.
const toggle = (key) => clickIn(key, '.tree-marker');

// Clicks each row in turn and waits until the toolbar counts what the row says.
async function eachRowMatchesTheGrid(rows) {
  for (const row of rows) {
    await click(row.key);
    await h.waitFor(`() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('${row.count} ${row.count === '1' ? 'Datei' : 'Dateien'} ')`, {
      what: `the grid of ${row.label} (${row.count})`,
    });
    const cards = await h.run(() => document.querySelectorAll('.asset-card[data-index]').length);
    assert.equal(String(cards.value), row.count, `cards of ${row.label}`);
  }
}

describe('source pane on an imported tree', () => {
  let root;
  before(async () => {
    await h.start();
    root = join(h.home, 'Bilder');
    let n = 0;
    for (const [folder, dates] of Object.entries(tree)) {
      mkdirSync(join(root, folder), { recursive: true });
      for (const [date, gps] of dates) {
        const file = join(root, folder, `foto-${++n}.jpg`);
        runTool('vips', ['black', file, '32', '24', '--bands', '3']);
        const position = gps ? [`-GPSLatitude=${gps[0]}`, `-GPSLatitudeRef=${gps[1]}`, `-GPSLongitude=${gps[2]}`, `-GPSLongitudeRef=${gps[3]}`] : [];
        runTool('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${date}`, ...position, file]);
        runTool('touch', ['-d', date.replace(/^(\d+):(\d+):(\d+)/, '$1-$2-$3'), file]);
      }
    }
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    await h.run((p) => window.__LUMORA__.invoke('start_import', { path: p }), root);
    await h.waitFor(async () => !(await window.__LUMORA__.invoke('import_progress', {})).running, { what: 'the import', timeoutMs: 60000 });
    // The statistics' first tree has no counts yet; the counted one follows.
    await h.waitFor(
      () => [...document.querySelectorAll('.source-pane [role=treeitem]')].some((r) => r.querySelector('.tree-label').textContent === 'Bilder' && r.querySelector('.tree-count').textContent === '6'),
      {
      what: 'the imported folder in the tree',
      timeoutMs: 20000,
    });
  });
  after(async () => {
    await h.stop();
    geocoder.close();
  });

  scenario('the folder tree counts what the grid shows for each folder', async () => {
    // Open the tree down to the innermost folder. A backfill finishing after the import reads the tree
    // again (first without counts): open and read until the counted tree stands.
    const expected = [
      ['Bilder', '6'],
      ['Sommer 2024', '3'],
      ['Strand', '1'],
      ['Winter 2025', '3'],
    ];
    let rows = [];
    for (const until = Date.now() + 15000; ; ) {
      for (const path of [root, join(root, 'Sommer 2024')]) {
        await h.run((p) => {
          const row = document.querySelector(`.source-pane [role=treeitem][data-key="${CSS.escape(p)}"]`);
          if (row?.getAttribute('aria-expanded') === 'false') row.querySelector('.tree-marker').click();
        }, path);
      }
      rows = (await paneRows()).filter((r) => r.key.startsWith(root));
      if (JSON.stringify(rows.map((r) => [r.label, r.count])) === JSON.stringify(expected) || Date.now() > until) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    assert.deepEqual(
      rows.map((r) => [r.label, r.count]),
      expected,
    );
    const all = (await paneRows()).find((r) => r.label === 'Alle Ordner');
    assert.equal(all.count, '6');
    await eachRowMatchesTheGrid(rows);
    await h.screenshot('ui-source-folders-1440x900');

    // Without subfolders a folder shows only its own files.
    await click(join(root, 'Sommer 2024'));
    await h.run(() => document.querySelector('.source-pane [role=switch]').click());
    await h.waitFor(() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('2 Dateien '), { what: 'two files without the subfolder' });
    await h.run(() => document.querySelector('.source-pane [role=switch]').click());
    await h.waitFor(() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('3 Dateien '), { what: 'three with it' });
  });

  scenario('the time tree counts what the grid shows for each year, month and day', async () => {
    await h.run(() => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === 'Zeit').click());
    await h.waitFor(() => document.querySelectorAll('.source-pane [role=treeitem][aria-level="1"]').length === 2, { what: 'two years' });
    // Open every year and month so that all buckets show.
    for (let i = 0; i < 6; i++) {
      await h.run(() => document.querySelector('.source-pane [role=treeitem][aria-expanded="false"] .tree-marker')?.click());
    }
    const rows = (await paneRows()).filter((r) => r.label !== 'Alle Zeiten');
    assert.deepEqual(
      rows.filter((r) => r.key.length === 4).map((r) => [r.key, r.count]),
      [
        ['2025', '3'],
        ['2024', '3'],
      ],
    );
    assert.deepEqual(
      rows.filter((r) => r.key.length === 10).map((r) => [r.key, r.count]),
      [
        ['2025-02-20', '1'],
        ['2025-01-04', '1'],
        ['2025-01-03', '1'],
        ['2024-07-15', '1'],
        ['2024-07-14', '2'],
      ],
    );
    // Choosing a time closes every other year and month: the day's month is opened again to reach it.
    await eachRowMatchesTheGrid(rows.filter((r) => r.key.length === 4));
    const months = (await paneRows()).filter((r) => r.key.length === 7).map((r) => r.key);
    assert.deepEqual(months, ['2024-07'], 'only the months of the chosen year stay in view');
    await toggle('2024-07');
    await eachRowMatchesTheGrid(rows.filter((r) => r.key === '2024-07-14'));
    assert.deepEqual(
      (await paneRows()).filter((r) => r.key.length === 7).map((r) => r.key),
      ['2024-07'],
    );
    const sort = await h.run(() => document.querySelector('.sort-picker > button').textContent);
    assert.equal(sort.value, 'Aufnahmezeit ▾');
    await h.screenshot('ui-source-time-1440x900');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-source-time-1100x700');
  });

  scenario('back in the folder tab the focused photo leads to its folder', async () => {
    await click('2025');
    await toggle('2025-01');
    await click('2025-01-03');
    await h.waitFor(() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('1 Datei '), { what: 'the day' });
    await h.run(() => document.querySelector('.asset-card[data-index="0"]').click());
    await h.run(() => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === 'Ordner').click());
    await h.waitFor(`() => document.querySelector('.source-pane [role=treeitem][aria-selected=true]')?.dataset.key === ${JSON.stringify(join(root, 'Winter 2025'))}`, {
      what: 'the folder of the photo',
    });
    await h.waitFor(() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('3 Dateien '), { what: 'the folder of the photo in the grid' });
    await h.screenshot('ui-source-folders-1100x700');
  });

  scenario('the place tree counts what the grid shows for each place', async () => {
    await h.run(() => [...document.querySelectorAll('.source-pane [role=tab]')].find((t) => t.textContent === 'Orte').click());
    // The import reads only names the place cache already knows; the address backfill asks the
    // geocoder for every position, its panel counts, and the tree fills when it ends.
    // The empty tree says how many photos wait for a name and offers to look them up.
    await h.waitFor(() => document.querySelector('.place-names-notice p')?.textContent === '5 Fotos mit GPS-Position haben noch keinen Ortsnamen.', { what: 'the notice on unnamed photos' });
    // The photo without a position gets a place path by hand, as the info panel would assign it.
    await h.run(async (p) => {
      const photo = await window.__LUMORA__.invoke('asset_data_for_path', { path: p });
      await window.__LUMORA__.invoke('set_asset_location_address', { assetId: photo.id, address: 'Europa › Österreich › Wien' });
    }, join(root, 'Winter 2025', 'foto-6.jpg'));
    await h.run(() => [...document.querySelectorAll('.place-names-notice button')].find((b) => b.textContent === 'Ortsnamen ermitteln').click());
    await h.waitFor(() => [...document.querySelectorAll('.progress-panel')].some((p) => / von 5 · /.test(p.textContent)), { what: 'the address panel', timeoutMs: 20000 });
    await h.screenshot('ui-source-places-addresses-1100x700');
    await h.waitFor(() => document.querySelectorAll('.source-pane [role=treeitem][aria-level="1"]').length === 3, { what: 'three countries', timeoutMs: 30000 });
    assert.equal(await h.run(() => document.querySelectorAll('.progress-panel').length).then((r) => r.value), 0, 'the panel is gone');
    // Geocoded addresses are comma texts: only their last piece, the country, makes a level.
    const rows = (await paneRows()).filter((r) => r.label !== 'Alle Orte');
    assert.deepEqual(
      rows.map((r) => [r.label, r.count]),
      [
        ['Deutschland', '3'],
        ['Österreich', '1'],
        ['Wien', '1'],
        ['Spanien', '2'],
      ],
    );
    assert.equal((await paneRows()).find((r) => r.label === 'Alle Orte').count, '6');
    await eachRowMatchesTheGrid(rows);
    await h.screenshot('ui-source-places-1100x700');
    await windowSize(h, 1440, 900);
    await h.screenshot('ui-source-places-1440x900');
    await click('');
    await h.waitFor(() => (document.querySelector('.toolbar-totals')?.textContent ?? '').startsWith('6 Dateien '), { what: 'every place' });
    // Only A to Z fold in place keys: the umlaut keeps its case.
    await h.run(() => document.querySelector('.source-pane [role=treeitem][data-key="place:Österreich"] .tree-marker').click());
    await h.waitFor(() => !document.querySelector('.source-pane [role=treeitem][data-key="place:Österreich › wien"]'), { what: 'Wien folded away' });
    assert.deepEqual((await paneRows()).map((r) => r.label), ['Alle Orte', 'Deutschland', 'Österreich', 'Spanien']);
  });
});
