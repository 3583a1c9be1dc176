import { expect, test } from 'vitest';
import { memoryPlatform, type Handlers } from '../../platform/memory';
import { createUninstall } from './uninstall';

const settle = () => new Promise((r) => setTimeout(r, 0));
type PlanArgs = { catalogs: boolean; affinity: boolean; extraCatalogs: string[] };
const planFor = ({ catalogs, affinity, extraCatalogs }: PlanArgs) => ({
  token: `t-${catalogs}-${affinity}-${extraCatalogs.length}`,
  targets: ['/opt/lumora/bin/lumora', ...extraCatalogs],
  retained: [],
  notes: [],
});

function setUp(handlers: Handlers = {}, busy = false) {
  const platform = memoryPlatform({
    uninstall_plan: (args) => planFor(args) as never,
    uninstall_execute: () => null,
    ...handlers,
  });
  const u = createUninstall(platform, () => busy);
  const asked = () => platform.calls.filter((c) => c.cmd === 'uninstall_plan').map((c) => c.args);
  const executed = () => platform.calls.filter((c) => c.cmd === 'uninstall_execute').map((c) => c.args);
  return { platform, u, asked, executed };
}

test('every change of the options asks again and drops the confirmation; a late older answer is ignored', async () => {
  const pending: (() => void)[] = [];
  const { u, asked } = setUp({
    uninstall_plan: (args) => new Promise((resolve) => pending.push(() => resolve(planFor(args) as never))),
  });
  u.open();
  pending[0]();
  await settle();
  u.setConfirmed(true);
  u.setAffinity(true);
  expect(u.state.get()).toMatchObject({ plan: null, confirmed: false });
  u.setCatalogs(true);
  pending[2]();
  await settle();
  pending[1]();
  await settle();
  expect(u.state.get().plan?.token).toBe('t-true-true-0');
  // Clearing an empty list changes nothing and asks nothing.
  u.clearExtraCatalogs();
  expect(asked()).toEqual([
    { catalogs: false, affinity: false, extraCatalogs: [] },
    { catalogs: false, affinity: true, extraCatalogs: [] },
    { catalogs: true, affinity: true, extraCatalogs: [] },
  ]);
});

test('chosen catalogues switch the catalogues on, count once and ask one plan; nothing chosen asks nothing', async () => {
  let chosen: unknown = ['/k/a.sqlite3', '/k/a.sqlite3', 7, '/k/b.db'];
  const { u, asked } = setUp({ uninstall_select_catalogs: () => chosen as never });
  u.open();
  const choosing = u.chooseCatalogs();
  expect(u.state.get().choosing).toBe(true);
  await choosing;
  chosen = ['/k/b.db'];
  await u.chooseCatalogs();
  chosen = null;
  await u.chooseCatalogs();
  await settle();
  expect(u.state.get()).toMatchObject({
    catalogs: true,
    choosing: false,
    extraCatalogs: ['/k/a.sqlite3', '/k/b.db'],
  });
  expect(asked()).toHaveLength(2);
  expect(u.state.get().plan?.token).toBe('t-true-false-2');
});

test('closing drops the answer on its way and starts the next opening afresh', async () => {
  const pending: (() => void)[] = [];
  const { u } = setUp({
    uninstall_plan: (args) => new Promise((resolve) => pending.push(() => resolve(planFor(args) as never))),
  });
  const close = u.open();
  u.setCatalogs(true);
  close();
  pending[1]();
  await settle();
  expect(u.state.get()).toMatchObject({ catalogs: false, plan: null });
  u.open();
  pending[2]();
  await settle();
  expect(u.state.get().plan?.token).toBe('t-false-false-0');
});

test('executing needs the confirmed plan and no running work; a failure is shown and can be tried again', async () => {
  const busy = setUp({}, true);
  busy.u.open();
  await settle();
  await busy.u.execute();
  expect(busy.executed()).toEqual([]);
  busy.u.setConfirmed(true);
  await busy.u.execute();
  expect(busy.executed()).toEqual([]);
  expect(busy.u.state.get().error).toMatch(/^Bitte laufende Bearbeitungen/);

  const failing = setUp({ uninstall_execute: () => Promise.reject('Papierkorb nicht erreichbar') });
  failing.u.open();
  await settle();
  failing.u.setConfirmed(true);
  await failing.u.execute();
  expect(failing.executed()).toEqual([{ token: 't-false-false-0' }]);
  expect(failing.u.state.get()).toMatchObject({ error: 'Papierkorb nicht erreichbar', executing: false });

  const refused = setUp({ uninstall_plan: () => Promise.reject('Nur aus einer installierten App möglich.') });
  refused.u.open();
  await settle();
  expect(refused.u.state.get()).toMatchObject({
    plan: null,
    error: 'Nur aus einer installierten App möglich.',
  });
});
