// End-to-end: imported photos rated, tagged and dated through the page's bridge, then found by the
// search field of the real window with the keyword and metadata forms of the search language; a
// keyword edit undone with its snapshots comes back byte for byte.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { importFolder, mainWindow } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-edits-'));
const photos = join(work, 'Fotos');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'edits-');

const invoke = (cmd, args) => h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args);

// Types the text into the window's search field as a user would (the field's own input event) and
// answers the names of the cards the grid then shows, once they have settled on `expected`.
async function searchShows(text, expected) {
  const typed = await h.run((t) => {
    const input = document.querySelector('.search-field input');
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, t);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }, text);
  assert.deepEqual(typed, { ok: true, value: true });
  const want = [...expected].sort().join('|');
  let shown = null;
  await h
    .waitFor(
      `() => [...document.querySelectorAll('.asset-card:not(.placeholder) .card-name')].map((n) => n.textContent).sort().join('|') === ${JSON.stringify(want)}`,
      { what: `the grid for "${text}"`, timeoutMs: 15000 },
    )
    .catch(async (error) => {
      shown = await h.run(() => [...document.querySelectorAll('.asset-card:not(.placeholder) .card-name')].map((n) => n.textContent));
      throw new Error(`${error.message}; shown: ${JSON.stringify(shown.value)}`);
    });
}

describe('ratings, keywords and dates through the real app', () => {
  let byName = {};
  before(async () => {
    mkdirSync(photos, { recursive: true });
    for (const name of ['gipfel.jpg', 'strand.jpg', 'wald.jpg']) runTool('vips', ['black', join(photos, name), '60', '70', '--bands', '3']);
    await h.start();
    await mainWindow(h);
    await importFolder(h, photos);
    const listed = await invoke('list_assets', { offset: 0, limit: 200, query: '', sortOrder: 'name_asc' });
    assert.equal(listed.ok, true, JSON.stringify(listed));
    byName = Object.fromEntries(listed.value.map((a) => [a.filename, a]));
    assert.deepEqual(Object.keys(byName).sort(), ['gipfel.jpg', 'strand.jpg', 'wald.jpg']);
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('rated and tagged media are found by the search field at once', async () => {
    const { gipfel, strand, wald } = { gipfel: byName['gipfel.jpg'].id, strand: byName['strand.jpg'].id, wald: byName['wald.jpg'].id };
    // A digit that none of the three matches yet in its metadata (sizes, dates, dimensions) becomes
    // the rating of one, so the plain metadata word finds exactly that one afterwards.
    let digit = null;
    for (const d of [5, 3, 1, 4, 2]) {
      const ids = await invoke('list_asset_ids', { query: `* ${d}` });
      if (ids.ok && ids.value.length === 0) {
        digit = d;
        break;
      }
    }
    assert.notEqual(digit, null, 'every digit is already in the metadata');

    assert.deepEqual(await invoke('set_rating', { id: strand, rating: digit }), { ok: true, value: null });
    assert.deepEqual(await invoke('set_rating', { id: strand, rating: 6 }), { ok: false, message: 'Die Bewertung muss zwischen 0 und 5 liegen', type: 'string' });
    assert.deepEqual(await invoke('set_asset_keywords', { assetIds: [gipfel, wald], keywords: 'Berg; Schnee\nberg', append: false }), { ok: true, value: null });
    assert.deepEqual(await invoke('set_asset_keywords', { assetIds: [wald], keywords: 'Fichten', append: true }), { ok: true, value: null });

    const before = await invoke('asset_keyword_snapshots', { assetIds: [gipfel, wald, strand] });
    assert.deepEqual(before.value, [
      { id: gipfel, keywords: 'Berg, Schnee' },
      { id: wald, keywords: 'Berg, Schnee, Fichten' },
      { id: strand, keywords: null },
    ]);
    assert.deepEqual(await invoke('modify_asset_keywords', { assetIds: [gipfel, wald], previous: 'schnee', replacement: 'Eis' }), { ok: true, value: null });
    assert.deepEqual(await invoke('set_asset_manual_date', { assetIds: [gipfel], date: ' 02.2024 ' }), { ok: true, value: null });
    assert.deepEqual(await invoke('set_asset_manual_date', { assetIds: [wald], date: '31.04.2024' }), {
      ok: false,
      message: 'Datum bitte als TT.MM.JJJJ, MM.JJJJ oder JJJJ eingeben',
      type: 'string',
    });

    const shown = await h.run(() => !!document.querySelector('.search-field input'));
    if (!shown.value) {
      await h.run(() => document.querySelector('button[aria-label="Suchfeld einblenden"]').click());
      await h.waitFor(() => !!document.querySelector('.search-field input'), { what: 'the search field' });
    }
    await searchShows('* schlagworte berg', ['gipfel.jpg', 'wald.jpg']);
    await searchShows('* tags eis', ['gipfel.jpg', 'wald.jpg']);
    await searchShows('* tags schnee', []);
    await searchShows('* fichten', ['wald.jpg']);
    await searchShows(`* ${digit}`, ['strand.jpg']);
    await searchShows('* 02.2024', ['gipfel.jpg']);
    await h.screenshot('edits-search-found');

    // Undo of the exchange: the snapshots go back as they were taken.
    assert.deepEqual(await invoke('restore_asset_keyword_snapshots', { snapshots: before.value }), { ok: true, value: null });
    await searchShows('* tags schnee', ['gipfel.jpg', 'wald.jpg']);
    const after = await invoke('asset_keyword_snapshots', { assetIds: [gipfel, wald, strand] });
    assert.deepEqual(after.value, before.value);
  });
});
