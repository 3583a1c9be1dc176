// Cropping a real JPEG through the real app, on screens of 1440×900 and 1100×700: "Transformieren …"
// from the grid's menu opens the viewer in crop mode, the whole picture stays framed, a turn of four
// degrees is typed in, and saving writes foto_crop_1.jpg beside it (smaller by the corners the turn
// uncovered), which the album in the grid lists right after its source and the viewer then shows. Screenshots of
// crop mode, the notice and the result.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { clickMenuEntry, importFolder, keyChord, mainWindow, openCardMenu, reload } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const cardNames = (h) =>
  h
    .run(() =>
      [...document.querySelectorAll('.asset-card[data-index]:not(.placeholder)')]
        .sort((a, b) => a.dataset.index - b.dataset.index)
        .map((c) => c.querySelector('.card-name')?.textContent),
    )
    .then((r) => r.value);
const pixelSize = (file) =>
  runTool('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'csv=p=0', file])
    .trim()
    .split(',')
    .map(Number);

describe('crop', () => {
  for (const [width, height] of [
    [1440, 900],
    [1100, 700],
  ]) {
    let h = null;
    const scenario = scenarioOf(() => h, `ui-crop-${width}-`);
    scenario(`${width}×${height}: a turned crop of the whole picture becomes the next picture`, async () => {
      const work = mkdtempSync(join(tmpdir(), 'lumora-ui-crop-'));
      const media = join(work, 'Medien');
      mkdirSync(media, { recursive: true });
      runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=4000x3000', '-frames:v', '1', '-q:v', '3', join(media, 'foto.jpg')]);
      runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=teal:size=640x480', '-frames:v', '1', join(media, 'zweites.jpg')]);
      h = new Harness({ app, artifacts, screen: `${width}x${height}x24` });
      try {
        await h.start();
        await mainWindow(h);
        await importFolder(h, media);
        // An album that holds the picture before another one: the crop must come between them.
        const invoke = (cmd, args) => h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args).then((r) => r.value);
        const all = await invoke('list_assets', { offset: 0, limit: 10, query: '', sortOrder: 'name_asc' });
        const ids = Object.fromEntries(all.map((a) => [a.filename, a.id]));
        const album = await invoke('create_collection', { name: 'Auswahl', parentId: null });
        await invoke('add_assets_to_collection', { nodeId: album, assetIds: [ids['foto.jpg'], ids['zweites.jpg']] });
        await reload(h);
        await h.waitFor(() => !!document.querySelector('.collection-tree [data-collection-id] .tree-label'), { what: 'the album' });
        // The album's own order holds without its subcollections.
        await h.run(() => {
          const withSub = [...document.querySelectorAll('[role=switch]')].find((r) => r.textContent.startsWith('Mit Untersammlungen'));
          if (withSub?.getAttribute('aria-checked') === 'true') withSub.click();
          document.querySelector('.collection-tree [data-collection-id] .tree-label').click();
          return true;
        });
        await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]:not(.placeholder)').length === 2, { what: 'the album in the grid', timeoutMs: 30000 });
        const before = await cardNames(h);
        assert.deepEqual(before, ['foto.jpg', 'zweites.jpg']);

        await openCardMenu(h, 'foto.jpg');
        await clickMenuEntry(h, 'Transformieren …');
        await h.waitFor(() => !!document.querySelector('.viewer .crop-frame'), { what: 'crop mode' });
        await h.waitFor(() => {
          const img = document.querySelector('.viewer .crop-frame img');
          return !!img && img.complete && img.naturalWidth > 0;
        }, { what: 'the picture in the frame', timeoutMs: 30000 });
        // Four degrees typed into the angle field, as a person would.
        await h.run(() => {
          const field = document.querySelector('input[aria-label="Drehung in Grad"]');
          field.focus();
          field.select();
          return true;
        });
        await keyChord(h, '4');
        await keyChord(h, '\uE007');
        await h.waitFor(() => document.querySelector('input[aria-label="Drehung in Grad"]')?.value === '4,0', { what: 'the angle taken' });
        await h.screenshot(`ui-crop-mode-${width}`);

        await h.run(() => {
          [...document.querySelectorAll('.viewer button')].find((b) => b.textContent === 'Speichern').click();
          return true;
        });
        await h.waitFor(() => /Ausschnitt gespeichert: \d+ × \d+ Pixel/.test(document.querySelector('.viewer')?.textContent ?? ''), { what: 'the notice', timeoutMs: 60000 });
        const notice = (await h.run(() => document.querySelector('.viewer').textContent.match(/Ausschnitt gespeichert: (\d+) × (\d+) Pixel/).slice(1).map(Number))).value;
        await h.screenshot(`ui-crop-notice-${width}`);

        const made = join(media, 'foto_crop_1.jpg');
        assert.ok(existsSync(made), 'the crop beside its source');
        const [w, h2] = pixelSize(made);
        assert.deepEqual([w, h2], notice, 'the notice names the written size');
        assert.ok(w < 4000 && h2 < 3000 && w > 3400 && h2 > 2500, `the corners the turn uncovered are cut off: ${w}×${h2}`);

        assert.equal((await h.run(() => !!document.querySelector('.viewer .crop-frame'))).value, false, 'crop mode ended');
        await h.waitFor(() => document.querySelector('.viewer .viewer-name')?.textContent === 'foto_crop_1.jpg', { what: 'the crop in the viewer', timeoutMs: 30000 });
        await h.waitFor(() => {
          const img = document.querySelector('.viewer .viewer-image');
          return !!img && img.complete && img.naturalWidth > 0;
        }, { what: 'the crop shown', timeoutMs: 30000 });
        await h.screenshot(`ui-crop-shown-${width}`);
        assert.deepEqual(await cardNames(h), ['foto.jpg', 'foto_crop_1.jpg', 'zweites.jpg'], 'right after its source');
        assert.equal((await h.run(() => document.querySelector('.asset-card.selected .card-name')?.textContent)).value, 'foto_crop_1.jpg', 'and selected');
      } finally {
        await h.stop();
        rmSync(work, { recursive: true, force: true });
      }
    });
  }
});
