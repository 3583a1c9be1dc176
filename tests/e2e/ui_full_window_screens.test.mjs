// The full-screen window on screens of 1440×900 and 1100×700: it covers the work area, and its picture,
// its video with the menu open and its trash question are saved as screenshots for a look.
import { describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, utimesSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, runTool, scenarioOf } from './harness.mjs';
import { importFolder, keyChord, mainWindow } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

// A key as the full window's page receives it (the driver's key actions reach only the first window).
const pageKey = (h, key, init = {}) =>
  h.run(
    (k, i) => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...i }));
      return true;
    },
    key,
    init,
  );

describe('the full-screen window on smaller screens', () => {
  for (const [width, height] of [
    [1440, 900],
    [1100, 700],
  ]) {
    let h = null;
    const scenario = scenarioOf(() => h, `ui-full-screen-${width}-`);
    scenario(`${width}×${height}: picture, video with its menu, trash question`, async () => {
      const work = mkdtempSync(join(tmpdir(), 'lumora-ui-full-screen-'));
      const media = join(work, 'Medien');
      mkdirSync(media, { recursive: true });
      runTool('vips', ['gaussnoise', join(media, 'a-bild.jpg'), '4000', '3000']);
      runTool('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25:duration=4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', join(media, 'b-film.mp4')]);
      utimesSync(join(media, 'a-bild.jpg'), 1700000100, 1700000100);
      utimesSync(join(media, 'b-film.mp4'), 1700000000, 1700000000);
      h = new Harness({ app, artifacts, screen: `${width}x${height}x24` });
      try {
        await h.start();
        await mainWindow(h);
        const main = await h.request('GET', h.s('/window'));
        await importFolder(h, media);
        await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 2, { what: 'the grid', timeoutMs: 30000 });
        await h.run(() => {
          const card = [...document.querySelectorAll('.asset-card[data-index]')].find((c) => c.querySelector('.card-name')?.textContent === 'a-bild.jpg');
          card.focus();
          return true;
        });
        await keyChord(h, '\uE007');
        await h.waitFor(() => !!document.querySelector('.viewer .viewer-image'), { what: 'the viewer' });
        await keyChord(h, 'f');
        await h.switchToNewWindow([main], { what: 'the full window' });
        await h.waitFor(() => {
          const img = document.querySelector('.full-window .viewer-image');
          return document.querySelector('.full-window')?.dataset.shown === '1' && !!img && img.complete && img.naturalWidth > 0;
        }, { what: 'the picture', timeoutMs: 30000 });
        const size = (await h.run(() => [innerWidth, innerHeight])).value;
        assert.ok(size[0] === width && size[1] <= height && size[1] >= height - 60, `full window ${size}`);
        await h.screenshot(`ui-full-image-${width}`);
        await pageKey(h, 'ArrowRight');
        await h.waitFor(() => document.querySelector('.full-window video')?.readyState >= 2, { what: 'the video', timeoutMs: 30000 });
        await h.run(() => {
          document.querySelector('.full-window').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: innerWidth * 0.6, clientY: innerHeight * 0.3 }));
          return true;
        });
        await h.waitFor(() => !!document.querySelector('.grid-context-menu'), { what: 'the menu' });
        await h.screenshot(`ui-full-video-menu-${width}`);
        await pageKey(h, 'Escape');
        await h.waitFor(() => !document.querySelector('.grid-context-menu'), { what: 'the menu closed' });
        await pageKey(h, 'Delete', { ctrlKey: true });
        await h.waitFor(() => !!document.querySelector('[aria-label="Datei in Papierkorb legen"]'), { what: 'the trash question' });
        await h.screenshot(`ui-full-trash-${width}`);
      } finally {
        await h.stop();
        rmSync(work, { recursive: true, force: true });
      }
    });
  }
});
