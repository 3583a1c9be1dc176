// End-to-end scenarios of the front-end: the gates, the main window on an empty and on a large
// catalogue, the palette, the dividers and the grid. Screenshots land in the artifacts folder.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness, scenarioOf } from './harness.mjs';
import { mainWindow, reload, sleep, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

describe('front-end on an empty catalogue', () => {
  const home = mkdtempSync(join(tmpdir(), 'lumora-ui-e2e-'));
  const h = new Harness({ app, artifacts, home });
  const scenario = scenarioOf(h, 'ui-');
  before(async () => {
    await h.start();
    await mainWindow(h);
  });
  after(async () => {
    await h.stop();
  });

  scenario('boots through the gates to the main window with toolbar, empty state and status line', async () => {
    // The empty state shows once the statistics have loaded, which takes longer on a busy machine.
    for (let i = 0; i < 100; i += 1) {
      const shown = await h.run(() => Boolean(document.querySelector('.empty-state h2')));
      if (shown.value) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const r = await h.run(() => ({
      title: document.querySelector('.toolbar h1')?.textContent,
      totals: document.querySelector('.toolbar-totals')?.textContent,
      heading: document.querySelector('.empty-state h2')?.textContent,
      text: document.querySelector('.empty-state p')?.textContent,
      status: document.querySelector('.status-left')?.textContent,
      chips: [...document.querySelectorAll('.status-right .chip')].map((c) => c.textContent),
      mark: document.querySelector('.source-pane img')?.getAttribute('width'),
    }));
    assert.deepEqual(r.value, {
      title: 'Alle Ordner',
      totals: '0 Dateien · 0 B · 0:00 h',
      heading: 'Der Katalog ist noch leer',
      text: 'Wähle einen vorhandenen Medienordner. Die Originaldateien werden nur gelesen und bleiben an ihrem Platz.',
      status: 'Gesamt: 0Auswahl: 0',
      chips: ['Video', 'Ton', 'Bild', '3:2', '4:3', '16:9', 'Aktuell'],
      mark: '32',
    });
  });

  scenario('screenshots at 1440×900 and 1100×700; the narrow form below 1120 px', async () => {
    const wide = await windowSize(h, 1440, 900);
    const wideLayout = await h.run(() => ({
      padding: getComputedStyle(document.querySelector('.toolbar')).paddingLeft,
      source: document.querySelector('.source-pane').getBoundingClientRect().width,
      target: document.querySelector('.target-pane').getBoundingClientRect().width,
    }));
    await h.screenshot('ui-empty-1440x900');
    const narrow = await windowSize(h, 1100, 700);
    const narrowLayout = await h.run(() => ({
      padding: getComputedStyle(document.querySelector('.toolbar')).paddingLeft,
      source: document.querySelector('.source-pane').getBoundingClientRect().width,
      target: document.querySelector('.target-pane').getBoundingClientRect().width,
      overflow: document.documentElement.scrollWidth > window.innerWidth,
    }));
    await h.screenshot('ui-empty-1100x700');
    assert.equal(wideLayout.value.padding, '22px', `at ${wide}`);
    assert.equal(narrowLayout.value.padding, '14px', `at ${narrow}`);
    assert.equal(narrowLayout.value.source, 190);
    assert.equal(narrowLayout.value.target, 210);
    assert.equal(narrowLayout.value.overflow, false);
  });

  scenario('a stored palette colours the window after a reload', async () => {
    await h.run(() => localStorage.setItem('lumora-color-palette-v1', JSON.stringify({ gridBackground: '#203040', sidebar: '#401010' })));
    await reload(h);
    const r = await h.run(() => ({
      grid: getComputedStyle(document.querySelector('.content-area')).backgroundColor,
      side: getComputedStyle(document.querySelector('.source-pane')).backgroundColor,
      chrome: getComputedStyle(document.querySelector('.toolbar')).backgroundColor,
    }));
    assert.deepEqual(r.value, { grid: 'rgb(32, 48, 64)', side: 'rgb(64, 16, 16)', chrome: 'rgb(214, 214, 214)' });
    await h.screenshot('ui-palette');
    await h.run(() => localStorage.removeItem('lumora-color-palette-v1'));
  });

  scenario('a divider moves by key and by drag, resets with "Standard", and its width is kept for the next start', async () => {
    await windowSize(h, 1440, 900);
    const width = () => h.run(() => document.querySelector('.source-pane').getBoundingClientRect().width).then((r) => r.value);
    assert.equal(await width(), 250);
    await h.run(() => {
      const d = document.querySelector('[aria-label="Trenner zwischen Source und Grid"]');
      d.focus();
      d.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      d.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    });
    await sleep(100);
    assert.equal(await width(), 270);
    // A real pointer drag through WebDriver's actions.
    const rect = await h.run(() => {
      const r = document.querySelector('[aria-label="Trenner zwischen Source und Grid"]').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    await h.request('POST', h.s('/actions'), {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: rect.value.x, y: rect.value.y },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerMove', x: rect.value.x + 40, y: rect.value.y, duration: 100 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
    await sleep(100);
    assert.equal(await width(), 310);
    assert.equal((await h.run(() => localStorage.getItem('lumora-source-pane-width-v1'))).value, '310');
    // The target divider's "Standard" removes its stored width.
    await h.run(() => localStorage.setItem('lumora-target-pane-width-v1', '400'));
    await reload(h);
    assert.equal((await h.run(() => document.querySelector('.target-pane').getBoundingClientRect().width)).value, 400);
    await h.run(() => {
      const d = document.querySelector('[aria-label="Trenner zwischen Grid und Target"]');
      const r = d.getBoundingClientRect();
      d.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left, clientY: 200 }));
    });
    await h.waitFor(() => !!document.querySelector('.grid-context-menu'), { what: 'the divider menu' });
    await h.run(() => [...document.querySelectorAll('.grid-context-menu .menu-item')].find((b) => b.textContent === 'Standard').click());
    await sleep(100);
    const after = await h.run(() => ({
      width: document.querySelector('.target-pane').getBoundingClientRect().width,
      stored: localStorage.getItem('lumora-target-pane-width-v1'),
    }));
    assert.deepEqual(after.value, { width: 270, stored: null });
    // A new start of the application in the same home keeps the source width.
    await h.stop();
    await h.start();
    await mainWindow(h);
    await windowSize(h, 1440, 900);
    assert.equal(await width(), 310);
  });

  after(() => rmSync(home, { recursive: true, force: true }));
});

describe('front-end when the catalogue cannot be opened', () => {
  // The app-data folder is a plain file, so no catalogue can be created there.
  const h = new Harness({
    app,
    artifacts,
    prepare: (home) => {
      mkdirSync(join(home, 'data'), { recursive: true });
      writeFileSync(join(home, 'data', 'de.lumora.app'), 'kein Ordner');
    },
  });
  const scenario = scenarioOf(h, 'ui-');
  before(async () => {
    await h.start();
  });
  after(async () => {
    await h.stop();
  });

  scenario('the start-up panel shows the failure with "Erneut versuchen"', async () => {
    const r = await h.waitFor(
      () => {
        const alert = document.querySelector('.startup-gate [role=alert]');
        return alert && { text: alert.textContent, retry: [...document.querySelectorAll('.startup-gate button')].map((b) => b.textContent) };
      },
      { what: 'the failure panel', timeoutMs: 20000 },
    );
    assert.ok(r.text.length > 0);
    assert.doesNotMatch(r.text, /^Error: /);
    assert.deepEqual(r.retry, ['Erneut versuchen']);
    await h.screenshot('ui-startup-failure');
    await h.run(() => document.querySelector('.startup-gate button').click());
    await h.waitFor(() => !!document.querySelector('.startup-gate [role=alert]'), { what: 'the failure again' });
    assert.equal((await h.run(() => document.querySelector('.app-shell'))).value, null);
  });
});
