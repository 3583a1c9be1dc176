// The slideshow grid draws the rows around the screen only once the pictures on it are shown, or
// as soon as it is scrolled.
import { act, cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { GridPictures } from '../../../state/browse/gridPictures';
import { asset } from '../../../test/fixtures';
import { ThumbnailSource } from '../../grid/GridThumbnail';
import { thumbnailCache } from '../../../state/browse/gridPictures';
import { SlideshowGrid, type SlideshowGridProps } from './SlideshowGrid';

beforeEach(() => thumbnailCache.invalidate());
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

// One column, 800 px high: five rows on screen and a sixth begun below.
const screenCards = 6;
const overscanCards = 2;
beforeEach(() => {
  const box = { clientWidth: 180, clientHeight: 800 };
  for (const side of ['clientWidth', 'clientHeight'] as const)
    vi.spyOn(HTMLElement.prototype, side, 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('slideshow-grid') ? box[side] : 0;
    });
});

function grid() {
  // Each picture comes when the test answers it.
  const answers = new Map<number, () => void>();
  const pictures = {
    unavailable: () => false,
    catalog: (id: number) =>
      new Promise<string>((resolve) => answers.set(id, () => resolve(`data:image/png;base64,${id}`))),
    failed: () => undefined,
  } as unknown as GridPictures;
  const props: SlideshowGridProps = {
    side: 'show',
    emptyText: '',
    items: Array.from({ length: 20 }, (_, i) => asset(i + 1)),
    numbered: true,
    current: null,
    checked: new Set(),
    draggedId: null,
    dropTarget: null,
    revealToken: 0,
    refreshToken: 0,
    onPress: vi.fn(),
    onOpen: vi.fn(),
    onToggleCheck: vi.fn(),
    onContextMenu: vi.fn(),
  };
  render(
    <ThumbnailSource.Provider value={pictures}>
      <SlideshowGrid {...props} />
    </ThumbnailSource.Provider>,
  );
  const cards = () => document.querySelectorAll('.slideshow-grid-card').length;
  // The picture shown: loaded, whether or not the page loads it by itself.
  const show = async (id: number) => {
    await act(async () => answers.get(id)!());
    const img = document.querySelector(`.slideshow-grid-card[data-slide-id="${id}"] img`);
    if (img) fireEvent.load(img);
  };
  return { cards, answers, show };
}

test('the rows below the screen come once every picture on it is shown', async () => {
  const { cards, answers, show } = grid();
  // The sixth row, only begun, waits with its picture as the rows around would.
  await waitFor(() => expect([...answers.keys()]).toEqual([1, 2, 3, 4, 5]));
  expect(cards()).toBe(screenCards);
  for (const id of [1, 2, 4, 5]) await show(id);
  expect(cards()).toBe(screenCards);
  await show(3);
  await waitFor(() => expect(cards()).toBe(screenCards + overscanCards));
});

test('a scroll draws the rows around the screen at once', async () => {
  const { cards } = grid();
  await waitFor(() => expect(cards()).toBe(screenCards));
  fireEvent.scroll(document.querySelector('.slideshow-grid')!);
  expect(cards()).toBe(screenCards + overscanCards);
});
