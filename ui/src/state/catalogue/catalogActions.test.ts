import { afterEach, describe, expect, test, vi } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import type { Json } from '../../platform/commands';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import type { Answer, AskBase } from '../window/dialogs';
import { createCatalogActions, type CatalogActionDeps } from './catalogActions';

const backups = (count: number) =>
  ({
    count,
    catalog_name: 'Fotos',
    saved_path: '/k/Fotos.sqlite3',
    backup_prefix: 'Fotos-',
  }) as unknown as Json;

function setup(
  handlers: Handlers,
  answers: (Answer | string | null)[] = [],
  extra: Partial<CatalogActionDeps> = {},
) {
  const platform = memoryPlatform({
    catalog_backup_status: () => backups(1),
    create_catalog_backup: () => null,
    save_catalog: () => ({ path: '/k/Fotos.sqlite3', assets: 3, collections: 1 }) as unknown as Json,
    ...handlers,
  });
  const log: string[] = [];
  const asked: string[] = [];
  const deps: CatalogActionDeps = {
    api: createBackendApi(platform),
    platform,
    displayName: 'Fotos',
    savedPath: '/k/Fotos.sqlite3',
    ask: async (request: AskBase) => {
      asked.push(request.title);
      return (answers.shift() as Answer | undefined) ?? 'cancel';
    },
    askText: async (request) => {
      asked.push(request.title);
      return (answers.shift() as string | null | undefined) ?? null;
    },
    showStatus: (t) => log.push(`status ${t}`),
    showMessage: (t) => log.push(`message ${t}`),
    loadCatalog: async () => void log.push('load'),
    reloadAfterSwitch: async () => void log.push('reload'),
    resetAfterSwitch: () => log.push('reset'),
    bumpRevision: () => log.push('revision'),
    ...extra,
  };
  const actions = createCatalogActions(() => deps);
  const called = (cmd: string) => platform.calls.filter((c) => c.cmd === cmd).length;
  return { platform, actions, log, asked, deps, called };
}

afterEach(() => vi.useRealTimers());

describe('switching to a new catalogue', () => {
  test('the name, then the question before the switch; declining to save still switches', async () => {
    const { actions, log, asked, called } = setup({ new_catalog: () => null }, [' Reise ', 'alternate']);
    await actions.newCatalog();
    expect(asked).toEqual(['Neuer Katalog', 'Katalog vor dem Wechsel speichern']);
    expect(called('new_catalog')).toBe(1);
    expect(log).toEqual(['reset', 'reload', 'status Neuer Katalog „Reise“ erstellt']);
    expect(actions.switching()).toBe(false);
  });

  test('an empty name, a cancelled question or a blocker leave the catalogue open', async () => {
    const empty = setup({ new_catalog: () => null }, ['  ']);
    await empty.actions.newCatalog();
    expect(empty.log).toEqual(['message Der Katalogname darf nicht leer sein']);
    const cancelled = setup({ new_catalog: () => null }, ['Reise', 'cancel']);
    await cancelled.actions.newCatalog();
    expect(cancelled.called('new_catalog')).toBe(0);
    const blocked = setup({ new_catalog: () => null }, ['Reise'], {
      switchBlocker: () => 'Dateien werden verschoben',
    });
    await blocked.actions.newCatalog();
    expect(blocked.asked).toEqual([]);
    expect(blocked.log).toEqual(['message Dateien werden verschoben']);
  });

  test('saving first makes a safety copy before the save, and asks to prune old copies once', async () => {
    const { actions, platform, asked } = setup(
      { catalog_backup_status: () => backups(5), prune_catalog_backups_to_three: () => 3 as unknown as Json },
      ['confirm', 'confirm', 'confirm'],
    );
    expect(await actions.saveWithBackup()).toBe(true);
    expect(platform.calls.map((c) => c.cmd)).toEqual([
      'create_catalog_backup',
      'catalog_backup_status',
      'save_catalog',
      'prune_catalog_backups_to_three',
    ]);
    await actions.saveWithBackup();
    expect(asked).toEqual(['Sicherheitskopien: Fotos']);
  });
});

describe('the close button', () => {
  test('asks once; the window closes only when the answer lets it go', async () => {
    let answer: (a: Answer) => void = () => undefined;
    const { actions, platform, asked, deps } = setup({});
    deps.ask = (request) => {
      asked.push(request.title);
      return new Promise((r) => (answer = r));
    };
    const stop = actions.listen();
    const first = platform.requestClose();
    const second = platform.requestClose();
    expect(await second).toBe(false);
    expect(await first).toBe(false);
    answer('cancel');
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toHaveLength(1);
    expect(platform.closed).toBe(false);
    const third = platform.requestClose();
    expect(asked).toHaveLength(2);
    answer('alternate');
    await third;
    await vi.waitFor(() => expect(platform.closed).toBe(true));
    stop();
  });
});

describe('on its own', () => {
  test('automatic saving needs a saved path; with one it saves each interval', async () => {
    vi.useFakeTimers();
    const { actions, log, called } = setup({});
    const stop = actions.autoSave(5, null);
    await vi.advanceTimersByTimeAsync(5 * 60000);
    expect(log[0]).toMatch(/^status Automatisches Speichern braucht zuerst einen Speicherort/);
    stop();
    const again = actions.autoSave(5, '/k/Fotos.sqlite3');
    await vi.advanceTimersByTimeAsync(10 * 60000);
    expect(called('save_catalog')).toBe(2);
    again();
    expect(actions.autoSave(0, '/k/Fotos.sqlite3')).toBeTypeOf('function');
  });

  test('the look at the safety copies waits for open questions and runs once a turn later', async () => {
    vi.useFakeTimers();
    const { actions, called } = setup({});
    let open = true;
    actions.lookAtBackups(() => open);
    await vi.advanceTimersByTimeAsync(1);
    expect(called('catalog_backup_status')).toBe(0);
    open = false;
    const cancel = actions.lookAtBackups(() => open);
    cancel();
    await vi.advanceTimersByTimeAsync(1);
    expect(called('catalog_backup_status')).toBe(0);
    actions.lookAtBackups(() => open);
    await vi.advanceTimersByTimeAsync(1);
    expect(called('catalog_backup_status')).toBe(1);
  });
});
