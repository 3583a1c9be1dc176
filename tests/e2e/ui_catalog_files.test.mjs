// The catalogue files from the window through the real app, with the file dialogs answered from a
// file: a new catalogue saved under a name, two generated catalogues added, the comparison with a
// safety copy, then a safety copy opened and another catalogue put in place. After every step the
// grid and the counts show what the catalogue file on disk holds.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { catalogFile, mainWindow, press, sleep, sql, waitQuestion, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-catalog-files-'));
const answers = join(work, 'dialog-answers.json');
const shelf = join(work, 'Kataloge');
const h = new Harness({ app, artifacts, env: { LUMORA_TEST_DIALOG_ANSWERS: answers } });

const scenario = scenarioOf(h, 'ui-catalog-files-');

// The next file dialogs take these answers in order.
const answer = (...paths) => writeFileSync(answers, JSON.stringify(paths));

// A catalogue file of `count` generated photos; `year` keeps the paths of two such files apart.
function generated(name, count, year) {
  const file = join(shelf, name);
  const r = spawnSync(process.env.LUMORA_SEED_CATALOG, [file, String(count)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`seed: ${r.stderr}`);
  sql(file, `UPDATE assets SET path = replace(path, '/2024/', '/${year}/');`);
  return file;
}

function countOnDisk() {
  const r = spawnSync('python3', ['-c', 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM assets WHERE trash_original_path IS NULL").fetchone()[0])', catalogFile(h.home)], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`sqlite: ${r.stderr}`);
  return Number(r.stdout.trim());
}

const de = (n) => n.toLocaleString('de-DE');

// The window shows `n` media: in the status line, in the toolbar, and as cards (or the empty state).
async function showsOnDisk(n) {
  assert.equal(countOnDisk(), n, 'the catalogue file on disk');
  const label = de(n);
  const end = Date.now() + 20000;
  let last;
  while (Date.now() < end) {
    last = await h.run((expected) => {
      const total = document.querySelector('.status-count b')?.textContent;
      const toolbar = document.querySelector('.toolbar-totals')?.textContent ?? '';
      const cards = document.querySelectorAll('.asset-card:not(.placeholder)').length;
      const empty = document.querySelector('.empty-state h2')?.textContent === 'Der Katalog ist noch leer';
      return { total, toolbar, cards, empty, ok: total === expected && toolbar.startsWith(`${expected} Dateien`) };
    }, label);
    if (last.ok && last.value.ok && (n === 0 ? last.value.empty : last.value.cards > 0 && !last.value.empty)) return;
    await sleep(150);
  }
  throw new Error(`the window does not show ${label} media: ${JSON.stringify(last?.value ?? last)}`);
}

const statusIs = (text) =>
  h.waitFor(new Function(`return document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`), { what: `the status "${text}"`, timeoutMs: 30000 });

const open = (name) => h.run((n) => !!document.querySelector(`[role=dialog][aria-label="${n}"]`), name).then((r) => r.value);

describe('catalogue files from the window', () => {
  const saved = join(shelf, 'Familie.sqlite3');
  let backup;
  let archive;
  before(async () => {
    mkdirSync(shelf, { recursive: true });
    await h.start();
    await mainWindow(h);
    await windowSize(h, 1440, 900);
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('a new catalogue, saved under a name of its own', async () => {
    await h.run(() => window.__LUMORA__.emit('new-catalog', null));
    await h.waitFor(() => !!document.querySelector('.prompt-dialog-label input'), { what: 'the name prompt' });
    await h.run(() => {
      const input = document.querySelector('.prompt-dialog-label input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'Familie');
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    });
    await h.run(() => [...document.querySelectorAll('.confirm-dialog-panel footer button')].find((b) => b.textContent === 'Erstellen').click());
    await waitQuestion(h, 'Katalog vor dem Wechsel speichern');
    await press(h, 'Nein');
    await statusIs('Neuer Katalog „Familie“ erstellt');
    await showsOnDisk(0);

    answer(saved);
    await h.run(() => window.__LUMORA__.emit('save-catalog-as', null));
    const ask = await waitQuestion(h, 'Katalog speichern unter');
    assert.equal(ask.text, 'Katalog „Familie“ als neue Datei speichern und diesen Pfad künftig für „Katalog speichern“ verwenden?');
    await press(h, 'Speichern unter');
    await statusIs('Katalog gespeichert unter: 0 Medien, 0 Sammlungen');
    assert.ok(existsSync(saved));
    const info = await h.run(() => window.__LUMORA__.invoke('catalog_info', {}));
    assert.equal(info.value.saved_path, saved);
    await showsOnDisk(0);
  });

  scenario('a generated catalogue is added; a safety copy is taken; edits and a second one follow', async () => {
    answer(generated('Urlaub.sqlite3', 30, 2024));
    await h.run(() => window.dispatchEvent(new Event('lumora:add-catalog')));
    const ask = await waitQuestion(h, 'Katalog hinzufügen');
    assert.equal(ask.text, 'Einen weiteren Katalog zu „Familie“ hinzufügen?');
    await press(h, 'Hinzufügen');
    await statusIs('30 Dateien aus Katalog „Urlaub“ hinzugefügt');
    await showsOnDisk(30);

    const made = await h.run(() => window.__LUMORA__.invoke('create_catalog_backup', {}));
    assert.equal(made.ok, true, made.message);
    backup = made.value;
    // After the copy: one place, one keyword list and one rating change, and two items go.
    const ids = (await h.run(() => window.__LUMORA__.invoke('list_asset_ids', { query: '', sortOrder: 'name_asc', maxResults: null, collectionId: null, collectionAll: false, folderPath: null, includeSubfolders: true, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] }))).value;
    const placed = await h.run((id) => window.__LUMORA__.invoke('set_asset_location_address', { assetId: id, address: 'Kiel › Schleswig-Holstein' }), ids[0]);
    assert.equal(placed.ok, true, placed.message);
    sql(catalogFile(h.home), `UPDATE assets SET keywords = 'Familie, Strand' WHERE id = ${ids[1]}; UPDATE assets SET rating = 5 WHERE id = ${ids[2]}; DELETE FROM assets WHERE id IN (${ids[28]}, ${ids[29]});`);
    await h.run(() => window.__LUMORA__.emit('catalog-changed', null));
    await showsOnDisk(28);

    archive = generated('Archiv.sqlite3', 1100, 2025);
    answer(archive);
    await h.run(() => window.dispatchEvent(new Event('lumora:add-catalog')));
    await waitQuestion(h, 'Katalog hinzufügen');
    await press(h, 'Hinzufügen');
    await statusIs('1.100 Dateien aus Katalog „Archiv“ hinzugefügt');
    await showsOnDisk(1128);
  });

  scenario('the comparison with the safety copy shows the three lists with their full counts', async () => {
    answer(backup);
    await h.run(() => window.__LUMORA__.emit('compare-catalog-backup', null));
    await h.waitFor(() => !!document.querySelector('[role=dialog][aria-label="Katalogvergleich"] .catalog-compare-section'), { what: 'the comparison' });
    const shown = await h.run(() =>
      [...document.querySelectorAll('.catalog-compare-section')].map((s) => ({
        heading: s.querySelector('h3').textContent,
        rows: s.querySelectorAll('li').length,
        note: s.querySelector('.catalog-compare-limit')?.textContent ?? null,
        blocks: [...s.querySelectorAll('pre')].map((p) => p.textContent),
      })),
    );
    assert.deepEqual(
      shown.value.map((s) => [s.heading, s.rows, s.note]),
      [
        ['Nur aktuell 1.100', 1000, 'Anzeige auf die ersten 1.000 Einträge begrenzt.'],
        ['Nur Sicherheitskopie 2', 2, null],
        ['Metadaten unterschiedlich 3', 3, null],
      ],
    );
    const changed = shown.value[2].blocks.join('\n');
    assert.match(changed, /Ort: aktuell „Kiel › Schleswig-Holstein“ · Kopie „—“/);
    assert.match(changed, /Tags: aktuell „Familie, Strand“ · Kopie „Urlaub, Meer“/);
    assert.match(changed, /Bewertung: aktuell 5 · Kopie \d/);
    const note = await h.run(() => document.querySelector('.catalog-compare-note').textContent);
    assert.equal(note.value, `Aktueller Katalog: Familie · Vergleich: ${backup.split('/').pop()}Der Vergleich ist schreibgeschützt.`);
    await h.screenshot('ui-catalog-compare-1440');
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-catalog-compare-1100');
    await h.run(() => [...document.querySelectorAll('.catalog-compare-panel footer button')].find((b) => b.textContent === 'Fertig').click());
    assert.equal(await open('Katalogvergleich'), false);
    await showsOnDisk(1128);
  });

  scenario('opening the safety copy needs its button and brings back its state', async () => {
    await h.run(() => window.__LUMORA__.emit('open-catalog-backup', null));
    await waitQuestion(h, 'Sicherheitskopie öffnen');
    // Enter does not answer a question that replaces the open catalogue.
    await h.request('POST', h.s('/actions'), { actions: [{ type: 'key', id: 'k', actions: [{ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' }] }] });
    await sleep(400);
    assert.equal(await open('Sicherheitskopie öffnen'), true);
    await h.screenshot('ui-catalog-open-backup-1100');
    await press(h, 'Sicherheitskopie wählen');
    await waitQuestion(h, 'Katalog vor dem Wechsel speichern');
    answer(backup);
    await press(h, 'Nein');
    await h.waitFor(() => /^Sicherheitskopie geöffnet: 30 Medien/.test(document.querySelector('.status-text')?.value ?? ''), { what: 'the opened copy', timeoutMs: 30000 });
    await showsOnDisk(30);
  });

  scenario('replacing with "Nein" puts another catalogue in place without saving', async () => {
    await windowSize(h, 1440, 900);
    answer(archive);
    await h.run(() => window.dispatchEvent(new Event('lumora:replace-catalog')));
    const ask = await waitQuestion(h, 'Katalog ersetzen');
    assert.deepEqual(ask.buttons, ['Abbrechen', 'Nein', 'Ja']);
    await h.screenshot('ui-catalog-replace-1440');
    await press(h, 'Nein');
    await h.waitFor(() => /^Katalog ersetzt: 1\.100 Medien, 0 Sammlungen/.test(document.querySelector('.status-text')?.value ?? ''), { what: 'the replaced catalogue', timeoutMs: 30000 });
    await showsOnDisk(1100);
  });
});
