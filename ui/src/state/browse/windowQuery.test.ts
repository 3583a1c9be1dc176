import { afterEach, beforeEach, expect, test } from 'vitest';
import { settle, windowModel } from '../../test/windowModel';

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

const statsCalls = (m: ReturnType<typeof windowModel>) =>
  m.platform.calls.filter((c) => c.cmd === 'asset_stats').map((c) => (c.args as { query: string }).query);

test('the list follows the derived query at once; the selection alone changes neither', async () => {
  const m = windowModel();
  const { w } = m;
  const listed = () => w.list.query;
  expect(listed()?.scope).toBe(w.windowQuery.state.get().scope);

  const generation = w.list.generation;
  w.sel.set(new Set([3]));
  expect(w.list.generation).toBe(generation);

  const cases: [string, () => void, (q: NonNullable<ReturnType<typeof listed>>) => unknown, unknown][] = [
    ['the search text', () => w.view.searchNow('meer'), (q) => q.query, 'meer'],
    ['the sort order', () => w.view.set.sortOrder('name_desc'), (q) => q.sortOrder, 'name_desc'],
    [
      'the source folder',
      () => w.pane.set.activeFolderPath('/fotos/urlaub'),
      (q) => q.scope.folderPath,
      '/fotos/urlaub',
    ],
  ];
  for (const [what, change, part, wanted] of cases) {
    const before = w.windowQuery.state.get();
    change();
    expect(part(listed()!), what).toBe(wanted);
    expect(w.windowQuery.state.get(), what).not.toBe(before);
    expect(w.windowQuery.state.get().key, what).not.toBe(before.key);
  }
});

test('while the grid is shown, a new list clears the cursor and reads its totals; stopped, nothing', async () => {
  const m = windowModel();
  const { w } = m;
  const stop = w.windowQuery.followList();
  await settle();
  expect(statsCalls(m)).toEqual(['']);
  w.sel.setFocus(4);
  w.view.searchNow('meer');
  await settle();
  expect(w.sel.state.get().focusedIndex).toBeNull();
  expect(statsCalls(m)).toEqual(['', 'meer']);

  stop();
  w.sel.setFocus(2);
  w.view.searchNow('see');
  await settle();
  expect(w.sel.state.get().focusedIndex).toBe(2);
  expect(statsCalls(m)).toEqual(['', 'meer']);
});
