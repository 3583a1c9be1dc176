// The catalogue-file questions of the main window through the real app: a new catalogue replaces a
// seeded one, the pruning question appears once for four safety copies, and the close button asks
// before the window goes. Screenshots of the questions at both window sizes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { Harness, scenarioOf } from './harness.mjs';
import { mainWindow, press as pressIn, reload, seedCatalog, sleep, waitQuestion as waitQuestionIn, windowSize } from './ui_catalogue.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({
  app,
  artifacts,
  prepare: (home) => seedCatalog(home, 40),
});

const scenario = scenarioOf(h, 'dialogs-');

const noQuestion = async () => (await h.run(() => document.querySelectorAll('.confirm-dialog-panel').length)).value === 0;
const press = (label) => pressIn(h, label);
const waitQuestion = (title) => waitQuestionIn(h, title);
// Types into the open prompt as React sees a keystroke.
const typeInPrompt = (text) =>
  h.run((typed) => {
    const input = document.querySelector('.prompt-dialog-label input');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(input, typed);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  }, text);

describe('catalogue questions of the main window', () => {
  before(async () => {
    await h.start();
    await mainWindow(h);
  });
  after(async () => {
    await h.stop();
  });

  scenario('a new catalogue after "Nein" replaces the seeded one; the grid and counts follow the file', async () => {
    await h.waitFor(() => document.querySelector('.status-count')?.textContent?.includes('40'), { what: 'the seeded catalogue' });
    await windowSize(h, 1440, 900);
    await h.run(() => window.__LUMORA__.emit('new-catalog', null));
    await h.waitFor(() => !!document.querySelector('.prompt-dialog-label input'), { what: 'the name prompt' });
    await h.screenshot('ui-dialogs-new-catalog-1440');
    await typeInPrompt('Reise 2026');
    await h.run(() => [...document.querySelectorAll('.confirm-dialog-panel footer button')].find((b) => b.textContent === 'Erstellen').click());
    const ask = await waitQuestion('Katalog vor dem Wechsel speichern');
    assert.equal(ask.text, 'Soll „Hauptkatalog“ vor dem Wechsel gespeichert werden? Beim Speichern wird zuerst eine Sicherheitskopie angelegt. Für diesen Katalog wird ein Speicherort gewählt.');
    assert.deepEqual(ask.buttons, ['Abbrechen', 'Nein', 'Speichern']);
    await windowSize(h, 1100, 700);
    await h.screenshot('ui-dialogs-switch-question-1100');
    await press('Nein');
    await h.waitFor(() => document.querySelector('.status-text')?.value === 'Neuer Katalog „Reise 2026“ erstellt', { what: 'the status of the new catalogue' });
    const info = await h.run(() => window.__LUMORA__.invoke('catalog_info', {}));
    assert.equal(info.value.name, 'Reise 2026');
    assert.equal(info.value.saved_path, null);
    const shown = await h.waitFor(
      () => document.querySelector('.empty-state h2')?.textContent === 'Der Katalog ist noch leer' && document.querySelector('.source-pane')?.textContent,
      { what: 'the empty new catalogue' },
    );
    assert.match(shown, /Reise 2026/);
    const stats = await h.run(() => window.__LUMORA__.invoke('catalog_stats', {}));
    assert.equal(stats.value.asset_count, 0);
  });

  scenario('four safety copies bring the pruning question once; "Alle behalten" keeps all of them', async () => {
    for (let i = 0; i < 4; i++) {
      const made = await h.run(() => window.__LUMORA__.invoke('create_catalog_backup', {}));
      assert.equal(made.ok, true, JSON.stringify(made));
    }
    await reload(h);
    await windowSize(h, 1440, 900);
    const ask = await waitQuestion('Sicherheitskopien: Reise 2026');
    assert.match(ask.text, /^Es gibt inzwischen 4 Sicherheitskopien für den Katalog „Reise 2026“ \(noch ohne gespeicherte Katalogdatei\)\./);
    assert.deepEqual(ask.buttons, ['Alle behalten', 'Älteste löschen']);
    await h.screenshot('ui-dialogs-prune-1440');
    await press('Alle behalten');
    // A catalogue change reads every list again; the question does not come back.
    await h.run(() => window.__LUMORA__.emit('catalog-changed', null));
    await sleep(800);
    assert.equal(await noQuestion(), true);
    const status = await h.run(() => window.__LUMORA__.invoke('catalog_backup_status', {}));
    assert.equal(status.value.count, 4);
  });

  scenario('the close button asks first; "Abbrechen" keeps the window', async () => {
    await h.run(() => window.__LUMORA__.window.current().close());
    const ask = await waitQuestion('Katalog vor dem Wechsel speichern');
    assert.deepEqual(ask.buttons, ['Abbrechen', 'Nein', 'Speichern']);
    await press('Abbrechen');
    await sleep(500);
    const still = await h.run(() => !!document.querySelector('.app-shell') && document.querySelectorAll('.confirm-dialog-panel').length === 0);
    assert.equal(still.value, true);
  });
});
