// The full-screen window's reading of its URL and hand-over entries, its key table and zoom steps.
import { describe, expect, test } from 'vitest';
import { fullKey, type FullKeyContext } from './fullKeys';
import {
  effectForDigit,
  iphoneSubstitute,
  menuCorner,
  readFullParams,
  readIPhoneHandOver,
  readScopeHandOver,
} from './fullWindow';
import { zoomedBy } from './zoom';

describe('the URL of the full window', () => {
  test('absent and empty values take their defaults', () => {
    for (const search of [
      '?full=1',
      '?full=1&index=&assetId=&count=&collectionId=&sortOrder=&iPhoneItemId=',
    ]) {
      const p = readFullParams(search);
      expect(p).toMatchObject({
        index: 0,
        assetId: null,
        count: 0,
        query: '',
        sortOrder: 'captured_desc',
        removeCollectionId: null,
        mediaTime: 0,
        mediaPlaying: true,
        externalAudio: false,
        scopeToken: null,
        iphoneItem: null,
      });
      expect(p.scope).toEqual({
        collectionId: null,
        collectionAll: false,
        folderPath: null,
        includeSubfolders: true,
        timeKey: null,
        locationKey: null,
        aspectRatios: [],
        mediaTypes: [],
      });
    }
  });

  test.each([
    ['includeSubfolders', '0', (p) => p.scope.includeSubfolders, false],
    ['includeSubfolders', 'no', (p) => p.scope.includeSubfolders, true],
    ['collectionAll', '1', (p) => p.scope.collectionAll, true],
    ['collectionAll', 'true', (p) => p.scope.collectionAll, false],
    ['mediaPlaying', '0', (p) => p.mediaPlaying, false],
    ['externalAudio', '1', (p) => p.externalAudio, true],
    ['aspectRatios', '4:3,16:9', (p) => p.scope.aspectRatios, ['4:3', '16:9']],
    ['mediaTypes', 'image', (p) => p.scope.mediaTypes, ['image']],
    ['mediaTime', '-3', (p) => p.mediaTime, 0],
    ['index', 'abc', (p) => p.index, 0],
    ['assetId', '17', (p) => p.assetId, 17],
  ] as [string, string, (p: ReturnType<typeof readFullParams>) => unknown, unknown][])(
    '%s=%s',
    (key, value, pick, expected) => {
      expect(pick(readFullParams(`?${key}=${encodeURIComponent(value)}`))).toEqual(expected);
    },
  );

  test('a device item takes its name and extension defaults and becomes a substitute record', () => {
    const p = readFullParams('?iPhoneItemId=A%2FB%201&iPhoneWidth=4032&iPhoneHeight=');
    expect(p.iphoneItem).toEqual({
      id: 'A/B 1',
      filename: 'iPhone-Bild',
      extension: 'jpg',
      width: 4032,
      height: 0,
    });
    const r = iphoneSubstitute(p.iphoneItem!);
    expect(r).toMatchObject({
      id: -1,
      path: 'iphone://A%2FB%201',
      filename: 'iPhone-Bild',
      width: 4032,
      rating: 0,
      file_size: 0,
    });
    expect(r.is_trashed).toBe(false);
  });
});

describe('the hand-over entries', () => {
  test.each([
    ['{"assetIds":[3,1,2]}', [3, 1, 2]],
    ['{"assetIds":[1,"2",null,1e999,4.5]}', [1, 4.5]],
    ['{"assetIds":"1,2"}', null],
    ['[1,2]', null],
    ['{nicht json', null],
    [null, null],
  ])('scope %s', (text, expected) => expect(readScopeHandOver(text)).toEqual(expected));

  test.each([
    [
      '[{"id":"a","filename":"x.heic","extension":"heic","width":10}]',
      [{ id: 'a', filename: 'x.heic', extension: 'heic', width: 10, height: 0 }],
    ],
    ['[{"id":1,"filename":"x","extension":"jpg"},{"id":"b","filename":"y"},null]', []],
    ['{"id":"a"}', []],
    ['kaputt', []],
  ])('device list %s', (text, expected) => expect(readIPhoneHandOver(text)).toEqual(expected));
});

describe('the keys of the full window', () => {
  const ctx = (c: Partial<FullKeyContext> = {}): FullKeyContext => ({
    kind: 'image',
    primary: false,
    device: false,
    trashQuestion: false,
    menuOpen: false,
    modalOpen: false,
    effectFor: () => null,
    ...c,
  });
  const press = (
    key: string,
    m: Partial<Record<'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey', boolean>> = {},
  ) => ({
    key,
    ctrlKey: false,
    shiftKey: false,
    altKey: false,
    metaKey: false,
    ...m,
  });
  const ctrl = { ctrlKey: true };

  test.each([
    ['Enter with the trash question confirms', press('Enter'), ctx({ trashQuestion: true }), 'confirmTrash'],
    [
      'Escape with the trash question cancels it',
      press('Escape'),
      ctx({ trashQuestion: true, menuOpen: true }),
      'cancelTrash',
    ],
    ['other keys wait while the question is open', press('ArrowRight'), ctx({ trashQuestion: true }), null],
    ['Escape with the menu open closes only the menu', press('Escape'), ctx({ menuOpen: true }), 'closeMenu'],
    ['Escape closes with state', press('Escape'), ctx(), 'close'],
    ['F closes with state', press('f'), ctx(), 'close'],
    ['↓ closes with state', press('ArrowDown'), ctx(), 'close'],
    ['Delete removes', press('Delete'), ctx(), 'remove'],
    ['Ctrl+Delete asks to trash', press('Delete', ctrl), ctx({ primary: true }), 'askTrash'],
    ['Ctrl+Backspace asks to trash', press('Backspace', ctrl), ctx({ primary: true }), 'askTrash'],
    ['Alt+Delete is left alone', press('Delete', { altKey: true }), ctx(), null],
    [
      'Ctrl+Shift+A hands crop over',
      press('A', { ctrlKey: true, shiftKey: true }),
      ctx({ primary: true }),
      'crop',
    ],
    [
      'Ctrl+Alt+Shift+A does not',
      press('A', { ctrlKey: true, shiftKey: true, altKey: true }),
      ctx({ primary: true }),
      null,
    ],
    ['Ctrl+X on an image is nothing', press('x', ctrl), ctx({ primary: true }), null],
    ['Ctrl+X on a video snapshots', press('x', ctrl), ctx({ primary: true, kind: 'video' }), 'snapshot'],
    ['Alt+→ steps a video frame', press('ArrowRight', { altKey: true }), ctx({ kind: 'video' }), 'frameStep'],
    [
      'Ctrl+↓ looks for the next video',
      press('ArrowDown', ctrl),
      ctx({ primary: true, kind: 'video' }),
      'videoSearch',
    ],
    ['Ctrl+→ seeks', press('ArrowRight', ctrl), ctx({ primary: true, kind: 'audio' }), 'seek'],
    ['Ctrl+L rotates', press('l', ctrl), ctx({ primary: true }), 'rotate'],
    ['Ctrl+0 resets the zoom', press('0', ctrl), ctx({ primary: true }), 'resetZoom'],
    ['Ctrl+3 without a preset is nothing', press('3', ctrl), ctx({ primary: true }), null],
    ['↑ is swallowed', press('ArrowUp'), ctx(), 'swallow'],
    ['Shift+→ does not move', press('ArrowRight', { shiftKey: true }), ctx(), null],
  ])('%s', (_, e, c, expected) => {
    expect(fullKey(e, c)?.command.type ?? null).toBe(expected);
  });

  test('Delete leaves the collection when the window has one, else the catalogue (the model decides)', () => {
    expect(fullKey(press('Backspace'), ctx())?.command).toEqual({ type: 'remove' });
  });

  test('an effect shortcut names its preset and stops the key; not for device items or under a dialog', () => {
    const stored = JSON.stringify([
      { id: 'warm', shortcut: 3 },
      { id: 7, shortcut: '4' },
      { name: 'kein id', shortcut: 5 },
    ]);
    const effectFor = (d: number) => effectForDigit(stored, d);
    expect(fullKey(press('3', ctrl), ctx({ primary: true, effectFor }))).toEqual({
      command: { type: 'effect', presetId: 'warm' },
      stop: true,
    });
    expect(fullKey(press('4', ctrl), ctx({ primary: true, effectFor }))?.command).toEqual({
      type: 'effect',
      presetId: '7',
    });
    expect(fullKey(press('5', ctrl), ctx({ primary: true, effectFor }))).toBeNull();
    expect(fullKey(press('3', ctrl), ctx({ primary: true, effectFor, device: true }))).toBeNull();
    expect(fullKey(press('3', ctrl), ctx({ primary: true, effectFor, modalOpen: true }))).toBeNull();
    expect(effectForDigit('kaputt', 3)).toBeNull();
  });
});

test.each([
  [1, 0.25, 1.25],
  [5.9, 0.25, 6],
  [1.1, -0.25, 1],
  [1.333, 0.25, 1.58],
  [2, -0.25, 1.75],
])('zoom %s by %s is %s', (zoom, delta, expected) => expect(zoomedBy(zoom, delta)).toBe(expected));

test('the menu stays 8 px inside the window for a menu of 230 × 520', () => {
  const win = { width: 1000, height: 700 };
  expect(menuCorner(990, 690, win)).toEqual({ x: 762, y: 172 });
  expect(menuCorner(-5, 3, win)).toEqual({ x: 8, y: 8 });
  expect(menuCorner(100, 100, win)).toEqual({ x: 100, y: 100 });
});
