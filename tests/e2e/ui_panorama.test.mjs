// The panorama marking through the real app: a catalogue of generated pictures in which one wide
// picture remembers two sources, one by its UUID (renamed since inside the catalogue) and one only by
// its path. A click on the panorama, the PAN toggle beside the prompt and Ctrl+P frame the two in red
// and take the frame away again; a panorama whose stored list is broken says so in the status line.
// Screenshots of the marking and the toggle at both window sizes, in the grid and in the list.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { Harness, scenarioOf, runTool } from './harness.mjs';
import { catalogFile, importFolder, keyChord, keys, mainWindow, reload, sql, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-panorama-');

// WebDriver's own click: real pointer events, as a person's.
async function element(selector) {
  const r = await h.request('POST', h.s('/element'), { using: 'css selector', value: selector });
  return Object.values(r)[0];
}
const realClick = async (selector) => h.request('POST', h.s(`/element/${await element(selector)}/click`), {});
const cardOf = (id) => `.asset-card[data-asset-id="${id}"]`;
const marked = () =>
  h.run(() => [...document.querySelectorAll('.asset-card.panorama-source')].map((c) => Number(c.dataset.assetId)).sort((a, b) => a - b)).then((r) => r.value);
const markedAre = (ids) =>
  h.waitFor(`() => JSON.stringify([...document.querySelectorAll('.asset-card.panorama-source')].map((c) => Number(c.dataset.assetId)).sort((a, b) => a - b)) === ${JSON.stringify(JSON.stringify(ids))}`, { what: `the marking ${ids}` });
const panPressed = (pressed) =>
  h.waitFor(`() => document.querySelector('.info-panel .pan-toggle')?.getAttribute('aria-pressed') === ${JSON.stringify(String(pressed))}`, { what: `PAN ${pressed ? 'on' : 'off'}` });
const infoShows = (file) =>
  h.waitFor(`() => { const dt = [...document.querySelectorAll('.info-panel dt')].find((d) => d.textContent === 'Name'); return dt?.nextElementSibling?.textContent === ${JSON.stringify(file)}; }`, { what: `the info of ${file}` });
// The prompt field, its toggle and the card of the panorama in view, so the screenshot shows them.
const showPrompt = () => h.run(() => document.querySelector('#info-prompt')?.scrollIntoView({ block: 'center' }));

let root;
const ids = {};
const idOf = async (file) => (await h.run((p) => window.__LUMORA__.invoke('asset_data_for_path', { path: p }), join(root, file))).value.id;

describe('the panorama-source marking', () => {
  before(async () => {
    await h.start();
    root = join(h.home, 'Medien', 'Küste');
    mkdirSync(root, { recursive: true });
    const picture = (name, color, size = '320x240') =>
      runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${color}:s=${size}`, '-frames:v', '1', join(root, name)]);
    picture('IMG_2.jpg', '0x3f7cac');
    picture('IMG_10.jpg', '0xd08c3a');
    picture('IMG_10.pan.jpg', '0x5a9a5a', '960x240');
    picture('Wald.jpg', '0x9a4f8c');
    picture('Zerlegt.pan.jpg', '0xc9b037', '900x300');
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    await importFolder(h, root);
    for (const [key, file] of Object.entries({ left: 'IMG_2.jpg', right: 'IMG_10.jpg', pano: 'IMG_10.pan.jpg', other: 'Wald.jpg', broken: 'Zerlegt.pan.jpg' }))
      ids[key] = await idOf(file);
    // The left source is remembered by its UUID, the right one only by its path, as older panoramas were.
    sql(
      catalogFile(h.home),
      `UPDATE assets SET ai_model = 'gpt-image-1', ai_prompt = 'Nahtstellen sauber verbinden, keine Objekte verändern',
         panorama_sources = json_array(
           json_object('asset_id', ${ids.left}, 'asset_uuid', (SELECT asset_uuid FROM assets WHERE id = ${ids.left}), 'filename', 'IMG_2.jpg', 'path', ${sqlText(join(root, 'IMG_2.jpg'))}),
           json_object('asset_id', ${ids.right}, 'asset_uuid', NULL, 'filename', 'IMG_10.jpg', 'path', ${sqlText(join(root, 'IMG_10.jpg'))}))
       WHERE id = ${ids.pano};
       UPDATE assets SET panorama_sources = '[{"asset_id":1,"asset_uuid":null,"filename":"weg.jpg"}]' WHERE id = ${ids.broken};`,
    );
    // Renamed inside the catalogue after the panorama was made: found again by its UUID.
    const renamed = await h.run((id) => window.__LUMORA__.invoke('rename_asset_file', { id, name: 'Strand links.jpg' }), ids.left);
    assert.equal(renamed.value.new_path, join(root, 'Strand links.jpg'));
    await reload(h);
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 5, { what: 'the five cards', timeoutMs: 30000 });
    await h.run(() => [...document.querySelectorAll('.target-tabs [role=tab]')].find((t) => t.textContent === 'Info').click());
  });
  after(async () => {
    await h.stop();
  });

  scenario('a click on the panorama frames both sources in red; PAN beside the prompt turns it off and on', async () => {
    await realClick(cardOf(ids.other));
    await infoShows('Wald.jpg');
    assert.equal((await h.run(() => !!document.querySelector('.info-panel .pan-toggle'))).value, false, 'no PAN for a plain picture');
    await realClick(cardOf(ids.pano));
    await infoShows('IMG_10.pan.jpg');
    await markedAre([ids.left, ids.right].sort((a, b) => a - b));
    await panPressed(true);
    const frame = (await h.run((s) => getComputedStyle(document.querySelector(s)).boxShadow, cardOf(ids.left))).value;
    assert.match(frame, /rgb\(237, 37, 37\)/);
    const tip = (await h.run(() => document.querySelector('.info-panel .pan-toggle').title)).value;
    assert.equal(tip, 'Panorama-Quellen rot markieren / Markierung ausschalten');
    await showPrompt();
    await h.screenshot('ui-panorama-marked-1440');

    await realClick('.info-panel .pan-toggle');
    await markedAre([]);
    await panPressed(false);
    await realClick('.info-panel .pan-toggle');
    await markedAre([ids.left, ids.right].sort((a, b) => a - b));
    // A click on a source keeps the marking; the toggle stays while it is shown.
    await realClick(cardOf(ids.right));
    await infoShows('IMG_10.jpg');
    await panPressed(true);
    await realClick('.info-panel .pan-toggle');
    await markedAre([]);
    await h.waitFor(() => !document.querySelector('.info-panel .pan-toggle'), { what: 'PAN gone with the marking' });
  });

  scenario('Ctrl+P toggles the marking of the focused panorama, also in the list and the small window', async () => {
    await realClick(cardOf(ids.pano));
    await markedAre([ids.left, ids.right].sort((a, b) => a - b));
    await keyChord(h, keys.control, 'p');
    await markedAre([]);
    await keyChord(h, keys.control, 'p');
    await markedAre([ids.left, ids.right].sort((a, b) => a - b));
    await windowSize(h, 1100, 700);
    await showPrompt();
    await h.screenshot('ui-panorama-marked-1100');
    await keyChord(h, 'l');
    await h.waitFor(() => !!document.querySelector('.asset-grid.list-mode'), { what: 'the list' });
    await markedAre([ids.left, ids.right].sort((a, b) => a - b));
    await h.screenshot('ui-panorama-list-1100');
    await windowSize(h, 1440, 900);
    await h.screenshot('ui-panorama-list-1440');
    await keyChord(h, 'g');
    await h.waitFor(() => !document.querySelector('.asset-grid.list-mode'), { what: 'the grid' });
  });

  scenario('a panorama whose stored list is broken clears the marking and says why', async () => {
    assert.deepEqual(await marked(), [ids.left, ids.right].sort((a, b) => a - b));
    await realClick(cardOf(ids.broken));
    await markedAre([]);
    await h.waitFor(
      () => document.querySelector('.status-text')?.value === 'Gespeicherte Panorama-Quellen sind ungültig: missing field `path`',
      { what: 'the reason in the status line' },
    );
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-panorama-broken-1100');
    await windowSize(h, 1440, 900);
  });
});

function sqlText(text) {
  return `'${text.replace(/'/g, "''")}'`;
}
