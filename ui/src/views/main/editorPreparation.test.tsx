import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { memoryPlatform, type MemoryPlatform } from '../../platform/memory';
import { App } from '../../app/App';
import { asset, browsingCore, folderEntry, preparing } from '../../test/fixtures';

// A catalogue with one folder whose videos are 7 and 9; the preparation's status is what `status` says.
function catalogue(videos: number[] = [7, 9]) {
  const run = { status: preparing({ running: false, completed: 0, total: 0, stage: '' }) };
  const p = memoryPlatform(
    browsingCore(12, {
      list_folders: () => [folderEntry('/filme', null, 0, 12)],
      manual_folder_watch_scope: () => [],
      list_asset_ids: ({ mediaTypes }) => (mediaTypes?.includes('video') ? videos : [1, 2, 3]),
      prepare_editor_data: ({ assetIds }) => {
        // The start-up probe sends no ids; the real command refuses that too.
        if (!assetIds) throw 'Ungültige Argumente';
        run.status = preparing({
          completed: 0,
          total: assetIds.length,
          filename: 'a.mp4',
          stage: 'Medien prüfen',
        });
        return run.status;
      },
      editor_preparation_status: () => run.status,
      editor_preparation_control: () => null,
    }),
  );
  return { p, run };
}
const calls = (p: MemoryPlatform, cmd: string) => p.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const folderRow = () =>
  [...document.querySelectorAll<HTMLElement>('.source-pane [role=treeitem]')].find(
    (r) => r.querySelector('.tree-label')?.textContent === 'filme',
  );
const analyseFolder = async () => {
  await waitFor(() => expect(folderRow()).toBeTruthy());
  fireEvent.contextMenu(folderRow()!, { clientX: 40, clientY: 200 });
  const item = await within(await screen.findByRole('menu')).findByRole('menuitem', {
    name: 'Video analysieren …',
  });
  expect(item.querySelector('.menu-dot.video')).toBeTruthy();
  fireEvent.click(item);
};
const panel = () => screen.queryByRole('group', { name: 'Editor-Daten vorbereiten' });
const eventually = { timeout: 8000 };

beforeEach(() => localStorage.clear());
afterEach(cleanup);

describe('the editor-preparation panel', () => {
  test("the folder menu prepares the folder's videos; the panel follows the run, pauses, resumes and cancels", async () => {
    const { p, run } = catalogue();
    render(<App platform={p} />);
    await analyseFolder();
    // The start's own answer shows the panel before any poll.
    const shown = await screen.findByRole('group', { name: 'Editor-Daten vorbereiten' });
    expect(calls(p, 'prepare_editor_data').at(-1)).toEqual({ assetIds: [7, 9] });
    expect(within(shown).getByText('0 von 2 · a.mp4 · Medien prüfen')).toBeTruthy();
    const bar = within(shown).getByRole('progressbar', { name: 'Fortschritt der aktuellen Datei' });
    expect(bar.hasAttribute('value')).toBe(false);

    run.status = { ...run.status, completed: 1, file_percent: 40, filename: 'b.mp4', stage: 'Filmstreifen' };
    await screen.findByText('1 von 2 · b.mp4 · 40 % · Filmstreifen', undefined, eventually);
    expect((bar as HTMLProgressElement).value).toBe(40);

    fireEvent.click(within(shown).getByRole('button', { name: 'Pausieren' }));
    expect(calls(p, 'editor_preparation_control')).toEqual([{ action: 'pause' }]);
    run.status = { ...run.status, paused: true };
    fireEvent.click(await within(shown).findByRole('button', { name: 'Fortsetzen' }, eventually));
    expect(calls(p, 'editor_preparation_control').at(-1)).toEqual({ action: 'resume' });

    fireEvent.click(within(shown).getByRole('button', { name: 'Abbrechen' }));
    expect(calls(p, 'editor_preparation_control').at(-1)).toEqual({ action: 'cancel' });
    // Cancelling alone leaves the panel; the run's end takes it away and is said in the status line.
    expect(panel()).toBeTruthy();
    run.status = { ...run.status, running: false, paused: false, stage: 'Abgebrochen' };
    await screen.findByText('Editor-Daten Vorbereitung abgebrochen: 1 von 2', undefined, eventually);
    expect(panel()).toBeNull();
  });

  test('a run the window did not start shows up by the poll, and its end is reported', async () => {
    const { p, run } = catalogue();
    run.status = preparing({ filename: 'c.wav', waiting_for_user: true });
    render(<App platform={p} />);
    await screen.findByText('1 von 3 · c.wav · Pausiert – Mediennutzung hat Vorrang', undefined, eventually);
    run.status = preparing({ running: false, completed: 3, stage: 'Fertig' });
    await screen.findByText('Editor-Daten vorbereitet: 3 von 3', undefined, eventually);
    expect(panel()).toBeNull();
  });

  test('a folder without videos starts nothing', async () => {
    const { p } = catalogue([]);
    render(<App platform={p} />);
    await analyseFolder();
    await screen.findByText('Keine katalogisierten Videos in diesem Ordner und seinen Unterordnern.');
    expect(calls(p, 'prepare_editor_data').filter((a) => (a as { assetIds?: number[] }).assetIds)).toEqual(
      [],
    );
    expect(panel()).toBeNull();
  });

  test('without the back-end command the folder menu has no video analysis', async () => {
    const { p } = catalogue();
    delete p.handlers.prepare_editor_data;
    render(<App platform={p} />);
    await waitFor(() => expect(folderRow()).toBeTruthy());
    fireEvent.contextMenu(folderRow()!, { clientX: 40, clientY: 200 });
    const menu = await screen.findByRole('menu');
    expect(within(menu).getByText('Aktualisieren')).toBeTruthy();
    expect(within(menu).queryByText('Video analysieren …')).toBeNull();
  });

  test('the grid prepares the selection its card is part of, else the card alone; audio has its own label', async () => {
    const { p } = catalogue();
    const files = [
      asset(1, { filename: 'a.mp4', extension: 'mp4' }),
      asset(2, { filename: 'b.mp4', extension: 'mp4' }),
      asset(3, { filename: 'c.wav', extension: 'wav' }),
    ];
    p.handlers.asset_stats = () => ({
      asset_count: 3,
      collection_count: 0,
      total_bytes: 0,
      total_duration_seconds: 0,
    });
    p.handlers.list_assets = () => files;
    p.handlers.list_asset_ids = () => [1, 2, 3];
    render(<App platform={p} />);
    const card = (i: number) => document.querySelector<HTMLElement>(`.asset-card[data-index="${i}"]`)!;
    await waitFor(() => expect(card(2)).toBeTruthy());
    const entry = async (i: number, label: string) => {
      fireEvent.contextMenu(card(i), { clientX: 300, clientY: 200 });
      fireEvent.click(await within(await screen.findByRole('menu')).findByRole('menuitem', { name: label }));
    };
    const prepared = () =>
      calls(p, 'prepare_editor_data').filter((a) => (a as { assetIds?: number[] }).assetIds);
    fireEvent.click(screen.getByRole('button', { name: 'a.mp4 auswählen' }));
    fireEvent.click(screen.getByRole('button', { name: 'b.mp4 auswählen' }));
    await entry(1, 'Video analysieren …');
    await waitFor(() => expect(prepared()).toEqual([{ assetIds: [1, 2] }]));
    await entry(2, 'Editor-Daten vorbereiten …');
    await waitFor(() => expect(prepared().at(-1)).toEqual({ assetIds: [3] }));
    expect(await screen.findByRole('group', { name: 'Editor-Daten vorbereiten' })).toBeTruthy();
  });
});
