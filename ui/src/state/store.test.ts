import { expect, test } from 'vitest';
import { createStore, fieldSetters, follow, holdable } from './store';

test('the store tells its listeners once per change, never for the same value, and not after unsubscribing', () => {
  const store = createStore({ count: 0 });
  const seen: number[] = [];
  const off = store.subscribe(() => seen.push(store.get().count));
  store.update((s) => ({ count: s.count + 1 }));
  store.update((s) => s);
  store.update((s) => ({ count: s.count + 1 }));
  off();
  store.update((s) => ({ count: s.count + 1 }));
  expect(seen).toEqual([1, 2]);
  expect(store.get().count).toBe(3);
});

test('field setters change one field and leave the record alone for an equal value', () => {
  const store = createStore({ a: 1, b: 'x' });
  const set = fieldSetters(store, ['a', 'b']);
  const before = store.get();
  set.a(1);
  expect(store.get()).toBe(before);
  set.a((a) => a + 1);
  set.b('y');
  expect(store.get()).toEqual({ a: 2, b: 'y' });
});

test('a reaction runs once per action with all its changes, cleans up before the next run and at the stop', async () => {
  const a = createStore({ n: 0 });
  const b = createStore({ m: 0 });
  const runs: string[] = [];
  const stop = follow(
    [a, b],
    () => [a.get().n, b.get().m] as const,
    (n, m) => {
      runs.push(`run ${n} ${m}`);
      return () => runs.push(`clean ${n} ${m}`);
    },
  );
  a.update(() => ({ n: 1 }));
  b.update(() => ({ m: 1 }));
  a.update(() => ({ n: 2 }));
  await Promise.resolve();
  // A change back to the values seen last runs nothing.
  a.update(() => ({ n: 3 }));
  a.update(() => ({ n: 2 }));
  await Promise.resolve();
  stop();
  a.update(() => ({ n: 9 }));
  await Promise.resolve();
  expect(runs).toEqual(['run 0 0', 'clean 0 0', 'run 2 1', 'clean 2 1']);
});

test('held listeners hear of the changes once, when the last hold ends, and of none when nothing changed', () => {
  const { store, hold } = holdable(createStore({ n: 0 }));
  const seen: number[] = [];
  store.subscribe(() => seen.push(store.get().n));
  const outer = hold();
  const inner = hold();
  store.update(() => ({ n: 1 }));
  store.update(() => ({ n: 2 }));
  expect(store.get().n).toBe(2);
  inner();
  outer();
  outer();
  expect(seen).toEqual([2]);
  // An ended hold ends once: releasing it again does not end a later one.
  const later = hold();
  inner();
  store.update(() => ({ n: 3 }));
  expect(seen).toEqual([2]);
  later();
  hold()();
  store.update(() => ({ n: 4 }));
  expect(seen).toEqual([2, 3, 4]);
});
