import { beforeEach, expect, test } from 'vitest';
import { readText, storageKeys } from '../../platform/storage';
import { createPaneLayout, paneWidths } from './paneLayout';

beforeEach(() => localStorage.clear());

test('key repeats add up from the stored width, stay clamped and are remembered; a reset goes back to automatic', () => {
  const layout = createPaneLayout(1440);
  const automatic = paneWidths(layout.state.get());
  layout.adjust('source', (w) => w + 16);
  layout.adjust('source', (w) => w + 16);
  expect(paneWidths(layout.state.get()).source).toBe(automatic.source + 32);
  expect(readText(storageKeys.sourcePaneWidth)).toBe(String(automatic.source + 32));
  // The grid keeps its room: a huge width stops where the target pane and the grid still fit.
  layout.adjust('source', () => 5000);
  const { source, target } = paneWidths(layout.state.get());
  expect(source + target).toBeLessThanOrEqual(1440 - 320);
  layout.reset('source');
  expect(paneWidths(layout.state.get())).toEqual(automatic);
  expect(readText(storageKeys.sourcePaneWidth)).toBeNull();
});

test('a narrower window narrows a stored width without forgetting it', () => {
  const layout = createPaneLayout(1440);
  layout.adjust('target', () => 600);
  layout.resized(900);
  expect(paneWidths(layout.state.get()).target).toBeLessThan(600);
  layout.resized(1440);
  expect(paneWidths(layout.state.get()).target).toBe(600);
});
