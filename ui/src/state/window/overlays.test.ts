import { afterEach, expect, test, vi } from 'vitest';
import { asset } from '../../test/fixtures';
import { createOverlays, shieldMs } from './overlays';

afterEach(() => vi.useRealTimers());

test('a menu closed by a choice leaves its shield for ten seconds at most; a dismissed one leaves none', () => {
  vi.useFakeTimers();
  const overlays = createOverlays();
  overlays.set.menu({ asset: asset(1), index: 0, x: 30, y: 40 });
  overlays.closeMenuWithShield();
  expect(overlays.state.get()).toMatchObject({ menu: null, shield: { x: 30, y: 40 } });
  vi.advanceTimersByTime(shieldMs - 1);
  // A second menu's shield starts its own ten seconds.
  overlays.set.menu({ asset: asset(2), index: 1, x: 5, y: 6 });
  overlays.closeMenuWithShield();
  vi.advanceTimersByTime(shieldMs - 1);
  expect(overlays.state.get().shield).toEqual({ x: 5, y: 6 });
  vi.advanceTimersByTime(1);
  expect(overlays.state.get().shield).toBeNull();
  overlays.set.menu({ asset: asset(3), index: 2, x: 1, y: 1 });
  overlays.set.menu(null);
  overlays.closeMenuWithShield();
  expect(overlays.state.get().shield).toBeNull();
});
