import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore } from '../../test/fixtures';

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(cleanup);

async function start(handlers: Handlers) {
  const platform = memoryPlatform(
    browsingCore(3, { catalog_cleanup: () => ({ assetIds: [], errors: [] }), ...handlers }),
  );
  render(<App platform={platform} />);
  await screen.findAllByRole('gridcell');
  return platform;
}

const statusIs = (text: string) =>
  waitFor(() => expect(document.querySelector<HTMLInputElement>('.status-text')?.value).toBe(text));
const title = () => document.querySelector('.toolbar-title h1')?.textContent;
const lastListScope = (platform: ReturnType<typeof memoryPlatform>) => {
  const call = platform.calls.filter((c) => c.cmd === 'list_assets').pop();
  return call?.args as { assetIds: number[] | null; sortOrder: string; query: string };
};

async function check(platform: ReturnType<typeof memoryPlatform>, button: string) {
  act(() => platform.fire('open-preferences', null));
  fireEvent.click(await screen.findByRole('button', { name: button }));
}

describe('the catalogue checks of the preferences', () => {
  test('hits become a search result sorted by name, the dialog closes and the status counts them', async () => {
    const platform = await start({
      catalog_cleanup: ({ kind }) =>
        kind === 'empty' ? { assetIds: [3, 1], errors: [] } : { assetIds: [], errors: [] },
    });
    await check(platform, 'Leere Dateien finden (0 Byte)');
    await statusIs('Leere Dateien (0 Byte): 2 Treffer im gesamten Katalog');
    expect(screen.queryByRole('dialog', { name: 'Voreinstellungen' })).toBeNull();
    expect(title()).toBe('Leere Dateien (0 Byte)');
    await waitFor(() =>
      expect(lastListScope(platform)).toMatchObject({ assetIds: [3, 1], sortOrder: 'name_asc', query: '' }),
    );
  });

  test('the error report holds the failures of the last failure check and the next other check empties it', async () => {
    const platform = await start({
      catalog_cleanup: ({ kind }) =>
        kind === 'failures'
          ? { assetIds: [2], errors: ['/fotos/kaputt.jpg\nkein JPEG'] }
          : { assetIds: [], errors: [] },
    });
    await check(platform, 'Dateien mit Vorschaufehlern finden');
    await statusIs('Dateien mit Vorschaufehlern: 1 Treffer im gesamten Katalog');
    act(() => platform.fire('open-preferences', null));
    expect(await screen.findByText('Fehlerbericht der letzten Suche (1)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Dateien ohne Vorschau finden' }));
    await statusIs('Dateien ohne Vorschau: 0 Treffer im gesamten Katalog');
    act(() => platform.fire('open-preferences', null));
    await screen.findByRole('dialog', { name: 'Voreinstellungen' });
    expect(screen.queryByText(/Fehlerbericht/)).toBeNull();
  });

  test('stored preview failures are counted in the status line, whose button opens the clean-up tab', async () => {
    await start({
      catalog_cleanup: ({ kind }) => ({ assetIds: kind === 'failures' ? [2, 3] : [], errors: [] }),
    });
    fireEvent.click(await screen.findByRole('button', { name: '2 Vorschaufehler · Aufräumen' }));
    const dialog = await screen.findByRole('dialog', { name: 'Voreinstellungen' });
    expect(dialog.querySelector('[role=tab][aria-selected=true]')?.textContent).toBe('Aufräumen');
  });

  test('a failed check shows its message in the dialog only and leaves the view', async () => {
    const platform = await start({
      catalog_cleanup: ({ kind }) => {
        if (kind === 'empty') throw 'database is locked';
        return { assetIds: [], errors: [] };
      },
    });
    await check(platform, 'Leere Dateien finden (0 Byte)');
    const dialog = await screen.findByRole('dialog', { name: 'Meldung' });
    expect(dialog.querySelector('textarea')?.value).toBe('database is locked');
    expect(document.querySelector<HTMLInputElement>('.status-text')?.value).not.toBe('database is locked');
    expect(title()).toBe('Alle Ordner');
  });
});

describe('the missing-file search', () => {
  test('over the whole catalogue: panel figures from the events, the missing ids selected and marked', async () => {
    let finish: (ids: number[]) => void = () => undefined;
    const platform = await start({
      catalog_cleanup: ({ kind }) =>
        kind === 'all' ? { assetIds: [1, 2, 3], errors: [] } : { assetIds: [], errors: [] },
      find_missing_assets: () => new Promise<number[]>((resolve) => (finish = resolve)),
    });
    await check(platform, 'Nicht mehr vorhandene Dateien suchen');
    await screen.findByText('0 von 3 · 0 fehlen');
    expect(platform.calls.find((c) => c.cmd === 'find_missing_assets')?.args).toEqual({
      assetIds: [1, 2, 3],
      reportProgress: true,
    });
    act(() =>
      platform.fire('missing-search-progress', { processed: 2, total: 3, missing: 1, unavailable: 1 }),
    );
    await screen.findByText('2 von 3 · 1 fehlen · 1 nicht prüfbar');
    await act(async () => finish([2]));
    await statusIs(
      '1 fehlende Datei ausgewählt · 1 Dateien wegen nicht erreichbarer Ordner/Volumes nicht geprüft',
    );
    expect(screen.queryByText('Suche fehlende Dateien')).toBeNull();
    expect(title()).toBe('Nicht mehr vorhandene Dateien');
    expect(
      [...document.querySelectorAll('.status-count')].find((e) => e.textContent?.startsWith('Auswahl'))
        ?.textContent,
    ).toBe('Auswahl: 1');
    // The in-memory core lists asset 1 first; only asset 2 is gone.
    await waitFor(() =>
      expect(document.querySelector('[data-asset-id="2"]')?.classList.contains('missing')).toBe(true),
    );
    expect(document.querySelector('[data-asset-id="1"]')?.classList.contains('missing')).toBe(false);
  });

  test('a cancel before the id list is ready ends it as cancelled', async () => {
    let ids: (r: { assetIds: number[]; errors: [] }) => void = () => undefined;
    const platform = await start({
      catalog_cleanup: ({ kind }) =>
        kind === 'all' ? new Promise((resolve) => (ids = resolve)) : { assetIds: [], errors: [] },
      cancel_missing_search: () => null,
    });
    await check(platform, 'Nicht mehr vorhandene Dateien suchen');
    fireEvent.click(await screen.findByRole('button', { name: 'Abbrechen' }));
    await act(async () => ids({ assetIds: [1], errors: [] }));
    await statusIs('Error: Suche abgebrochen');
    expect(platform.calls.some((c) => c.cmd === 'find_missing_assets')).toBe(false);
    expect(platform.calls.some((c) => c.cmd === 'cancel_missing_search')).toBe(true);
  });
});

describe('the quiet existence check', () => {
  test('a clicked or keyboard-focused file is checked alone and its missing mark follows the answer', async () => {
    let gone: number[] = [2];
    const platform = await start({
      find_missing_assets: ({ assetIds }) => assetIds.filter((id) => gone.includes(id)),
    });
    const card = (id: number) => document.querySelector<HTMLElement>(`[data-asset-id="${id}"]`)!;
    const missing = (id: number) => card(id).classList.contains('missing');
    const toggle = (id: number) =>
      fireEvent.click(within(card(id)).getByRole('button', { name: /(auswählen|aus Auswahl entfernen)$/ }));
    const checks = () => platform.calls.filter((c) => c.cmd === 'find_missing_assets').map((c) => c.args);

    toggle(2);
    await waitFor(() => expect(missing(2)).toBe(true));
    expect(checks()).toEqual([{ assetIds: [2], reportProgress: false }]);
    gone = [];
    toggle(2);
    await waitFor(() => expect(missing(2)).toBe(false));

    gone = [1, 2, 3];
    fireEvent.keyDown(document.querySelector('.asset-grid')!, { key: 'ArrowRight' });
    await waitFor(() => expect(checks()).toHaveLength(3));
    const focused = (checks()[2] as { assetIds: number[] }).assetIds;
    expect(focused).toHaveLength(1);
    expect(focused[0]).not.toBe(2);
    await waitFor(() => expect(missing(focused[0])).toBe(true));
    expect(missing(2)).toBe(false);
  });
});
