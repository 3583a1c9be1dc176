import { act, cleanup, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { Handlers, MemoryPlatform } from '../../platform/memory';
import { menuEventNames } from '../../platform/events';
import { externalAnalysisStatus, questionOpenText } from '../../state/window/menuEvents';
import { startEmptyWindow as start } from '../../test/emptyWindow';
import { preparing } from '../../test/fixtures';
import { statusIs } from '../../test/gridMenu';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const calls = (p: MemoryPlatform, cmd: string) => p.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const fire = (p: MemoryPlatform, name: (typeof menuEventNames)[number]) =>
  act(async () => p.fire(name, null));
const statusText = () => document.querySelector<HTMLInputElement>('.status-text')?.value ?? '';

// What each event leads to on an empty window without a chosen collection or folder: a back-end call,
// a status text, or a dialog (the questions before a catalogue switch, the preferences, the pairing).
type Outcome = { call: string; args?: object } | { status: string } | { dialog: true };
const running = {
  message: 'Import läuft',
  running: true,
  imported: 0,
  skipped: 0,
  cancelled: false,
  root: '/fotos',
  discovered: 10,
  processed: 0,
  failed: 0,
  current_file: null,
  current_asset_id: null,
};
const rows: [(typeof menuEventNames)[number], Outcome, Handlers?][] = [
  ['open-preferences', { dialog: true }],
  ['new-catalog', { dialog: true }],
  ['add-catalog', { dialog: true }],
  ['replace-catalog', { dialog: true }],
  ['save-catalog', { dialog: true }],
  ['save-catalog-as', { dialog: true }],
  ['open-catalog-backup', { dialog: true }],
  ['reveal-catalog', { call: 'reveal_saved_catalog_in_finder' }],
  ['compare-catalog-backup', { call: 'compare_catalog_backup' }],
  ['export-collection', { status: 'Bitte zuerst eine Sammlung auswählen' }],
  ['export-collection-slideshow', { status: 'Bitte zuerst eine Sammlung auswählen' }],
  ['trackloom-publish', { status: 'Zum Senden zuerst eine Sammlung auswählen.' }],
  [
    'import-collection',
    { status: 'Sammlung importiert: 2 Sammlungen, 14 Medien, 3 fehlen im Katalog' },
    { import_collection: () => ({ path: '/x', collections: 2, assets: 14, missing_assets: 3 }) },
  ],
  [
    'import-slideshow',
    { status: 'Diaschau importiert: 5 Dateien, 1 bitte händisch zuordnen' },
    { import_slideshow: () => ({ path: '/x', collections: 1, assets: 5, missing_assets: 1 }) },
  ],
  [
    'import-external-audio-analysis',
    { status: 'Externe Audioanalyse importiert: 7 Treffer, 2 nicht im Katalog' },
    { import_external_audio_analysis: () => ({ imported: 7, skipped: 2 }) },
  ],
  ['trackloom-pull', { call: 'trackloom_pull_playlists' }],
  ['trackloom-pair', { dialog: true }],
  ['trackloom-unpair', { dialog: true }],
  ['toggle-server-analyses', { call: 'set_server_analyses_visible', args: { visible: false } }],
  ['select-ffmpeg-folder', { call: 'select_ffmpeg_folder' }],
  ['open-import-folder', { call: 'choose_folder', args: { initialDirectory: null } }],
  ['refresh-active-folder', { status: 'Zum Aktualisieren bitte einen Ordner in der Ordneransicht wählen.' }],
  ['remove-active-folder', { status: 'Bitte zuerst einen Ordner im Source-Baum auswählen' }],
  [
    'uninstall',
    {
      status:
        'Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.',
    },
    { import_progress: () => running },
  ],
  [
    'uninstall',
    {
      status:
        'Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.',
    },
    { editor_preparation_status: () => preparing({ running: true }) },
  ],
  ['select-crop', { status: '' }],
  ['iphone-download-selection', { status: '' }],
  ['iphone-delete-selection', { status: '' }],
];

describe('the menu events', () => {
  test('every event of the menu has a row here', () => {
    expect(new Set(rows.map(([name]) => name))).toEqual(new Set(menuEventNames));
  });

  test.each(rows)('%s', async (name, outcome, handlers = {}) => {
    const p = await start(handlers);
    // The running work is known to the window first.
    if ('import_progress' in handlers)
      await waitFor(() => expect(document.querySelector('.progress-panel')).toBeTruthy());
    if ('editor_preparation_status' in handlers) {
      await waitFor(() => expect(calls(p, 'editor_preparation_status').length).toBeGreaterThan(0));
      await act(async () => undefined);
    }
    await fire(p, name);
    if ('call' in outcome)
      await waitFor(() => expect(calls(p, outcome.call)).toContainEqual(outcome.args ?? {}));
    else if ('dialog' in outcome) expect(await screen.findByRole('dialog')).toBeTruthy();
    else if (outcome.status) await statusIs(outcome.status);
    else {
      // Nothing to act on in an empty catalogue outside the device view: nothing happens.
      await act(async () => undefined);
      expect(statusText()).toBe('');
      expect(screen.queryByRole('dialog')).toBeNull();
    }
  });

  test('a cancelled file choice of the audio analysis import does nothing', async () => {
    const p = await start({ import_external_audio_analysis: () => null });
    const loads = p.calls.length;
    await fire(p, 'import-external-audio-analysis');
    await act(async () => undefined);
    const after = p.calls.slice(loads).map((c) => c.cmd);
    expect(after).toContain('import_external_audio_analysis');
    // The catalogue is not read again.
    expect(after).not.toContain('catalog_info');
    expect(statusText()).toBe('');
    expect(externalAnalysisStatus({ imported: 1200, skipped: 0 })).toBe(
      'Externe Audioanalyse importiert: 1.200 Treffer',
    );
  });

  test('an event that would ask is refused while a question is open; the open one still counts', async () => {
    const p = await start({});
    await fire(p, 'trackloom-unpair');
    await screen.findByRole('dialog', { name: 'TrackLoom trennen' });
    await fire(p, 'new-catalog');
    await statusIs(questionOpenText);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    // Events that ask nothing still go through.
    await fire(p, 'reveal-catalog');
    await waitFor(() => expect(calls(p, 'reveal_saved_catalog_in_finder')).toHaveLength(1));
  });

  test('the page events of the menu start the same switch', async () => {
    const p = await start({});
    await act(async () => void p.menuScript('add-catalog'));
    expect(await screen.findByRole('dialog')).toBeTruthy();
  });
});
