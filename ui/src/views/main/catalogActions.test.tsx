import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { App } from '../../app/App';
import { browsingCore } from '../../test/fixtures';
import { ConfirmDialog, type ConfirmRequest } from '../dialogs/ConfirmDialog';
import { addedStatus, thumbnailSummary } from '../../state/catalogue/catalogActions';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const status = (count: number, saved: string | null = null) => ({
  count,
  catalog_name: 'Fotos',
  saved_path: saved,
  backup_prefix: 'Fotos-Sicherheitskopie-',
});

function catalogue(extra: Handlers = {}, backups = 0, saved: string | null = null): Handlers {
  return browsingCore(0, {
    catalog_info: () => ({ name: 'Hauptkatalog', path: '/data/catalog.sqlite3', saved_path: saved }),
    catalog_stats: () => ({ asset_count: 0, collection_count: 0, total_bytes: 0, total_duration_seconds: 0 }),
    catalog_cleanup: () => ({ assetIds: [], errors: [] }),
    catalog_backup_status: () => status(backups, saved),
    create_catalog_backup: () => '/data/backups/b.sqlite3',
    save_catalog: () => ({ path: '/fotos/Fotos.sqlite3', assets: 1234, collections: 2 }),
    new_catalog: ({ name }) => ({ path: `/data/${name}.sqlite3`, assets: 0, collections: 0 }),
    prune_catalog_backups_to_three: () => 3,
    ...extra,
  });
}

async function start(handlers: Handlers) {
  const platform = memoryPlatform(handlers);
  render(<App platform={platform} />);
  await screen.findByText('Der Katalog ist noch leer');
  return platform;
}

const commands = (platform: ReturnType<typeof memoryPlatform>) => platform.calls.map((c) => c.cmd);
const dialog = (name: string) => screen.findByRole('dialog', { name });
const statusIs = (text: string) =>
  waitFor(() => expect(document.querySelector<HTMLInputElement>('.status-text')?.value).toBe(text));
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('the confirmation dialog', () => {
  function show(extra: Partial<ConfirmRequest>) {
    const log: string[] = [];
    const request: ConfirmRequest = {
      title: 'Frage',
      message: 'Wirklich?',
      confirmLabel: 'Ja',
      onConfirm: () => log.push('confirm'),
      ...extra,
    };
    render(<ConfirmDialog request={request} onClose={() => log.push('closed')} />);
    return log;
  }

  test.each([
    ['a harmless question confirms', {}, ['closed', 'confirm']],
    ['a dangerous question needs its button', { danger: true }, []],
    ['a destructive question needs its button', { destructive: true }, []],
  ])('Enter outside the buttons: %s', (_, extra, expected) => {
    const log = show(extra);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Enter' });
    expect(log).toEqual(expected);
  });

  test('Enter on the cancel button is left to the button; Escape without a cancel action just closes', () => {
    const log = show({});
    fireEvent.keyDown(screen.getByRole('button', { name: 'Abbrechen' }), { key: 'Enter' });
    expect(log).toEqual([]);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(log).toEqual(['closed']);
  });

  test('the answers stand in order cancel, alternate, extra, confirm, and each runs after the close', () => {
    const log = show({
      alternateLabel: 'Nein',
      onAlternate: () => log.push('alternate'),
      extraLabel: 'Ersetzen',
      onExtra: () => log.push('extra'),
      onApplyToAll: (on) => log.push(`all ${on}`),
    });
    const footer = screen.getAllByRole('button').filter((b) => b.closest('footer'));
    expect(footer.map((b) => b.textContent)).toEqual(['Abbrechen', 'Nein', 'Ersetzen', 'Ja']);
    fireEvent.click(
      screen.getByRole('checkbox', { name: 'Für alle weiteren Konflikte dieses Vorgangs übernehmen' }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Ersetzen' }));
    expect(log).toEqual(['all true', 'closed', 'extra']);
  });
});

describe('catalogue actions', () => {
  test('the prune question: not with three copies; with four once, and not again after "Alle behalten"', async () => {
    const three = await start(catalogue({}, 3));
    await waitFor(() => expect(commands(three)).toContain('catalog_backup_status'));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    cleanup();

    const four = await start(catalogue({}, 4, '/fotos/Fotos.sqlite3'));
    const ask = await dialog('Sicherheitskopien: Fotos');
    expect(ask.textContent).toContain(
      'Es gibt inzwischen 4 Sicherheitskopien für den Katalog „Fotos“ (Datei: /fotos/Fotos.sqlite3).',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Alle behalten' }));
    await act(async () => four.fire('catalog-changed', null));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(commands(four)).not.toContain('prune_catalog_backups_to_three');
  });

  test('"Älteste löschen" prunes with the prefix and reports what is left', async () => {
    const platform = await start(catalogue({}, 5));
    await dialog('Sicherheitskopien: Fotos');
    fireEvent.click(screen.getByRole('button', { name: 'Älteste löschen' }));
    await statusIs('Katalog „Fotos“: 3 Sicherheitskopien bleiben erhalten');
    expect(platform.calls.find((c) => c.cmd === 'prune_catalog_backups_to_three')?.args).toEqual({
      backupPrefix: 'Fotos-Sicherheitskopie-',
    });
  });

  test('saving from the menu makes no safety copy and reports the counts', async () => {
    const platform = await start(catalogue({}, 0, '/fotos/Fotos.sqlite3'));
    await act(async () => platform.fire('save-catalog', null));
    const ask = await dialog('Katalog speichern');
    expect(ask.textContent).toContain(
      'Der aktuelle Katalog wird gespeichert als „Fotos.sqlite3“ unter „/fotos“.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await statusIs('Katalog gespeichert: 1.234 Medien, 2 Sammlungen');
    expect(commands(platform)).not.toContain('create_catalog_backup');
  });

  test('a new catalogue after "Speichern" in the question: safety copy, save, then the switch', async () => {
    const platform = await start(catalogue());
    await act(async () => platform.fire('new-catalog', null));
    await dialog('Neuer Katalog');
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '  Reise  ' } });
    fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' });
    const ask = await dialog('Katalog vor dem Wechsel speichern');
    expect(ask.textContent).toContain('Für diesen Katalog wird ein Speicherort gewählt.');
    fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
    await statusIs('Neuer Katalog „Reise“ erstellt');
    const order = commands(platform).filter((c) =>
      ['create_catalog_backup', 'save_catalog', 'new_catalog'].includes(c),
    );
    expect(order).toEqual(['create_catalog_backup', 'save_catalog', 'new_catalog']);
    expect(platform.calls.find((c) => c.cmd === 'new_catalog')?.args).toEqual({ name: 'Reise' });
  });

  test.each([
    ['a blank name', '   ', 'Der Katalogname darf nicht leer sein'],
    ['a cancelled save dialog', 'Reise', null],
  ])('a new catalogue with %s keeps the open one', async (_, name, shown) => {
    const platform = await start(catalogue({ save_catalog: () => Promise.reject('Speichern abgebrochen') }));
    await act(async () => platform.fire('new-catalog', null));
    await dialog('Neuer Katalog');
    fireEvent.change(screen.getByRole('textbox'), { target: { value: name } });
    fireEvent.click(screen.getByRole('button', { name: 'Erstellen' }));
    if (shown) {
      expect((await dialog('Meldung')).querySelector('textarea')?.value).toBe(shown);
    } else {
      await dialog('Katalog vor dem Wechsel speichern');
      fireEvent.click(screen.getByRole('button', { name: 'Speichern' }));
      await waitFor(() => expect(commands(platform)).toContain('save_catalog'));
      await flush();
      expect(screen.queryByText(/Katalog konnte nicht gespeichert werden/)).toBeNull();
    }
    expect(commands(platform)).not.toContain('new_catalog');
  });

  test('the close request asks first: "Abbrechen" keeps the window, "Nein" closes it for good', async () => {
    const platform = await start(catalogue());
    let closed = false;
    await act(async () => {
      closed = await platform.requestClose();
    });
    expect(closed).toBe(false);
    await dialog('Katalog vor dem Wechsel speichern');
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }));
    await flush();
    expect(platform.closed).toBe(false);

    await act(async () => void (await platform.requestClose()));
    await dialog('Katalog vor dem Wechsel speichern');
    fireEvent.click(screen.getByRole('button', { name: 'Nein' }));
    await waitFor(() => expect(platform.closed).toBe(true));
    expect(commands(platform)).not.toContain('save_catalog');
  });
});

describe('replacing, adding, opening and comparing catalogues', () => {
  const switched = {
    path: '/data/catalog.sqlite3',
    backup_path: null,
    assets: 12,
    collections: 1,
    thumbnail_cache: { available: 12, reused: 10, missing: 2, invalid: 0 },
  };

  test.each([
    ['nothing applies', null, ''],
    ['no part above zero', { available: 0, reused: 0, missing: 0, invalid: 0 }, ''],
    [
      'all parts',
      { available: 9, reused: 1200, missing: 2, invalid: 3 },
      ' · 1.200 Thumbs übernommen · 2 Thumb-Dateien fehlen und werden neu erzeugt · 3 Thumb-Verweise sind ungültig und werden neu erzeugt',
    ],
    ['only invalid ones', { invalid: 1 }, ' · 1 Thumb-Verweise sind ungültig und werden neu erzeugt'],
  ])('the thumbnail summary with %s', (_, cache, expected) => {
    expect(thumbnailSummary(cache)).toBe(expected);
  });

  test.each([
    [{ path: '/k/Reise.SQLITE3', assets: 1, collections: 0 }, '1 Datei aus Katalog „Reise“ hinzugefügt'],
    [
      { path: '/k/alt.db', assets: 2500, collections: 1 },
      '2.500 Dateien aus Katalog „alt“ hinzugefügt · 1 Sammlung',
    ],
    [
      { path: '/k/archiv.sqlite.bak', assets: 0, collections: 3 },
      '0 Dateien aus Katalog „archiv.sqlite.bak“ hinzugefügt · 3 Sammlungen',
    ],
    [
      { path: '/k/.sqlite', assets: 3, collections: 0, thumbnail_cache: { reused: 3 } },
      '3 Dateien aus Katalog „unbekannt“ hinzugefügt · 3 Thumbs übernommen',
    ],
    [
      { path: '/k/fremd.sqlite3', assets: 2, collections: 0, refused_roots_notice: 'Nicht übernommen: „/“.' },
      '2 Dateien aus Katalog „fremd“ hinzugefügt · Nicht übernommen: „/“.',
    ],
  ])('the status of an added catalogue %#', (result, expected) => {
    expect(addedStatus(result)).toBe(expected);
  });

  test('replace with "Nein" replaces without saving; Enter does not answer it; closing it does nothing', async () => {
    const platform = await start(catalogue({ replace_catalog: () => switched }));
    await act(async () => void platform.menuScript('replace-catalog'));
    const ask = await dialog('Katalog ersetzen');
    expect(ask.textContent).toContain('Katalog Hauptkatalog vor dem Ersetzen speichern ?');
    fireEvent.keyDown(ask, { key: 'Enter' });
    await flush();
    expect(screen.getByRole('dialog', { name: 'Katalog ersetzen' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Schließen' }));
    await flush();
    expect(commands(platform)).not.toContain('replace_catalog');

    await act(async () => void platform.menuScript('replace-catalog'));
    await dialog('Katalog ersetzen');
    fireEvent.click(screen.getByRole('button', { name: 'Nein' }));
    await statusIs(
      'Katalog ersetzt: 12 Medien, 1 Sammlungen · 10 Thumbs übernommen · 2 Thumb-Dateien fehlen und werden neu erzeugt',
    );
    expect(commands(platform)).not.toContain('save_catalog');
    expect(commands(platform)).not.toContain('create_catalog_backup');
    // The reload after a switch starts the backfills again.
    expect(commands(platform).slice(commands(platform).indexOf('replace_catalog'))).toContain(
      'start_thumbnail_backfill',
    );
  });

  test('replace with "Ja" saves with a safety copy first; a cancelled file dialog stays silent', async () => {
    const platform = await start(
      catalogue({ replace_catalog: () => Promise.reject('Ersetzen abgebrochen') }),
    );
    await act(async () => void platform.menuScript('replace-catalog'));
    await dialog('Katalog ersetzen');
    fireEvent.click(screen.getByRole('button', { name: 'Ja' }));
    await waitFor(() => expect(commands(platform)).toContain('replace_catalog'));
    await flush();
    const order = commands(platform).filter((c) =>
      ['create_catalog_backup', 'save_catalog', 'replace_catalog'].includes(c),
    );
    expect(order).toEqual(['create_catalog_backup', 'save_catalog', 'replace_catalog']);
    expect(document.querySelector<HTMLInputElement>('.status-text')?.value ?? '').not.toContain(
      'abgebrochen',
    );
  });

  test('a failed save before the replace stops it', async () => {
    const platform = await start(
      catalogue({ save_catalog: () => Promise.reject('Datenträger voll'), replace_catalog: () => switched }),
    );
    await act(async () => void platform.menuScript('replace-catalog'));
    await dialog('Katalog ersetzen');
    fireEvent.click(screen.getByRole('button', { name: 'Ja' }));
    await statusIs('Katalog konnte nicht gespeichert werden: Datenträger voll');
    expect(commands(platform)).not.toContain('replace_catalog');
  });

  test('adding asks first, merges, reloads and reports; its failures go to the status line', async () => {
    let fail = false;
    const platform = await start(
      catalogue({
        add_catalog: () =>
          fail
            ? Promise.reject('Der aktive Katalog kann nicht zu sich selbst hinzugefügt werden')
            : { path: '/k/Reise.sqlite3', assets: 1, collections: 2, thumbnail_cache: null },
      }),
    );
    await act(async () => void platform.menuScript('add-catalog'));
    const ask = await dialog('Katalog hinzufügen');
    expect(ask.textContent).toContain('Einen weiteren Katalog zu „Hauptkatalog“ hinzufügen?');
    fireEvent.keyDown(ask, { key: 'Enter' });
    await statusIs('1 Datei aus Katalog „Reise“ hinzugefügt · 2 Sammlungen');
    expect(commands(platform).slice(commands(platform).indexOf('add_catalog'))).toContain(
      'start_analysis_backfill',
    );
    fail = true;
    await act(async () => void platform.menuScript('add-catalog'));
    fireEvent.click(within(await dialog('Katalog hinzufügen')).getByRole('button', { name: 'Hinzufügen' }));
    await statusIs('Der aktive Katalog kann nicht zu sich selbst hinzugefügt werden');
  });

  test('while the chosen file is read a panel shows it; its "Abbrechen" calls the reading off', async () => {
    let end: (value: unknown) => void = () => undefined;
    const platform = await start(
      catalogue({
        add_catalog: () => new Promise((_, reject) => (end = reject)),
        cancel_catalog_operation: () => {
          end('Hinzufügen abgebrochen');
          return null;
        },
      }),
    );
    await act(async () => void platform.menuScript('add-catalog'));
    fireEvent.keyDown(await dialog('Katalog hinzufügen'), { key: 'Enter' });
    const panel = await screen.findByRole('group', { name: 'Katalog wird hinzugefügt …' });
    expect(panel.textContent).toContain('Der aktive Katalog bleibt bis zum Abschluss unverändert.');
    fireEvent.click(within(panel).getByRole('button', { name: 'Abbrechen' }));
    await waitFor(() =>
      expect(screen.queryByRole('group', { name: 'Katalog wird hinzugefügt …' })).toBeNull(),
    );
    expect(commands(platform)).toContain('cancel_catalog_operation');
  });

  test('opening a safety copy: a dangerous question, then the question before the switch, then the copy', async () => {
    const platform = await start(
      catalogue({ replace_catalog_from_backup: () => ({ ...switched, assets: 5, thumbnail_cache: null }) }),
    );
    await act(async () => platform.fire('open-catalog-backup', null));
    const ask = await dialog('Sicherheitskopie öffnen');
    expect(ask.textContent).toContain(
      'Die Sicherheitskopie ersetzt „Hauptkatalog“ nur als aktuellen Arbeitsstand.',
    );
    fireEvent.keyDown(ask, { key: 'Enter' });
    await flush();
    expect(commands(platform)).not.toContain('replace_catalog_from_backup');
    fireEvent.click(screen.getByRole('button', { name: 'Sicherheitskopie wählen' }));
    await dialog('Katalog vor dem Wechsel speichern');
    fireEvent.click(screen.getByRole('button', { name: 'Nein' }));
    await statusIs('Sicherheitskopie geöffnet: 5 Medien');
    expect(commands(platform)).not.toContain('save_catalog');
  });

  test('the comparison shows the totals, the differing pairs, the empty sections and the limit note', async () => {
    const row = (path: string, extra: Record<string, unknown> = {}) => ({
      path,
      current_keywords: 'Meer',
      backup_keywords: 'Meer',
      current_location: '',
      backup_location: '',
      current_rating: 0,
      backup_rating: 0,
      current_date: '',
      backup_date: '',
      ...extra,
    });
    const platform = await start(
      catalogue({
        compare_catalog_backup: () => ({
          backup_name: 'Hauptkatalog-Sicherheitskopie-20261215-101500.sqlite3',
          current_only: [row('/f/a.jpg'), row('/f/b.jpg')],
          backup_only: [],
          changed: [
            row('/f/c.jpg', {
              current_keywords: 'Meer, Strand',
              backup_keywords: '',
              current_rating: 4,
              backup_rating: 2,
              current_location: 'Kiel',
            }),
          ],
          current_only_count: 1500,
          backup_only_count: 0,
          changed_count: 1,
        }),
      }),
    );
    await act(async () => platform.fire('compare-catalog-backup', null));
    const shown = await dialog('Katalogvergleich');
    expect(shown.querySelector('.catalog-compare-note')?.textContent).toBe(
      'Aktueller Katalog: Hauptkatalog · Vergleich: Hauptkatalog-Sicherheitskopie-20261215-101500.sqlite3Der Vergleich ist schreibgeschützt.',
    );
    const section = (name: string) => within(screen.getByRole('region', { name }));
    expect(section('Nur aktuell').getByRole('heading').textContent).toBe('Nur aktuell 1.500');
    expect(section('Nur aktuell').getByText('Anzeige auf die ersten 2 Einträge begrenzt.')).toBeTruthy();
    expect(section('Nur Sicherheitskopie').getByText('Keine Einträge')).toBeTruthy();
    expect(section('Metadaten unterschiedlich').queryByText(/begrenzt/)).toBeNull();
    expect(shown.querySelector('pre')?.textContent).toBe(
      'Tags: aktuell „Meer, Strand“ · Kopie „—“\nOrt: aktuell „Kiel“ · Kopie „—“\nBewertung: aktuell 4 · Kopie 2',
    );
    // Rows whose pairs agree have no block.
    expect(shown.querySelectorAll('pre')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Fertig' }));
    expect(screen.queryByRole('dialog', { name: 'Katalogvergleich' })).toBeNull();

    platform.handlers.compare_catalog_backup = () => Promise.reject('Vergleich abgebrochen');
    await act(async () => platform.fire('compare-catalog-backup', null));
    await flush();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.querySelector<HTMLInputElement>('.status-text')?.value ?? '').toBe('');
  });
});
