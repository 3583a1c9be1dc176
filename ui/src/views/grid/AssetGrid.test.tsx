import { cleanup, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { memoryPlatform } from '../../platform/memory';
import { createBackendApi } from '../../platform/backendApi';
import { shownList } from '../../test/shownList';
import { createGridPictures } from '../../state/browse/gridPictures';
import { asset, browsingCore } from '../../test/fixtures';
import { allScope } from '../../model/scope';
import { AssetGrid, type AssetGridProps } from './AssetGrid';
import { thumbnailCache } from '../../state/browse/gridPictures';
import { thumbnailQueue, viewRank } from './thumbnails';

// The thumbnail cache lives as long as the page, here across the tests.
afterEach(() => {
  cleanup();
  thumbnailCache.invalidate();
});

const noop = () => undefined;
// The list and the picture source of the grid's own, as the window would hand them.
const windowOf = (p: ReturnType<typeof memoryPlatform>) => {
  const api = createBackendApi(p);
  const list = shownList(api, { query: '', scope: allScope, sortOrder: 'captured_desc' });
  return { list, pictures: createGridPictures(api) };
};

const gridProps = {
  count: 1000,
  selected: new Set<number>(),
  focusedIndex: null,
  refreshToken: 0,
  revealToken: 0,
  highlightedAspectRatios: [],
  highlightedMediaTypes: [],
  initialScrollTop: 0,
  zoom: 1,
  displayMode: 'grid',
  audioListLabelMode: 'filename',
  generating: false,
  onScrollMemory: noop,
  onSelect: noop,
  onKeyboardSelect: noop,
  onKeyboardOpen: noop,
  onOpen: noop,
  onContextMenu: noop,
} satisfies Omit<AssetGridProps, 'list' | 'pictures'>;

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
    render(<AssetGrid {...gridProps} {...windowOf(p)} initialScrollTop={1900} />);
    await waitFor(() => expect(answers.length).toBe(12));
    const asked = p.calls.filter((c) => c.cmd === 'thumbnail_data').map((c) => (c.args as { id: number }).id);
    // Asset ids are index + 1.
    expect(asked).toEqual(Array.from({ length: 12 }, (_, i) => 31 + i));
    // The queue is the page's: everything it lets through is answered, so it is empty for the next test.
    await waitFor(() => {
      answers.splice(0).forEach((a) => a());
      expect(thumbnailQueue.running).toBe(0);
    });
  });

  test('the overscan rows ask once the pictures on screen have loaded', async () => {
    // Addresses the test environment does not load: the test says when each picture has loaded.
    const p = memoryPlatform(
      browsingCore(1000, { thumbnail_data: ({ id }) => `asset://localhost/thumb-${id}.jpg` }),
    );
    const { container } = render(<AssetGrid {...gridProps} {...windowOf(p)} initialScrollTop={1900} />);
    const asked = () =>
      p.calls.filter((c) => c.cmd === 'thumbnail_data').map((c) => (c.args as { id: number }).id);
    const onScreen = Array.from({ length: 12 }, (_, i) => 31 + i);
    const pictures = () =>
      [...container.querySelectorAll<HTMLElement>('.asset-card')]
        .filter((c) => onScreen.includes(Number(c.dataset.assetId)))
        .map((c) => c.querySelector('img.thumb'));
    await waitFor(() => expect(pictures().filter((img) => img !== null)).toHaveLength(12));
    expect(asked()).toEqual(onScreen);
    pictures()
      .slice(1)
      .forEach((img) => fireEvent.load(img!));
    fireEvent.error(pictures()[0]!);
    // Rows 7 to 9 above and 14 to 17 below (the window reaches row 17): the row just below first.
    await waitFor(() => expect(asked()).toHaveLength(33));
    expect(asked().slice(12, 15)).toEqual([43, 44, 45]);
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

describe('a thumbnail not made yet', () => {
  test.each([
    [true, 'waits (never "Keine Vorschau") and asks again 1200 ms later while previews are being made'],
    [false, 'kept as nothing-available when no job runs'],
  ])('generating %s: %s', async (generating) => {
    let answers = 0;
    const p = memoryPlatform(
      browsingCore(1, { thumbnail_data: () => (answers++ === 0 ? null : 'data:image/jpeg;base64,AAAA') }),
    );
    const { container } = render(
      <AssetGrid {...gridProps} {...windowOf(p)} count={1} generating={generating} />,
    );
    const asked = () => p.calls.filter((c) => c.cmd === 'thumbnail_data').length;
    await waitFor(() => expect(asked()).toBe(1));
    await new Promise((r) => setTimeout(r, 900));
    expect(asked()).toBe(1);
    expect(container.querySelector('.thumb-pending')).toBe(
      generating ? container.querySelector('.thumb') : null,
    );
    expect(container.textContent?.includes('Keine Vorschau')).toBe(!generating);
    if (generating) {
      await waitFor(() => expect(asked()).toBe(2), { timeout: 2000 });
      await waitFor(() =>
        expect(container.querySelector('img.thumb')?.getAttribute('src')).toBe('data:image/jpeg;base64,AAAA'),
      );
    } else {
      await new Promise((r) => setTimeout(r, 700));
      expect(asked()).toBe(1);
      expect(container.querySelector('img.thumb')).toBeNull();
    }
  });
});

describe('keys on a card', () => {
  const renderGrid = (extra: Partial<AssetGridProps> = {}, handlers = browsingCore(10)) => {
    const p = memoryPlatform(handlers);
    const props = {
      ...gridProps,
      ...windowOf(p),
      count: 10,
      onOpen: vi.fn(),
      onKeyboardSelect: vi.fn(),
      onKeyboardOpen: vi.fn(),
      ...extra,
    };
    const view = render(<AssetGrid {...props} />);
    const grid = view.container.querySelector<HTMLElement>('.asset-grid')!;
    const card = (id: number) =>
      view.container.querySelector<HTMLElement>(`.asset-card[data-asset-id="${id}"]`);
    return { props, p, view, grid, card };
  };

  test.each([
    // key, modifiers, on the card's own button, what is raised
    ['Enter', {}, false, 'open'],
    [' ', {}, false, 'keyboard select'],
    [' ', { shiftKey: true }, false, 'keyboard select'],
    ['Enter', { ctrlKey: true }, false, 'nothing'],
    [' ', { altKey: true }, false, 'nothing'],
    ['Enter', {}, true, 'nothing'],
    [' ', {}, true, 'nothing'],
  ])('%j with %j (button %s) raises %s', async (key, modifiers, onButton, raised) => {
    const { props, card } = renderGrid();
    await waitFor(() => expect(card(3)).not.toBeNull());
    const target = onButton ? card(3)!.querySelector('button')! : card(3)!;
    target.focus();
    const passed = fireEvent.keyDown(target, { key, ...modifiers });
    if (raised === 'open') expect(props.onOpen).toHaveBeenCalledWith(expect.objectContaining({ id: 3 }), 2);
    else expect(props.onOpen).not.toHaveBeenCalled();
    if (raised === 'keyboard select') expect(props.onKeyboardSelect).toHaveBeenCalledWith(2);
    else expect(props.onKeyboardSelect).not.toHaveBeenCalled();
    // A handled key neither scrolls the grid nor reaches the window's own keys.
    expect(passed).toBe(raised === 'nothing');
    // The grid's Enter (open the focused index) is not raised from a card.
    expect(props.onKeyboardOpen).not.toHaveBeenCalled();
  });

  test('cards take the keyboard focus; the grid keeps its Enter and its arrows, which take the focus back from a card', async () => {
    const { props, grid, card } = renderGrid({ focusedIndex: 4 });
    await waitFor(() => expect(card(3)).not.toBeNull());
    expect(card(3)!.tabIndex).toBe(0);
    grid.focus();
    fireEvent.keyDown(grid, { key: 'Enter' });
    expect(props.onKeyboardOpen).toHaveBeenCalledWith(4);
    card(3)!.focus();
    fireEvent.keyDown(card(3)!, { key: 'ArrowRight' });
    expect(props.onKeyboardSelect).toHaveBeenCalledWith(5);
    expect(document.activeElement).toBe(grid);
    expect(props.onOpen).not.toHaveBeenCalled();
  });

  test.each([
    ['drops', 100, true],
    ['keeps', 0, false],
  ])(
    "a reload whose new page %s the focused card's asset (ids shifted by %i) moves the focus to the grid: %s",
    async (_, shift, movesToGrid) => {
      let offsetIds = 0;
      const handlers = browsingCore(10, {
        list_assets: ({ offset, limit }) =>
          Array.from({ length: Math.max(0, Math.min(limit, 10 - offset)) }, (_, i) =>
            asset(offset + i + 1 + offsetIds),
          ),
      });
      const { props, p, view, grid, card } = renderGrid({}, handlers);
      await waitFor(() => expect(card(3)).not.toBeNull());
      card(3)!.focus();
      offsetIds = shift;
      const pages = () => p.calls.filter((c) => c.cmd === 'list_assets').length;
      const before = pages();
      view.rerender(<AssetGrid {...props} refreshToken={1} />);
      await waitFor(() => expect(pages()).toBe(before + 1));
      await waitFor(() => expect(card(3 + shift)).not.toBeNull());
      expect(document.activeElement).toBe(movesToGrid ? grid : card(3));
    },
  );
});

describe('scrolling the focused row into view', () => {
  test('a step writes no offset itself; the next frame writes the last one, and a reveal drops it', () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((f) => frames.push(f));
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => void (frames[id - 1] = () => {}));
    const runFrames = () => frames.splice(0).forEach((f) => f(0));
    try {
      const p = memoryPlatform(browsingCore(1000));
      const props = { ...gridProps, ...windowOf(p) };
      const view = render(<AssetGrid {...props} focusedIndex={0} />);
      const grid = view.container.querySelector('.asset-grid') as HTMLElement;
      const writes: number[] = [];
      Object.defineProperty(grid, 'scrollTop', { get: () => 0, set: (v: number) => void writes.push(v) });
      runFrames();
      // 800 × 600: 3 columns of 190 px rows. Index 9 lies in row 3 (570–760), index 12 in row 4.
      view.rerender(<AssetGrid {...props} focusedIndex={9} />);
      view.rerender(<AssetGrid {...props} focusedIndex={12} />);
      expect(writes).toEqual([]);
      runFrames();
      expect(writes).toEqual([950 - 600]);
      // A reveal asked after a step, before its frame: the step's offset is not written over it.
      view.rerender(<AssetGrid {...props} focusedIndex={15} />);
      view.rerender(<AssetGrid {...props} focusedIndex={15} revealToken={1} />);
      runFrames();
      expect(writes).toEqual([350]);
    } finally {
      vi.restoreAllMocks();
    }
  });
});
