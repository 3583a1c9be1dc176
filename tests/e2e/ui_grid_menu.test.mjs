// The grid's context menu through the real app on an imported folder with a subfolder: "Im Ordner
// zeigen" opens the file's own folder with the card selected and focused, "Vorschau aktualisieren"
// renders the selection's previews again, and Ctrl+C in the grid puts the focused file on the X
// clipboard. Screenshots of the open menu and its submenu at both window sizes.
import { after, before, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, scenarioOf } from './harness.mjs';
import { clickMenuEntry, importFolder, mainWindow, openCardMenu, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const work = mkdtempSync(join(tmpdir(), 'lumora-ui-grid-menu-'));
const photos = join(work, 'Fotos');
const trip = join(photos, 'Reise');

const h = new Harness({ app, artifacts });
const scenario = scenarioOf(h, 'ui-grid-menu-');

function photo(file) {
  const r = spawnSync('vips', ['black', file, '96', '64', '--bands', '3'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`vips: ${r.stderr}`);
}

const status = () => h.run(() => document.querySelector('.status-text')?.value ?? '').then((r) => r.value);
const waitStatus = (text, timeoutMs = 15000) => h.waitFor(`() => document.querySelector('.status-text')?.value === ${JSON.stringify(text)}`, { what: `the status "${text}"`, timeoutMs });
const cardState = (name) =>
  h
    .run((n) => {
      const card = [...document.querySelectorAll('.asset-card')].find((c) => c.querySelector('.card-name')?.textContent === n);
      return card ? { focused: card.classList.contains('focused'), selected: card.classList.contains('selected') } : null;
    }, name)
    .then((r) => r.value);
const menuShown = () => h.waitFor(() => document.querySelector('.grid-context-menu[role=menu]')?.style.visibility === 'visible', { what: 'the menu' });

describe('the context menu of the grid', () => {
  before(async () => {
    mkdirSync(trip, { recursive: true });
    photo(join(photos, 'haus-1.jpg'));
    copyFileSync(join(photos, 'haus-1.jpg'), join(photos, 'haus-2.jpg'));
    for (let i = 1; i <= 3; i++) copyFileSync(join(photos, 'haus-1.jpg'), join(trip, `reise-${i}.jpg`));
    await h.start();
    await mainWindow(h);
    await importFolder(h, photos);
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 5, { what: 'the imported grid' });
  });
  after(async () => {
    await h.stop();
    rmSync(work, { recursive: true, force: true });
  });

  scenario('the open menu and its submenu stay inside the window at both sizes', async () => {
    for (const [width, height] of [
      [1440, 900],
      [1100, 700],
    ]) {
      await windowSize(h, width, height);
      await openCardMenu(h, 'reise-2.jpg');
      await menuShown();
      await h.screenshot(`ui-grid-menu-${width}`);
      // Near the right edge the submenu opens to the left of its row.
      await h.run(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
      await openCardMenu(h, 'reise-2.jpg', [width - 60, 120]);
      await menuShown();
      await clickMenuEntry(h, 'Teilen mit');
      const placed = await h.waitFor(
        () => {
          const sub = document.querySelector('.context-submenu');
          if (sub?.style.visibility !== 'visible') return null;
          const row = [...document.querySelectorAll('.submenu-row')].find((r) => r.textContent.startsWith('Teilen mit')).getBoundingClientRect();
          const panel = sub.getBoundingClientRect();
          const menu = document.querySelector('.grid-context-menu[role=menu]').getBoundingClientRect();
          return { leftOfRow: panel.right <= row.left + 1, inside: panel.left >= 8 && panel.right <= innerWidth - 8 && menu.right <= innerWidth - 8 && menu.bottom <= innerHeight - 8 };
        },
        { what: 'the placed submenu' },
      );
      assert.deepEqual(placed, { leftOfRow: true, inside: true });
      await h.screenshot(`ui-grid-menu-submenu-${width}`);
      await h.run(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    }
  });

  scenario('"Im Ordner zeigen" selects the folder row of the file and focuses its card there', async () => {
    await windowSize(h, 1440, 900);
    // From the view of all folders, which holds all five.
    await h.run(() => [...document.querySelectorAll('.tree-roots .tree-row')].find((r) => r.textContent.startsWith('Alle Ordner')).click());
    await h.waitFor(() => document.querySelectorAll('.asset-card:not(.placeholder)').length === 5, { what: 'all files' });
    await openCardMenu(h, 'reise-3.jpg');
    await clickMenuEntry(h, 'Im Ordner zeigen');
    await waitStatus('Im Source-Ordner ausgewählt: Reise');
    const shown = await h.waitFor(
      () => {
        const cards = [...document.querySelectorAll('.asset-card:not(.placeholder)')];
        const focused = document.querySelector('.asset-card.focused .card-name')?.textContent;
        return cards.length === 3 && focused && { row: document.querySelector('.folder-tree .tree-row.active')?.dataset.key, focused, selected: [...document.querySelectorAll('.asset-card.selected .card-name')].map((n) => n.textContent) };
      },
      { what: 'the folder with the focused card' },
    );
    assert.deepEqual(shown, { row: trip, focused: 'reise-3.jpg', selected: ['reise-3.jpg'] });
    await h.screenshot('ui-grid-menu-in-folder-1440');
  });

  scenario('"Vorschau aktualisieren" on a selection renders each preview again and reports it', async () => {
    await h.run(() => {
      for (const n of ['reise-1.jpg', 'reise-2.jpg']) {
        const card = [...document.querySelectorAll('.asset-card')].find((c) => c.querySelector('.card-name')?.textContent === n);
        if (!card.classList.contains('selected')) card.querySelector('.selection-toggle').click();
      }
    });
    await h.waitFor(() => document.querySelectorAll('.asset-card.selected').length === 3, { what: 'three selected' });
    await openCardMenu(h, 'reise-1.jpg');
    await clickMenuEntry(h, 'Vorschau aktualisieren');
    await waitStatus('3 Vorschauen aktualisiert', 30000);
    assert.equal(await h.run(() => document.querySelectorAll('.asset-card:not(.placeholder) img.thumb').length).then((r) => r.value), 3);
  });

  scenario('Ctrl+C in the grid puts the focused file on the clipboard', async () => {
    await h.run(() => [...document.querySelectorAll('.asset-card')].find((c) => c.querySelector('.card-name')?.textContent === 'reise-2.jpg').click());
    assert.deepEqual(await cardState('reise-2.jpg'), { focused: true, selected: true });
    await h.request('POST', h.s('/actions'), {
      actions: [
        {
          type: 'key',
          id: 'keys',
          actions: [
            { type: 'keyDown', value: '\uE009' },
            { type: 'keyDown', value: 'c' },
            { type: 'keyUp', value: 'c' },
            { type: 'keyUp', value: '\uE009' },
          ],
        },
      ],
    });
    await waitStatus('Medium kopiert');
    const here = dirname(fileURLToPath(import.meta.url));
    const r = spawnSync('/usr/bin/python3', [join(here, 'clipboard_read.py')], { encoding: 'utf8', env: { ...process.env, DISPLAY: h.display }, timeout: 20000 });
    assert.equal(r.status, 0, r.stderr);
    const [, uris] = r.stdout.split('\n');
    assert.equal(uris, `file://${join(trip, 'reise-2.jpg')}`, await status());
  });
  scenario('"Ähnliche Bilder finden" selects the look-alikes once the analysis has run; "Namensvarianten suchen" searches the stem', async () => {
    await h.waitFor(
      async () => {
        const p = await window.__LUMORA__.invoke('analysis_progress', {});
        return !p.running && p.message !== 'Bereit';
      },
      { what: 'the image analysis', timeoutMs: 60000 },
    );
    await openCardMenu(h, 'reise-1.jpg');
    await clickMenuEntry(h, 'Ähnliche Bilder finden');
    // The five files are copies of one picture.
    await waitStatus('4 ähnliche Bilder gefunden (Schwelle 26)');
    const shown = await h.waitFor(
      () => {
        const names = [...document.querySelectorAll('.asset-card:not(.placeholder) .card-name')].map((n) => n.textContent);
        return names.length === 5 && { first: names[0], title: document.querySelector('.toolbar-title h1')?.textContent, sort: document.querySelector('.sort-picker > button')?.textContent };
      },
      { what: 'the similar images' },
    );
    assert.deepEqual(shown, { first: 'reise-1.jpg', title: 'Auswahl', sort: 'Trefferreihenfolge ▾' });
    await h.screenshot('ui-grid-menu-similar-1440');
    // The smaller screen has no room for the threshold: the status line hides it.
    await windowSize(h, 1100, 700);
    const control = await h.run(() => document.querySelector('.similarity-control')?.getClientRects().length > 0);
    assert.equal(control.value, false);
    await h.screenshot('ui-grid-menu-similar-1100');
    await windowSize(h, 1440, 900);

    await openCardMenu(h, 'haus-2.jpg');
    await clickMenuEntry(h, 'Namensvarianten suchen');
    await waitStatus('Namensvarianten suchen: haus-2');
    await h.waitFor(() => [...document.querySelectorAll('.asset-card:not(.placeholder) .card-name')].map((n) => n.textContent).join() === 'haus-2.jpg', { what: 'the one name variant' });
  });
});
