import { beforeEach, describe, expect, test } from 'vitest';
import type { GridPictures } from '../../../state/browse/gridPictures';
import { asset } from '../../../test/fixtures';
import { thumbnailCache } from '../../../state/browse/gridPictures';
import { askFirstScreen, firstScreenCards } from './firstScreen';

const items = (from: number, count: number) => Array.from({ length: count }, (_, i) => asset(from + i));
const ids = (list: { id: number }[]) => list.map((a) => a.id);

describe('the cards of the first screen', () => {
  // 1440×900 leaves the grid 908×738: the show four columns wide, the candidates one, five rows.
  test.each([
    {
      box: { width: 908, height: 738 },
      show: 30,
      available: 30,
      expected: [
        1, 2, 3, 4, 101, 5, 6, 7, 8, 102, 9, 10, 11, 12, 103, 13, 14, 15, 16, 104, 17, 18, 19, 20, 105,
      ],
    },
    // Two columns and one in 591 px less the splitter; three rows below the header.
    {
      box: { width: 600, height: 400 },
      show: 30,
      available: 30,
      expected: [1, 2, 101, 3, 4, 102, 5, 6, 103],
    },
    // Short sides give what they have; one column even where a card does not fit.
    { box: { width: 908, height: 738 }, show: 2, available: 0, expected: [1, 2] },
    { box: { width: 100, height: 300 }, show: 3, available: 3, expected: [1, 101, 2, 102] },
    // Nothing below the header, nothing laid out.
    { box: { width: 908, height: 30 }, show: 5, available: 5, expected: [] },
    { box: { width: 0, height: 0 }, show: 5, available: 5, expected: [] },
  ])('$box.width × $box.height with $show and $available', ({ box, show, available, expected }) => {
    expect(ids(firstScreenCards(box, items(1, show), items(101, available)))).toEqual(expected);
  });
});

describe('asking ahead', () => {
  beforeEach(() => thumbnailCache.invalidate());

  function pictures(fail: number[] = [], unavailable = false) {
    const asked: number[] = [];
    const p: GridPictures = {
      catalog: () => Promise.reject('not for the cards here'),
      ahead: (id) => {
        asked.push(id);
        return fail.includes(id) ? Promise.reject('Datei nicht lesbar') : Promise.resolve(`t${id}`);
      },
      device: () => Promise.resolve(null),
      failed: () => undefined,
      unavailable: () => unavailable,
    };
    return { p, asked };
  }
  // The show holds 2; the candidates in collection order are 1, 3, 4, then the song.
  const data = {
    collection: { id: 7, parent_id: null, name: 'Urlaub', position: 0, asset_count: 5 },
    assets: [asset(1), asset(2), asset(100, { extension: 'mp3', filename: 'lied.mp3' }), asset(3), asset(4)],
    activeIds: [2],
    settings: {} as never,
    audioSummary: null,
    audioLoading: true,
    exporting: false,
  };
  const oneColumnEach = { width: 350, height: 38 + 4 * 164 };

  test('skips what is cached and the songs, and caches each answer', async () => {
    thumbnailCache.set(3, 'schon da');
    const { p, asked } = pictures([4]);
    askFirstScreen(p, oneColumnEach, data);
    expect(asked).toEqual([2, 1, 4]);
    await Promise.resolve();
    await Promise.resolve();
    expect([1, 2, 3, 4].map((id) => thumbnailCache.get(id))).toEqual(['t1', 't2', 'schon da', undefined]);
  });

  test('a back end without thumbnails is not asked', () => {
    const { p, asked } = pictures([], true);
    askFirstScreen(p, oneColumnEach, data);
    expect(asked).toEqual([]);
  });
});
