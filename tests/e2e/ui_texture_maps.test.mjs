// Texture maps of a real JPEG through the real app, on screens of 1440×900 and 1100×700: from the grid's
// "Effekte" submenu (normal maps N5, N10, N20 and the specular map behind the generation overlay, then
// catalogued beside the source), from the viewer's menu (the overlay over the viewer), and from the
// full-screen window's "Normal Maps N5 · N10 · N20" (new names beside the earlier ones, the main grid
// told by "catalog-changed"). Screenshots of the submenu, the overlays and the results.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { clickMenuEntry, importFolder, keyChord, mainWindow, openCardMenu } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const cardNames = (h) =>
  h
    .run(() =>
      [...document.querySelectorAll('.asset-card[data-index]')]
        .sort((a, b) => a.dataset.index - b.dataset.index)
        .map((c) => c.querySelector('.card-name')?.textContent),
    )
    .then((r) => r.value);
const pngs = (folder) => readdirSync(folder).filter((f) => f.endsWith('.png')).sort();

describe('texture maps', () => {
  for (const [width, height] of [
    [1440, 900],
    [1100, 700],
  ]) {
    let h = null;
    const scenario = scenarioOf(() => h, `ui-maps-${width}-`);
    scenario(`${width}×${height}: from the grid menu and from the full-screen window`, async () => {
      const work = mkdtempSync(join(tmpdir(), 'lumora-ui-maps-'));
      const media = join(work, 'Medien');
      mkdirSync(media, { recursive: true });
      // Large enough that the maps take a moment to make, with edges that show in the normal map.
      runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=4000x3000', '-frames:v', '1', '-q:v', '3', join(media, 'foto.jpg')]);
      h = new Harness({ app, artifacts, screen: `${width}x${height}x24` });
      try {
        await h.start();
        await mainWindow(h);
        const main = await h.currentWindow();
        await importFolder(h, media);
        await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 1, { what: 'the grid', timeoutMs: 30000 });

        await openCardMenu(h, 'foto.jpg');
        await clickMenuEntry(h, 'Effekte');
        await h.waitFor(() => document.querySelector('.context-submenu[aria-label="Effekte"]')?.style.visibility === 'visible', { what: 'the submenu' });
        await h.screenshot(`ui-maps-grid-menu-${width}`);
        await clickMenuEntry(h, 'Textur-Maps: N5 · N10 · N20 + Specular');
        await h.waitFor(() => !!document.querySelector('[role=status][aria-label="Textur-Maps werden erzeugt"]'), { what: 'the generation overlay' });
        await h.screenshot(`ui-maps-grid-overlay-${width}`);
        assert.equal(
          (await h.run(() => document.querySelector('[role=status][aria-label="Textur-Maps werden erzeugt"]')?.textContent)).value,
          'Textur-Maps: Stufen 5 · 10 · 20',
        );
        await h.waitFor(() => document.querySelector('.status-text')?.value === 'Textur-Maps fertig: 4 PNG-Varianten · foto-specular.png', { what: 'the finished maps', timeoutMs: 120000 });
        assert.equal((await h.run(() => !!document.querySelector('[role=status][aria-label="Textur-Maps werden erzeugt"]'))).value, false);
        assert.deepEqual(pngs(media), ['foto-N10.png', 'foto-N20.png', 'foto-N5.png', 'foto-specular.png']);
        await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]:not(.placeholder)').length === 5, { what: 'the maps in the grid', timeoutMs: 30000 });
        assert.deepEqual([...(await cardNames(h))].sort(), ['foto-N10.png', 'foto-N20.png', 'foto-N5.png', 'foto-specular.png', 'foto.jpg']);
        await h.waitFor(() => [...document.querySelectorAll('.asset-card img')].filter((i) => i.complete && i.naturalWidth > 0).length === 5, { what: 'the thumbnails', timeoutMs: 30000 });
        await h.screenshot(`ui-maps-grid-result-${width}`);

        // The full-screen window of the source, and its own entry.
        await h.run(() => {
          const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'foto.jpg');
          card.focus();
          return true;
        });
        await keyChord(h, '\uE007');
        await h.waitFor(() => !!document.querySelector('.viewer .viewer-image'), { what: 'the viewer' });
        // The viewer's own "Effekte" entry: the overlay stands over the viewer.
        await h.run(() => {
          document.querySelector('.viewer-stage').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth * 0.5, clientY: innerHeight * 0.3 }));
          return true;
        });
        await clickMenuEntry(h, 'Effekte');
        await clickMenuEntry(h, 'Textur-Maps: N5 · N10 · N20 + Specular');
        await h.waitFor(() => !!document.querySelector('[role=status][aria-label="Textur-Maps werden erzeugt"]'), { what: 'the overlay over the viewer' });
        await h.screenshot(`ui-maps-viewer-overlay-${width}`);
        await h.waitFor(() => document.querySelector('.status-text')?.value === 'Textur-Maps fertig: 4 PNG-Varianten · foto-specular-1.png', { what: 'the maps from the viewer', timeoutMs: 120000 });
        assert.equal((await h.run(() => document.querySelector('.viewer .viewer-name')?.textContent)).value, 'foto.jpg', 'the viewer stays on its picture');
        await keyChord(h, 'f');
        await h.switchToNewWindow([main], { what: 'the full window' });
        await h.waitFor(() => {
          const img = document.querySelector('.full-window .viewer-image');
          return document.querySelector('.full-window')?.dataset.shown === '1' && !!img && img.complete && img.naturalWidth > 0;
        }, { what: 'the picture', timeoutMs: 30000 });
        await h.run(() => {
          document.querySelector('.full-window').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth * 0.5, clientY: innerHeight * 0.3 }));
          return true;
        });
        await clickMenuEntry(h, 'Normal Maps N5 · N10 · N20');
        await h.waitFor(() => !!document.querySelector('[role=status][aria-label="Normal Maps werden erzeugt"]'), { what: 'the overlay in the full window' });
        assert.equal((await h.run(() => !!document.querySelector('.grid-context-menu'))).value, false, 'the menu closed');
        await h.screenshot(`ui-maps-full-overlay-${width}`);
        await h.waitFor(() => !document.querySelector('[role=status][aria-label="Normal Maps werden erzeugt"]'), { what: 'the normal maps made', timeoutMs: 120000 });
        await h.screenshot(`ui-maps-full-result-${width}`);
        const made = ['foto-N10', 'foto-N20', 'foto-N5'].flatMap((n) => [`${n}-1.png`, `${n}-2.png`, `${n}.png`]);
        assert.deepEqual(pngs(media), [...made, 'foto-specular-1.png', 'foto-specular.png'].sort());

        await h.switchToWindow(main);
        await h.waitFor(() => document.querySelectorAll('.asset-card[data-index]:not(.placeholder)').length === 12, { what: 'the main grid after catalog-changed', timeoutMs: 30000 });
      } finally {
        await h.stop();
        rmSync(work, { recursive: true, force: true });
      }
    });
  }
});
