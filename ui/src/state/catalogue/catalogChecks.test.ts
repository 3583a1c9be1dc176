import { expect, test } from 'vitest';
import { createBackendApi } from '../../platform/backendApi';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { createCatalogChecks, type CatalogCheckDeps, type CheckState } from './catalogChecks';

function setup(handlers: Handlers, extra: Partial<CatalogCheckDeps> = {}) {
  const platform = memoryPlatform(handlers);
  const log: string[] = [];
  const deps: CatalogCheckDeps = {
    api: createBackendApi(platform),
    showStatus: (t) => log.push(`status ${t}`),
    showMessage: (t) => log.push(`message ${t}`),
    closePreferences: () => log.push('closed'),
    showResult: ({ ids, title }) => log.push(`result ${title}: ${ids.join(',')}`),
    searchMissing: async () => void log.push('missing search'),
    missingSearchRuns: false,
    ...extra,
  };
  const checks = createCatalogChecks(() => deps);
  const states: CheckState[] = [];
  checks.state.subscribe(() => states.push(checks.state.get()));
  return { platform, checks, log, states, deps };
}

test('hits become a result; the failures check keeps its errors until another kind runs', async () => {
  const { checks, log, states } = setup({
    catalog_cleanup: ({ kind }) =>
      kind === 'failures' ? { assetIds: [4, 2], errors: ['a.jpg: kaputt'] } : { assetIds: [], errors: [] },
  });
  await checks.runCheck('failures');
  expect(log).toEqual([
    'closed',
    'status Prüfe den gesamten geöffneten Katalog …',
    'result Dateien mit Vorschaufehlern: 4,2',
    'status Dateien mit Vorschaufehlern: 2 Treffer im gesamten Katalog',
  ]);
  expect(states[0].running).toBe(true);
  expect(checks.state.get()).toEqual({ running: false, failureErrors: ['a.jpg: kaputt'] });
  await checks.runCheck('empty');
  expect(checks.state.get().failureErrors).toEqual([]);
});

test('a failed check goes to the message box only and leaves nothing running', async () => {
  const { checks, log } = setup({
    catalog_cleanup: () => {
      throw 'database is locked';
    },
  });
  await checks.runCheck('no-preview');
  expect(log.filter((l) => !l.startsWith('status Prüfe'))).toEqual(['closed', 'message database is locked']);
  expect(checks.state.get().running).toBe(false);
});

test('one check at a time, none beside the missing-file search; that search is the fourth kind', async () => {
  let finish: () => void = () => undefined;
  const { checks, platform, deps, log } = setup({
    catalog_cleanup: () => new Promise((r) => (finish = () => r({ assetIds: [], errors: [] }))),
  });
  const first = checks.runCheck('empty');
  await checks.runCheck('failures');
  finish();
  await first;
  expect(platform.calls).toHaveLength(1);
  deps.missingSearchRuns = true;
  await checks.runCheck('empty');
  expect(platform.calls).toHaveLength(1);
  deps.missingSearchRuns = false;
  await checks.runCheck('missing');
  expect(log.at(-1)).toBe('missing search');
  expect(platform.calls).toHaveLength(1);
});
