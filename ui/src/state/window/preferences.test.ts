import { beforeEach, describe, expect, test } from 'vitest';
import { defaultPalette, paletteProperties } from '../../model/palette';
import {
  readPalette,
  readStoredWidths,
  rememberedSort,
  resetPaneWidth,
  setPaneWidth,
  writePalette,
} from './preferences';

beforeEach(() => localStorage.clear());

describe('pane widths', () => {
  test('stored widths outside their range are ignored; setting clamps and rounds; reset removes the key', () => {
    localStorage.setItem('lumora-source-pane-width-v1', '150');
    localStorage.setItem('lumora-target-pane-width-v1', 'breit');
    expect(readStoredWidths()).toEqual({ source: null, target: null });
    expect(setPaneWidth('source', 2000.4, 1440, 270)).toBe(1440 - 270 - 320 - 12);
    expect(setPaneWidth('target', 10, 1440, 250)).toBe(200);
    expect(readStoredWidths()).toEqual({ source: 838, target: 200 });
    resetPaneWidth('source');
    expect(localStorage.getItem('lumora-source-pane-width-v1')).toBeNull();
  });
});

describe('palette', () => {
  test('an invalid colour falls back for its key only; the old grid colour never counts as chrome', () => {
    localStorage.setItem(
      'lumora-color-palette-v1',
      JSON.stringify({ accent: 'blau', sidebar: '#010203', chromeBackground: '#EDF1EF' }),
    );
    expect(readPalette()).toEqual({ ...defaultPalette, sidebar: '#010203' });
  });

  test.each([
    [{ 'lumora-grid-background': '#123456' }, { gridBackground: '#123456' }],
    [{ 'lumora-grid-background': '#12345' }, {}],
    [{ 'lumora-chrome-background': '#edf1ef' }, {}],
    [
      { 'lumora-chrome-background': '#abcdef', 'lumora-color-palette-v1': '{kaputt' },
      { chromeBackground: '#abcdef' },
    ],
  ])('without a readable palette the older keys %j apply', (stored, changes) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(readPalette()).toEqual({ ...defaultPalette, ...changes });
  });

  test('writing keeps the older keys in step and the properties follow the palette', () => {
    writePalette({ ...defaultPalette, gridBackground: '#111111', accent: '#222222' });
    expect(localStorage.getItem('lumora-grid-background')).toBe('#111111');
    const props = paletteProperties(readPalette());
    expect(props['--grid-background']).toBe('#111111');
    expect(props['--app-focus-ring']).toBe('#222222');
    expect(props['--chrome-background']).toBe('#d6d6d6');
  });
});

describe('sort orders', () => {
  test('remembered orders fall back through the older keys, then to the defaults', () => {
    expect(rememberedSort('source', null)).toBe('captured_desc');
    expect(rememberedSort('collection', 4)).toBe('manual');
    localStorage.setItem('lumora-sort:collection:4', 'quer');
    expect(rememberedSort('collection', 4)).toBe('manual');
    localStorage.setItem('lumora-sort:4', 'rating_desc');
    expect(rememberedSort('collection', 4)).toBe('rating_desc');
    localStorage.setItem('lumora-sort', 'name_asc');
    expect(rememberedSort('collection', null)).toBe('name_asc');
    expect(rememberedSort('collection', 4)).toBe('rating_desc');
    localStorage.setItem('lumora-sort:source', 'file_size_asc');
    expect(rememberedSort('source', null)).toBe('file_size_asc');
  });
});
