import { describe, expect, test } from 'vitest';
import { allScope } from './scope';
import { asset } from '../test/fixtures';
import { decodeListenSample } from './listenSample';
import {
  fullScopePrefix,
  fullToken,
  fullWindowArea,
  fullWindowPlan,
  staleHandOverKeys,
  type FullWindowRequest,
} from './viewerOpening';

const request = (extra: Partial<FullWindowRequest> = {}): FullWindowRequest => ({
  asset: asset(7),
  index: 6,
  count: 120,
  query: 'strand',
  scope: { ...allScope },
  sortOrder: 'date_desc',
  removeCollectionId: null,
  mediaTime: 0,
  mediaPlaying: true,
  externalAudio: false,
  token: 'full-1700000000000-abc123xy',
  iphoneItems: null,
  ...extra,
});
const params = (url: string) => Object.fromEntries(new URL(url, 'http://x/').searchParams);

describe('the address of the full-screen window', () => {
  test('a place, aspect ratios and media types travel as parameters; nothing is stored', () => {
    const plan = fullWindowPlan(
      request({
        scope: {
          ...allScope,
          locationKey: 'place:deutschland › köln',
          aspectRatios: ['3:2', '16:9'],
          mediaTypes: ['image', 'video'],
        },
        mediaTime: 12.5,
        mediaPlaying: false,
      }),
    );
    expect(plan.store).toEqual([]);
    expect(plan.url.startsWith('index.html?full=1&')).toBe(true);
    expect(params(plan.url)).toMatchObject({
      full: '1',
      index: '6',
      returnIndex: '6',
      assetId: '7',
      count: '120',
      query: 'strand',
      collectionId: '',
      collectionAll: '0',
      folderPath: '',
      includeSubfolders: '1',
      locationKey: 'place:deutschland › köln',
      aspectRatios: '3:2,16:9',
      mediaTypes: 'image,video',
      sortOrder: 'date_desc',
      theme: 'blue',
      mediaTime: '12.5',
      mediaPlaying: '0',
      externalAudio: '0',
      scopeToken: '',
      iPhoneItemId: '',
      iPhoneScopeToken: '',
    });
  });

  test('an id list goes to local storage under the token, and the address names the token', () => {
    const plan = fullWindowPlan(
      request({ scope: { ...allScope, assetIds: [9, 3, 5] }, removeCollectionId: 4 }),
    );
    expect(plan.store).toEqual([
      { key: `${fullScopePrefix}full-1700000000000-abc123xy`, value: { assetIds: [9, 3, 5] } },
    ]);
    expect(params(plan.url)).toMatchObject({
      scopeToken: 'full-1700000000000-abc123xy',
      removeCollectionId: '4',
    });
  });

  test('an iPhone item hands over the shown device list and has no asset id', () => {
    const phone = (n: number, w: number | null) =>
      asset(-n, {
        path: `iphone://IMG_${n}`,
        filename: `IMG_${n}.HEIC`,
        extension: 'heic',
        width: w,
        height: w,
      });
    const items = [phone(1, 4032), phone(2, null)];
    const plan = fullWindowPlan(request({ asset: items[1], index: 1, iphoneItems: items }));
    expect(plan.store).toEqual([
      {
        key: 'lumora-full-iphone:full-1700000000000-abc123xy',
        value: [
          { id: 'IMG_1', filename: 'IMG_1.HEIC', extension: 'heic', width: 4032, height: 4032 },
          { id: 'IMG_2', filename: 'IMG_2.HEIC', extension: 'heic', width: 0, height: 0 },
        ],
      },
    ]);
    expect(params(plan.url)).toMatchObject({
      assetId: '',
      count: '2',
      iPhoneItemId: 'IMG_2',
      iPhoneFilename: 'IMG_2.HEIC',
      iPhoneExtension: 'heic',
      iPhoneWidth: '0',
      iPhoneHeight: '0',
      iPhoneScopeToken: 'full-1700000000000-abc123xy',
      scopeToken: '',
    });
  });

  test('the area is the work area in logical units, else the monitor, else the screen', () => {
    const monitor = {
      position: { x: 0, y: 0 },
      size: { width: 3840, height: 2160 },
      workArea: { position: { x: 0, y: 64 }, size: { width: 3840, height: 2096 } },
      scaleFactor: 2,
    };
    expect(fullWindowArea(monitor, { width: 1, height: 1 })).toEqual({
      x: 0,
      y: 32,
      width: 1920,
      height: 1048,
    });
    expect(fullWindowArea({ ...monitor, workArea: undefined }, { width: 1, height: 1 })).toEqual({
      x: 0,
      y: 0,
      width: 1920,
      height: 1080,
    });
    expect(fullWindowArea(null, { width: 1440, height: 900 })).toEqual({
      x: 0,
      y: 0,
      width: 1440,
      height: 900,
    });
  });

  test('hand-over entries older than an hour are found by the time in their token', () => {
    const now = 1700000000000;
    const old = `${fullScopePrefix}${fullToken(now - 3_600_001)}`;
    const fresh = `lumora-full-iphone:${fullToken(now - 10_000)}`;
    expect(staleHandOverKeys([old, fresh, 'lumora-query', 'lumora-full-scope:kaputt'], now)).toEqual([old]);
    expect(fullToken(now, () => 0.5)).toBe('full-1700000000000-iiiiiiii');
  });
});

describe('listening samples', () => {
  const pcm = (frames: number, channels: number, value = 16384) => {
    const bytes = new Uint8Array(frames * channels * 2);
    const view = new DataView(bytes.buffer);
    for (let i = 0; i < frames * channels; i++) view.setInt16(i * 2, value, true);
    return btoa(String.fromCharCode(...bytes));
  };

  test.each([
    ['three channels', { channels: 3, pcm: pcm(100, 3), sample_rate: 48000 }],
    ['44.1 kHz', { channels: 2, pcm: pcm(100, 2), sample_rate: 44100 }],
    ['4,801 frames', { channels: 1, pcm: pcm(4801, 1), sample_rate: 48000 }],
    ['text that is no Base64', { channels: 1, pcm: '***', sample_rate: 48000 }],
  ])('%s: "Ungültige Mithörprobe"', (_, sample) => {
    expect(() => decodeListenSample(sample)).toThrow('Ungültige Mithörprobe');
  });

  test('a sample fades in and out over 144 frames and takes the gain; an empty one is skipped', () => {
    const [left, right] = decodeListenSample({ channels: 2, pcm: pcm(4800, 2), sample_rate: 48000 }, 0.5)!;
    expect(left.length).toBe(4800);
    expect(left[0]).toBe(0);
    expect(left[72]).toBeCloseTo(0.25 * 0.5, 5);
    expect(left[2400]).toBeCloseTo(0.25, 5);
    expect(right[4799]).toBe(0);
    expect(decodeListenSample({ channels: 1, pcm: '', sample_rate: 48000 })).toBeNull();
    // A gain above 1 is held at 1.
    expect(
      decodeListenSample({ channels: 1, pcm: pcm(1000, 1), sample_rate: 48000 }, 4)![0][500],
    ).toBeCloseTo(0.5, 5);
  });
});
