import { describe, expect, test } from 'vitest';
import type { LocationBucket } from '../platform/commands';
import {
  assetPlaceKey,
  normalizePlaceKey,
  otherPlaces,
  placeKey,
  placeTreeRows,
  revealedPlaceCollapse,
  unnamedPlacesText,
} from './places';

describe('place keys', () => {
  test.each([
    [
      'levels trimmed, empty ones dropped, only A-Z folded',
      [' Deutschland ', '', 'Köln'],
      'place:deutschland › köln',
    ],
    ['a leading continent is dropped', ['Europa', 'Deutschland', 'Berlin'], 'place:deutschland › berlin'],
    ['a continent alone stays', ['Europa'], 'place:europa'],
    [
      'capital umlauts do not fold, so the continent stays',
      ['SÜDAMERIKA', 'Peru'],
      'place:sÜdamerika › peru',
    ],
    ['nothing left', [' ', ''], null],
  ])('%s', (_name, parts, expected) => {
    expect(placeKey(parts)).toBe(expected);
  });

  test.each([
    ['auto: with bars', 'auto:Deutschland|Berlin', 'place:deutschland › berlin'],
    ['manual: with the separator', 'manual:Deutschland › Berlin', 'place:deutschland › berlin'],
    ['already a bucket key', 'place:deutschland › berlin', 'place:deutschland › berlin'],
    ['separators without spaces', 'place:Europa›Spanien', 'place:spanien'],
    ['only separators', 'place: › ', null],
    ['the empty text', '', null],
    ['missing', null, null],
  ])('stored key %s', (_name, stored, expected) => {
    expect(normalizePlaceKey(stored)).toBe(expected);
  });

  test.each([
    [
      'name, country last, wins over the address',
      { location_name: 'Berlin, Deutschland', location_address: 'Spanien › Madrid' },
      'place:deutschland › berlin',
    ],
    [
      'address path without continent',
      { location_name: '  ', location_address: 'Europa › Deutschland › Berlin' },
      'place:deutschland › berlin',
    ],
    [
      'comma address: its last piece',
      { location_name: null, location_address: 'Hauptstraße 1, 10115 Berlin, Deutschland' },
      'place:deutschland',
    ],
    ['plain text', { location_name: null, location_address: 'Zuhause' }, 'place:zuhause'],
    ['no place', { location_name: null, location_address: null }, null],
  ])('asset key: %s', (_name, asset, expected) => {
    expect(assetPlaceKey(asset)).toBe(expected);
  });
});

const bucket = (key: string, parent: string | null, label: string, count = 1): LocationBucket => ({
  key,
  parent_key: parent,
  label,
  asset_count: count,
});
const buckets = [
  bucket('place:deutschland', null, 'Deutschland', 3),
  bucket('place:deutschland › berlin', 'place:deutschland', 'Berlin', 1),
  bucket('place:deutschland › köln', 'place:deutschland', 'Köln', 1),
  bucket('place:deutschland › aachen', 'place:deutschland', 'Aachen', 1),
  bucket('place:österreich', null, 'Österreich', 2),
  bucket('place:österreich › wien', 'place:österreich', 'Wien', 2),
  bucket('place:spanien', null, 'Spanien', 1),
];
const keys = (rows: { item: LocationBucket }[]) => rows.map((r) => r.item.label);

describe('place tree rows', () => {
  test('groups sorted by label in German order, children indented per level', () => {
    const rows = placeTreeRows(buckets, new Set(), new Set());
    expect(keys(rows)).toEqual(['Deutschland', 'Aachen', 'Berlin', 'Köln', 'Österreich', 'Wien', 'Spanien']);
    expect(rows.map((r) => r.indent)).toEqual([8, 26, 26, 26, 8, 26, 8]);
    expect(rows.filter((r) => r.hasChildren).map((r) => r.item.label)).toEqual(['Deutschland', 'Österreich']);
  });

  test('hiding the others lifts the bucket to the root with what lies below it', () => {
    const hidden = new Set(otherPlaces(buckets, 'place:deutschland › berlin'));
    expect(keys(placeTreeRows(buckets, new Set(), hidden))).toEqual(['Berlin']);
    const country = new Set(otherPlaces(buckets, 'place:deutschland'));
    expect(keys(placeTreeRows(buckets, new Set(['place:deutschland']), country))).toEqual(['Deutschland']);
  });

  test('revealing a key collapses every other bucket with children', () => {
    const collapsed = revealedPlaceCollapse(buckets, 'place:österreich › wien');
    expect([...collapsed]).toEqual(['place:deutschland']);
    expect(keys(placeTreeRows(buckets, collapsed, new Set()))).toEqual([
      'Deutschland',
      'Österreich',
      'Wien',
      'Spanien',
    ]);
  });
});

describe('what the place pane says about photos without a name', () => {
  test.each([
    [0, null, null],
    [0, 'offline', null],
    [1, null, '1 Foto mit GPS-Position hat noch keinen Ortsnamen.'],
    [2106, null, '2.106 Fotos mit GPS-Position haben noch keinen Ortsnamen.'],
    [
      170,
      'Keine Verbindung zum Ortsdienst http://geo (Connection refused)',
      '170 Fotos mit GPS-Position haben noch keinen Ortsnamen. Ortsnamen konnten nicht ermittelt werden: Keine Verbindung zum Ortsdienst http://geo (Connection refused).',
    ],
  ])('%i unnamed, problem %s', (count, problem, text) =>
    expect(unnamedPlacesText(count, problem)).toBe(text),
  );
});
