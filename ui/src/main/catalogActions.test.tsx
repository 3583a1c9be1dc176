import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { memoryPlatform, type Handlers } from '../platform/memory';
import { App } from '../shell/App';
import { browsingCore } from '../test/fixtures';
import { ConfirmDialog, type ConfirmRequest } from '../dialogs/ConfirmDialog';

beforeEach(() => localStorage.clear());
afterEach(cleanup);

const status = (count: number, saved: string | null = null) => ({ count, catalog_name: 'Fotos', saved_path: saved, backup_prefix: 'Fotos-Sicherheitskopie-' });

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
const statusIs = (text: string) => waitFor(() => expect(document.querySelector<HTMLInputElement>('.status-text')?.value).toBe(text));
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
    fireEvent.click(screen.getByRole('checkbox', { name: 'Für alle weiteren Konflikte dieses Vorgangs übernehmen' }));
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
    expect(ask.textContent).toContain('Es gibt inzwischen 4 Sicherheitskopien für den Katalog „Fotos“ (Datei: /fotos/Fotos.sqlite3).');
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
    expect(platform.calls.find((c) => c.cmd === 'prune_catalog_backups_to_three')?.args).toEqual({ backupPrefix: 'Fotos-Sicherheitskopie-' });
  });

  test('saving from the menu makes no safety copy and reports the counts', async () => {
    const platform = await start(catalogue({}, 0, '/fotos/Fotos.sqlite3'));
    await act(async () => platform.fire('save-catalog', null));
    const ask = await dialog('Katalog speichern');
    expect(ask.textContent).toContain('Der aktuelle Katalog wird gespeichert als „Fotos.sqlite3“ unter „/fotos“.');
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
    const order = commands(platform).filter((c) => ['create_catalog_backup', 'save_catalog', 'new_catalog'].includes(c));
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
