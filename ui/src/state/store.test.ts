import { expect, test } from 'vitest';
import { createStore } from './store';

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
