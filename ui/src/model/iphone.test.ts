import { describe, expect, test } from 'vitest';
import {
  downloadStatus,
  iphoneItemId,
  iphoneMonths,
  iphoneRecords,
  iphoneTotals,
  iphoneYears,
  readListing,
  isInSourceFolder,
  shownIPhoneRecords,
  type IPhoneFile,
} from './iphone';
import { jpegOrientation } from './jpegOrientation';
import type { FolderEntry } from '../platform/commands';

const at = (y: number, m: number, d = 10) => new Date(y, m - 1, d, 12).getTime();
const file = (
  id: string,
  filename: string,
  createdAt: number,
  extra: Partial<IPhoneFile> = {},
): IPhoneFile => ({
  id,
  filename,
  width: 4032,
  height: 3024,
  fileSize: 1000,
  createdAt,
  duration: 0,
  downloaded: false,
  ...extra,
});
const files = [
  file('a/1', 'IMG_0001.JPG', at(2026, 3)),
  file('a 2', 'IMG_0002.HEIC', at(2026, 11), { downloaded: true }),
  file('3', 'Clip.MOV', at(2025, 7), { duration: 12.5, width: 1920, height: 1080 }),
  file('4', 'ohne-datum', 0, { width: 0, height: 0 }),
];
const none = { query: '', hideDownloaded: false, year: '', month: '', aspectRatios: [] };

describe('device files as records', () => {
  const records = iphoneRecords(files);
  test('ids by position, the device id kept in the path, sizes and dates of the device', () => {
    expect(records.map((r) => r.id)).toEqual([-1, -2, -3, -4]);
    expect(records.map((r) => iphoneItemId(r.path))).toEqual(['a/1', 'a 2', '3', '4']);
    expect(records.map((r) => r.extension)).toEqual(['jpg', 'heic', 'mov', 'jpg']);
    expect(records[3]).toMatchObject({ width: null, height: null, captured_at: null, modified_at: 0 });
    expect(records[0].captured_at).toBe(Math.floor(at(2026, 3) / 1000));
    expect(records[2].audio_duration).toBe('12.5');
    expect(records.map((r) => r.iphone_downloaded)).toEqual([false, true, false, false]);
  });

  test.each([
    ['every file', none, ['IMG_0001.JPG', 'IMG_0002.HEIC', 'Clip.MOV', 'ohne-datum']],
    ['name without case', { ...none, query: ' img_ ' }, ['IMG_0001.JPG', 'IMG_0002.HEIC']],
    ['not yet downloaded', { ...none, hideDownloaded: true }, ['IMG_0001.JPG', 'Clip.MOV', 'ohne-datum']],
    ['a year leaves out files without date', { ...none, year: '2026' }, ['IMG_0001.JPG', 'IMG_0002.HEIC']],
    ['year and month', { ...none, year: '2026', month: '11' }, ['IMG_0002.HEIC']],
    [
      'a month without a year',
      { ...none, month: '11' },
      ['IMG_0001.JPG', 'IMG_0002.HEIC', 'Clip.MOV', 'ohne-datum'],
    ],
    ['aspect ratio', { ...none, aspectRatios: ['16:9'] }, ['Clip.MOV']],
  ])('shown: %s', (_, filter, names) => {
    expect(shownIPhoneRecords(records, filter).map((r) => r.filename)).toEqual(names);
  });

  test('year choices newest first; months of the chosen year only', () => {
    expect(iphoneYears(records)).toEqual(['2026', '2025']);
    expect(iphoneMonths(records, '2026')).toEqual(['11', '3']);
    expect(iphoneMonths(records, '')).toEqual([]);
  });

  test('totals of what is shown', () => {
    expect(iphoneTotals(records.slice(0, 3))).toEqual({
      asset_count: 3,
      collection_count: 0,
      total_bytes: 3000,
      total_duration_seconds: 12.5,
    });
  });
});

test('a listing that is not one reads as nothing; a missing percent is complete', () => {
  expect(readListing(null)).toEqual({ deviceName: null, catalogPercent: null, files: null });
  expect(
    readListing({
      deviceName: 'iPhone von Kim',
      catalogPercent: 40,
      files: [{ id: 1 }, { id: 'x', filename: 'a.jpg' }],
    }).files,
  ).toHaveLength(1);
});

test.each([
  [1, 0, '1 Datei vom iPhone geladen.'],
  [3, 0, '3 Dateien vom iPhone geladen.'],
  [0, 2, '0 Dateien vom iPhone geladen. 2 nicht geladen.'],
])('download status %i loaded, %i failed', (loaded, failed, text) => {
  expect(downloadStatus(loaded, failed)).toBe(text);
});

test('a destination inside a source folder is refreshed, any other imported', () => {
  const entry = (path: string, is_trash = false): FolderEntry => ({
    path,
    parent_path: null,
    name: path,
    depth: 0,
    asset_count: 0,
    is_missing: false,
    is_trash,
  });
  const folders = [entry('/home/kim/Bilder'), entry('__catalog_trash__', true)];
  expect(isInSourceFolder(folders, '/home/kim/Bilder')).toBe(true);
  expect(isInSourceFolder(folders, '/home/kim/Bilder/iPhone/')).toBe(true);
  expect(isInSourceFolder(folders, '/home/kim/Bilder2')).toBe(false);
  expect(isInSourceFolder(folders, '__catalog_trash__')).toBe(false);
});

describe('JPEG orientation', () => {
  // SOI, an APP0 segment to skip, then APP1 with an Exif TIFF header holding one orientation entry.
  const jpeg = (little: boolean, orientation: number) => {
    const u16 = (n: number) => (little ? [n & 255, n >> 8] : [n >> 8, n & 255]);
    const u32 = (n: number) =>
      little
        ? [n & 255, (n >> 8) & 255, (n >> 16) & 255, n >>> 24]
        : [n >>> 24, (n >> 16) & 255, (n >> 8) & 255, n & 255];
    const tiff = [
      ...(little ? [0x49, 0x49] : [0x4d, 0x4d]),
      ...u16(42),
      ...u32(8),
      ...u16(1),
      ...u16(274),
      ...u16(3),
      ...u32(1),
      ...u16(orientation),
      0,
      0,
      ...u32(0),
    ];
    const app1 = [0x45, 0x78, 0x69, 0x66, 0, 0, ...tiff];
    return new Uint8Array([
      0xff,
      0xd8,
      0xff,
      0xe0,
      0,
      4,
      0,
      0,
      0xff,
      0xe1,
      (app1.length + 2) >> 8,
      (app1.length + 2) & 255,
      ...app1,
      0xff,
      0xd9,
    ]);
  };
  test.each([
    ['little-endian', jpeg(true, 6), 6],
    ['big-endian', jpeg(false, 8), 8],
    ['not a JPEG', new Uint8Array([0x89, 0x50, 0x4e, 0x47]), 1],
    ['cut short inside the header', jpeg(true, 6).slice(0, 24), 1],
    ['a segment without its marker byte', new Uint8Array([0xff, 0xd8, 0x00, 0xe1, 0, 8]), 1],
  ])('%s', (_, bytes, orientation) => {
    expect(jpegOrientation(bytes)).toBe(orientation);
  });
});
