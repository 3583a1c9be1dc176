import { describe, expect, test } from 'vitest';
import { formatCoordinates, formatVideoDuration, mediaCount } from './format';
import { keywordChange, splitKeywords } from './keywords';
import { lastPlacePart, placePopupGeometry, savedPlaceMatches, tooltipPosition } from './placeSearch';
import { addressTarget } from './targets';

describe('keyword changes', () => {
  test.each([
    ['one swapped', 'a, b', 'a, c', { label: 'Schlagwort geändert', previous: 'b', replacement: 'c' }],
    ['only added', 'a', 'a; b\nc', { label: 'Schlagworte ergänzt', previous: '', replacement: 'b, c' }],
    ['only removed', 'a, b, c', 'b', { label: 'Schlagworte entfernt', previous: 'a, c', replacement: '' }],
    ['from nothing', null, 'Urlaub', { label: 'Schlagworte ergänzt', previous: '', replacement: 'Urlaub' }],
    [
      'accents count',
      'Cafe',
      'Café',
      { label: 'Schlagwort geändert', previous: 'Cafe', replacement: 'Café' },
    ],
    [
      'a repeat typed twice adds once',
      'a',
      'a, b, B, b',
      { label: 'Schlagworte ergänzt', previous: '', replacement: 'b' },
    ],
  ])('%s', (_name, stored, edited, expected) => {
    expect(keywordChange(stored, edited)).toEqual({ kind: 'change', ...expected });
  });

  test.each([
    ['two removed, one added', 'a, b', 'c'],
    ['one removed, two added', 'a, b', 'a, c, d'],
  ])('%s is refused', (_name, stored, edited) => {
    expect(keywordChange(stored, edited)).toEqual({
      kind: 'refused',
      status: 'Löschen + Ergänzen in einem Schritt nicht möglich',
    });
  });

  test.each([
    ['case only', 'Urlaub', 'urlaub'],
    ['order and separators', 'a, b', 'b;\n a ;'],
    ['both empty', '', ' , ;'],
  ])('%s is no change', (_name, stored, edited) => {
    expect(keywordChange(stored, edited)).toEqual({ kind: 'none', status: 'Keine Tag-Änderung erkannt' });
  });

  test('splitting keeps the first spelling of a repeat and drops empty items', () => {
    expect(splitKeywords(' Berg ;berg,\r\n,See\nSEE ,Tal ')).toEqual(['Berg', 'See', 'Tal']);
  });
});

describe('info rows', () => {
  test.each([
    [0, '00:00'],
    [75, '01:15'],
    [59.6, '01:00'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [null, '—'],
    [Number.NaN, '—'],
  ])('a video of %s s lasts %s', (seconds, text) => expect(formatVideoDuration(seconds)).toBe(text));

  test.each([
    [52.520008, 13.404954, '52,520008, 13,404954'],
    [-33.8688197, 151.2092955, '-33,86882, 151,209296'],
    [0, 0, '0, 0'],
    [null, 13.4, '-'],
    [52.5, undefined, '-'],
  ])('coordinates %s, %s read %s', (lat, lon, text) => expect(formatCoordinates(lat, lon)).toBe(text));

  test.each([
    [1, '1 Medium'],
    [2, '2 Medien'],
    [1200, '1.200 Medien'],
  ])('%i counts as %s', (n, text) => expect(mediaCount(n)).toBe(text));
});

describe('place popup and tooltip', () => {
  const win = { width: 1440, height: 900 };
  test.each([
    // A field far from the left edge: the popup sits to its left, 12 px apart.
    [
      'room on the left',
      { left: 1100, right: 1400, top: 300 },
      win,
      { left: 508, top: 300, width: 580, maxHeight: 520 },
    ],
    // Too little room on the left: under the field's right edge, kept 16 px inside.
    [
      'narrow left',
      { left: 200, right: 500, top: 300 },
      win,
      { left: 16, top: 300, width: 580, maxHeight: 520 },
    ],
    [
      'right edge',
      { left: 400, right: 1500, top: 300 },
      win,
      { left: 844, top: 300, width: 580, maxHeight: 520 },
    ],
    [
      'field low in the window',
      { left: 1100, right: 1400, top: 800 },
      win,
      { left: 508, top: 364, width: 580, maxHeight: 520 },
    ],
    [
      'field above the top',
      { left: 1100, right: 1400, top: -40 },
      win,
      { left: 508, top: 16, width: 580, maxHeight: 520 },
    ],
    [
      'small window',
      { left: 100, right: 380, top: 200 },
      { width: 400, height: 300 },
      { left: 16, top: 16, width: 368, maxHeight: 268 },
    ],
  ])('%s', (_name, field, size, expected) => expect(placePopupGeometry(field, size)).toEqual(expected));

  test.each([
    [{ x: 100, y: 50 }, 1440, { left: 112, top: 64 }],
    [{ x: 1300, y: 50 }, 1440, { left: 900, top: 64 }],
    [{ x: -30, y: 0 }, 1440, { left: 12, top: 14 }],
    // A window narrower than the tooltip keeps its left margin.
    [{ x: 300, y: 10 }, 500, { left: 12, top: 24 }],
  ])('pointer %o in a window %i wide', (pointer, width, expected) =>
    expect(tooltipPosition(pointer, width)).toEqual(expected),
  );

  test('saved places match anywhere in the name, ignoring case, at most 20', () => {
    const names = ['Deutschland › Berlin › Mitte', 'Berlingen', 'Köln', 'ÜBERLINGEN'];
    expect(savedPlaceMatches(names, ' berl ')).toEqual([
      'Deutschland › Berlin › Mitte',
      'Berlingen',
      'ÜBERLINGEN',
    ]);
    const many = Array.from({ length: 30 }, (_, i) => `Ort ${i}`);
    expect(savedPlaceMatches(many, 'ort')).toHaveLength(20);
    expect(lastPlacePart('Deutschland › Berlin › Mitte')).toBe('Mitte');
    expect(lastPlacePart('Berlin')).toBe('Berlin');
  });
});

describe('address target', () => {
  const selection = new Set([1, 2, 3]);
  test.each([
    ['an asset outside the selection saves alone', null, selection, 9, [9]],
    ['an asset inside it saves for the selection', null, selection, 2, [1, 2, 3]],
    ['without a selection the focused asset', null, new Set<number>(), 9, [9]],
    ['given ids win', [4, 4, 5], selection, 9, [4, 5]],
  ])('%s', (_name, explicit, sel, focused, expected) =>
    expect(addressTarget(explicit, sel, focused)).toEqual(expected),
  );
});
