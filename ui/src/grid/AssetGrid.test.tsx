import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { memoryPlatform } from '../platform/memory';
import { PlatformProvider } from '../platform/context';
import { browsingCore } from '../test/fixtures';
import { AssetGrid } from './AssetGrid';
import { viewRank } from './thumbnails';

afterEach(cleanup);

const noop = () => undefined;

describe('the order in which cards ask for their thumbnails', () => {
  test('the rows on screen take the first places of the queue, not the overscan rows above them', async () => {
    // Thumbnails that only answer at the end, so the first twelve requests hold the queue.
    const answers: (() => void)[] = [];
    const p = memoryPlatform(
      browsingCore(1000, {
        thumbnail_data: () => new Promise<string | null>((resolve) => answers.push(() => resolve(null))),
      }),
    );
    // 800 × 600 before any measurement: 3 columns of 190 px rows; at 1900 px rows 10 to 13 are on
    // screen (indices 30 to 41) and rows 7 to 9 lie in the overscan above them.
    render(
      <PlatformProvider platform={p}>
        <AssetGrid
          count={1000}
          query=""
          scope={{ collectionId: null, collectionAll: false, folderPath: null, includeSubfolders: true, timeKey: null, locationKey: null, assetIds: null, aspectRatios: [], mediaTypes: [] }}
          sortOrder="captured_desc"
          selected={new Set()}
          focusedIndex={null}
          refreshToken={0}
          revealToken={0}
          highlightedAspectRatios={[]}
          highlightedMediaTypes={[]}
          initialScrollTop={1900}
          zoom={1}
          displayMode="grid"
          audioListLabelMode="filename"
          generating={false}
          onScrollMemory={noop}
          onSelect={noop}
          onKeyboardSelect={noop}
          onKeyboardOpen={noop}
          onOpen={noop}
          onContextMenu={noop}
        />
      </PlatformProvider>,
    );
    await waitFor(() => expect(answers.length).toBe(12));
    const asked = p.calls.filter((c) => c.cmd === 'thumbnail_data').map((c) => (c.args as { id: number }).id);
    // Asset ids are index + 1.
    expect(asked).toEqual(Array.from({ length: 12 }, (_, i) => 31 + i));
    answers.forEach((a) => a());
  });

  test.each([
    // index, rows on screen, rank
    [4, [1, 2], 2],
    [6, [1, 2], 0],
    [14, [1, 2], 0],
    [15, [1, 2], 1],
    [0, [2, 3], 4],
    [20, [1, 2], 3],
  ])('card %i with rows %j on screen has rank %i', (index, rows, rank) => {
    expect(viewRank(index, 5, rows[0], rows[1])).toBe(rank);
  });
});
