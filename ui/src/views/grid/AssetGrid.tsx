// The virtual grid: only the visible rows and three rows above and below are in the DOM; pages of 200
// assets load on demand and a load generation drops late answers.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { AssetRecord } from '../../platform/commands';
import {
  geometry,
  pageSize,
  pagesForRows,
  rowCount,
  rowsOnScreen,
  visibleRows,
  type DisplayMode,
} from '../../model/gridGeometry';
import { mediaKind } from '../../model/mediaKinds';
import { matchesAspectRatios } from '../../model/mediaKinds';
import { ThumbnailBatch, ThumbnailSource } from './GridThumbnail';
import { RequestBatch, viewRank } from './thumbnails';
import { recordPageRequest } from './diagnostics';
import type { AssetList } from '../../state/browse/assetList';
import { listQueryKey } from '../../state/browse/listQuery';
import type { GridPictures } from '../../state/browse/gridPictures';
import { GridHoverInfo, useHoverInfo } from './GridHoverInfo';
import type { SelectMode } from '../../state/browse/selection';
import { AssetCard, cardStyle, focusedCard, type CardActions } from './AssetCard';
import { useCardDrag } from './cardDrag';

export { assetDragThreshold } from './cardDrag';

export type { SelectMode };

export interface AssetGridProps {
  count: number;
  selected: ReadonlySet<number>;
  focusedIndex: number | null;
  refreshToken: number;
  revealToken: number;
  highlightedAspectRatios: readonly string[];
  highlightedMediaTypes: readonly string[];
  // Assets a missing-file search of the window found gone, marked like missing ones.
  knownMissingIds?: ReadonlySet<number>;
  // The sources of the panorama last asked for, framed in red.
  panoramaSourceIds?: ReadonlySet<number>;
  reorderTarget?: { id: number; after: boolean } | null;
  initialScrollTop: number;
  zoom: number;
  displayMode: DisplayMode;
  audioListLabelMode: 'filename' | 'tags';
  generating: boolean;
  onScrollMemory: (offset: number) => void;
  onSelect: (id: number, index: number, mode: SelectMode) => void;
  onKeyboardSelect: (index: number) => void;
  onKeyboardOpen: (index: number) => void;
  onOpen: (asset: AssetRecord, index: number) => void;
  onContextMenu: (asset: AssetRecord, index: number, x: number, y: number) => void;
  // A card was clicked (not dragged): a panorama among them marks its sources.
  onAssetClick?: (asset: AssetRecord) => void;
  // A list the window holds itself (the iPhone's files): shown as it is, never loaded page by page.
  virtualAssets?: readonly AssetRecord[];
  // Dragging cards: every move after the threshold reports the pointer, the release drops. Without
  // onImageDrop the cards do not drag.
  onImageDrag?: (ids: number[], x: number, y: number) => void;
  onImageDrop?: (ids: number[], x: number, y: number) => void;
  onImageDragCancel?: () => void;
  // The window's audio player: the track that plays, the files that failed, the play button.
  audio?: {
    playingId: number | null;
    unplayable: ReadonlySet<number>;
    onPlay: (asset: AssetRecord, index: number) => void;
  };
  // The window's shown list, loaded page by page as the grid scrolls.
  list: AssetList;
  pictures: GridPictures;
}

export function AssetGrid(props: AssetGridProps) {
  const { count, zoom, displayMode, focusedIndex, revealToken, refreshToken } = props;
  const { list } = props;
  const viewportRef = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState({ width: 800, height: 600 });
  const [scrollTop, setScrollTop] = useState(props.initialScrollTop);
  // The box's offset as last read or set, so that a step of the cursor can tell whether its row is in
  // view without reading the layout (which would lay out the whole window inside the step).
  const boxOffset = useRef(props.initialScrollTop);
  // A step's scroll is written in the next frame, just before it is drawn: written in the step, the
  // box would lay the whole window out there and then, with the step's changes still pending. Steps
  // within one frame write only the last offset; any other scrolling of the box drops it.
  const pendingScroll = useRef<{ to: number; frame: number } | null>(null);
  const dropPendingScroll = () => {
    if (pendingScroll.current) cancelAnimationFrame(pendingScroll.current.frame);
    pendingScroll.current = null;
  };
  const [, setPageVersion] = useState(0);
  const g = geometry(viewport.width, zoom, displayMode);
  const rows = rowCount(count, g.columns);
  const range = visibleRows(scrollTop, viewport.height, g, count);
  const hover = useHoverInfo(viewportRef);
  const onScreen = useRef({ rows: [0, 0], columns: 1 });
  onScreen.current = { rows: rowsOnScreen(scrollTop, viewport.height, g), columns: g.columns };
  const batch = useMemo(
    () =>
      new RequestBatch((i) =>
        viewRank(i, onScreen.current.columns, onScreen.current.rows[0], onScreen.current.rows[1]),
      ),
    [],
  );

  useLayoutEffect(() => {
    const el = viewportRef.current;
    if (!el) return;
    const measure = () => setViewport({ width: el.clientWidth || 800, height: el.clientHeight || 600 });
    measure();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  // The remembered offset, until the scroll box has reached it: the grid often mounts before the
  // list's count is known, when the box cannot scroll at all yet. The rows drawn always follow the box's
  // real offset, so cards and scroll position agree.
  const pendingOffset = useRef<number | null>(props.initialScrollTop > 0 ? props.initialScrollTop : null);
  const applyPendingOffset = () => {
    const el = viewportRef.current;
    const wanted = pendingOffset.current;
    if (!el || wanted === null) return;
    el.scrollTop = wanted;
    // Reached; or the box is laid out with the whole list, which ends above it (then the end it is).
    const laidOut = el.clientHeight > 0 && count > 0 && el.scrollHeight >= rows * g.rowHeight;
    if (Math.abs(el.scrollTop - wanted) <= 1 || laidOut) pendingOffset.current = null;
    boxOffset.current = el.scrollTop;
    setScrollTop(Math.round(el.scrollTop));
  };
  // Any scrolling of the user's own ends the wait for the remembered offset.
  const userScrolls = () => {
    pendingOffset.current = null;
  };

  // A new list (the window's list follows the window's query): drop every page and start at the
  // remembered offset.
  const listKey = list.query ? listQueryKey(list.query) : '';
  const firstList = useRef(true);
  useLayoutEffect(() => {
    setPageVersion((v) => v + 1);
    if (firstList.current) {
      firstList.current = false;
      // A new grid on the window's list asks again for what it shows.
      list.refresh();
    } else {
      pendingOffset.current = props.initialScrollTop > 0 ? props.initialScrollTop : null;
      dropPendingScroll();
      if (viewportRef.current) viewportRef.current.scrollTop = props.initialScrollTop;
      boxOffset.current = props.initialScrollTop;
      setScrollTop(props.initialScrollTop);
    }
    applyPendingOffset();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- listKey stands for the list's query; the remembered offset is read only when the list changes
  }, [listKey]);
  // Each growth of the scrolling content or of the box may let the remembered offset be reached.
  useLayoutEffect(() => {
    applyPendingOffset();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs when the content's or the box's size changes
  }, [rows, g.rowHeight, viewport.height]);

  // A refresh keeps the shown pages until their replacements arrive.
  const lastRefresh = useRef(refreshToken);
  if (lastRefresh.current !== refreshToken) {
    lastRefresh.current = refreshToken;
    list.refresh();
  }

  // Each page that arrives is drawn. The keyboard focus on a card whose asset is not in the page
  // replacing the card's page goes to the grid, so the keys keep reaching it when the card goes away.
  useLayoutEffect(() => {
    const offPage = list.onPage((page, assets) => {
      const card = focusedCard(viewportRef.current);
      if (card && Math.floor(Number(card.dataset.index) / pageSize) === page) {
        const id = Number(card.dataset.assetId);
        if (!assets.some((a) => a.id === id)) viewportRef.current?.focus({ preventScroll: true });
      }
      setPageVersion((v) => v + 1);
    });
    const offStale = list.onStale(() => setPageVersion((v) => v + 1));
    return () => {
      offPage();
      offStale();
    };
  }, [list]);

  const wanted = range ? pagesForRows(range, g.columns, count) : [];
  const wantedKey = wanted.join(',');
  // Asked in the commit that shows the placeholders, not after the next paint.
  const staleness = list.staleness;
  useLayoutEffect(() => {
    if (props.virtualAssets) return;
    for (const page of list.load(wanted)) recordPageRequest(page, list.generation);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- wantedKey and listKey stand for the pages and the list; a new array of the same pages asks nothing again
  }, [wantedKey, listKey, refreshToken, staleness, list]);

  // Content that shrank below the scroll position: go to the new end.
  useEffect(() => {
    const el = viewportRef.current;
    if (!el) return;
    const max = Math.max(0, rows * g.rowHeight - el.clientHeight);
    if (el.scrollTop > max) el.scrollTop = boxOffset.current = max;
  }, [rows, g.rowHeight]);

  // Scroll handling once per frame; memory reported when it moved by more than a row.
  const frame = useRef<number | null>(null);
  const lastReported = useRef(props.initialScrollTop);
  const onScrollMemory = props.onScrollMemory;
  const onScroll = useCallback(() => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const top = Math.round(viewportRef.current?.scrollTop ?? 0);
      boxOffset.current = top;
      const card = focusedCard(viewportRef.current);
      // Rendered in this frame, so the rows, their page requests and their thumbnail requests do
      // not wait for another one.
      flushSync(() => setScrollTop(top));
      // A focused card scrolled out of the rendered rows leaves the focus with the grid.
      if (card && !card.isConnected) viewportRef.current?.focus({ preventScroll: true });
      if (Math.abs(top - lastReported.current) > g.rowHeight) {
        lastReported.current = top;
        onScrollMemory(top);
      }
    });
  }, [g.rowHeight, onScrollMemory]);
  useEffect(() => () => void (frame.current !== null && cancelAnimationFrame(frame.current)), []);

  // Bring the focused row into view: centred after a reveal, else just enough.
  const lastReveal = useRef(revealToken);
  useEffect(() => dropPendingScroll, []);
  useEffect(() => {
    const el = viewportRef.current;
    const reveal = lastReveal.current !== revealToken;
    lastReveal.current = revealToken;
    if (!el || focusedIndex === null || focusedIndex < 0 || focusedIndex >= count) return;
    const top = Math.floor(focusedIndex / g.columns) * g.rowHeight;
    const offset = boxOffset.current;
    const height = viewport.height;
    // The offset is kept as the box will clamp it, until its scroll event reports it.
    const scrollTo = (to: number) => {
      boxOffset.current = Math.max(0, Math.min(to, rows * g.rowHeight - height));
      if (pendingScroll.current) {
        pendingScroll.current.to = to;
        return;
      }
      const frame = requestAnimationFrame(() => {
        const wanted = pendingScroll.current;
        pendingScroll.current = null;
        if (wanted) el.scrollTop = wanted.to;
      });
      pendingScroll.current = { to, frame };
    };
    if (reveal) {
      dropPendingScroll();
      el.scrollTo({ top: Math.max(0, top - (el.clientHeight - g.rowHeight) / 2), behavior: 'smooth' });
    } else if (top < offset) {
      scrollTo(top);
    } else if (top + g.rowHeight > offset + height) {
      scrollTo(top + g.rowHeight - height);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scrolls when the focus moves or a reveal is asked, not when the geometry or the count changes
  }, [focusedIndex, revealToken]);

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.metaKey || e.ctrlKey || e.altKey || count === 0) return;
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -g.columns, ArrowDown: g.columns }[e.key];
    if (step !== undefined) {
      e.preventDefault();
      e.stopPropagation();
      // From a card the cursor moves on alone: the grid takes the keyboard focus back.
      if (e.target !== e.currentTarget) viewportRef.current?.focus({ preventScroll: true });
      const from = focusedIndex ?? 0;
      const next = focusedIndex === null ? 0 : Math.max(0, Math.min(count - 1, from + step));
      props.onKeyboardSelect(next);
    } else if (e.key === 'Enter' && e.target === e.currentTarget) {
      e.preventDefault();
      props.onKeyboardOpen(focusedIndex ?? 0);
    }
  };

  // Callbacks that stay the same across renders, so a card re-renders only when its own data change.
  const latest = useRef({ props, hover });
  latest.current = { props, hover };
  const cardActions = useMemo<CardActions>(
    () => ({
      onSelect: (id, index, mode) => latest.current.props.onSelect(id, index, mode),
      onFocusCard: (index) => {
        viewportRef.current?.focus({ preventScroll: true });
        latest.current.props.onKeyboardSelect(index);
      },
      onClickCard: (asset, index) => {
        viewportRef.current?.focus({ preventScroll: true });
        latest.current.props.onKeyboardSelect(index);
        latest.current.props.onAssetClick?.(asset);
      },
      onOpen: (asset, index) => latest.current.props.onOpen(asset, index),
      onKeyboardSelect: (index) => latest.current.props.onKeyboardSelect(index),
      onContextMenu: (asset, index, x, y) => latest.current.props.onContextMenu(asset, index, x, y),
      onHover: (target, modifierHeld) => latest.current.hover.enter(target, modifierHeld),
      onLeave: (card) => latest.current.hover.leave(card),
      onPlay: (asset, index) => latest.current.props.audio?.onPlay(asset, index),
    }),
    [],
  );

  const cards: React.ReactNode[] = [];
  if (range) {
    const first = range[0] * g.columns;
    const last = Math.min(count - 1, (range[1] + 1) * g.columns - 1);
    for (let i = first; i <= last; i++) {
      const asset = props.virtualAssets ? props.virtualAssets[i] : list.itemAt(i);
      const row = Math.floor(i / g.columns);
      const col = i % g.columns;
      cards.push(
        asset ? (
          <AssetCard
            key={`a${asset.id}`}
            asset={asset}
            index={i}
            row={row}
            column={col}
            columns={g.columns}
            rowHeight={g.rowHeight}
            selected={props.selected.has(asset.id)}
            focused={focusedIndex === i}
            missing={asset.is_missing || !!props.knownMissingIds?.has(asset.id)}
            panoramaSource={!!props.panoramaSourceIds?.has(asset.id)}
            reorder={
              props.reorderTarget?.id === asset.id ? (props.reorderTarget.after ? 'after' : 'before') : null
            }
            highlighted={
              matchesAspectRatios(asset, props.highlightedAspectRatios)
                ? 'Seitenverhältnis markiert'
                : props.highlightedMediaTypes.includes(mediaKind(asset.extension))
                  ? 'Dateiart markiert'
                  : null
            }
            list={displayMode === 'list'}
            tagLabel={props.audioListLabelMode === 'tags'}
            refreshToken={refreshToken}
            generating={props.generating}
            playable={!!props.audio && !props.virtualAssets}
            playing={props.audio?.playingId === asset.id}
            unplayable={!!props.audio?.unplayable.has(asset.id)}
            actions={cardActions}
          />
        ) : (
          <div
            key={`p${i}`}
            className="asset-card placeholder"
            style={cardStyle(row, col, g.columns, g.rowHeight)}
            aria-hidden="true"
          >
            <div className="thumb thumb-pending" />
          </div>
        ),
      );
    }
  }

  const dragHandlers = useCardDrag(props);

  return (
    <div
      ref={viewportRef}
      {...dragHandlers}
      className={`asset-grid${displayMode === 'list' ? ' list-mode' : ''}`}
      tabIndex={0}
      role="grid"
      aria-label="Medien"
      aria-rowcount={rows}
      onScroll={onScroll}
      onWheelCapture={userScrolls}
      onPointerDownCapture={userScrolls}
      onKeyDownCapture={userScrolls}
      onKeyDown={onKeyDown}
      style={{ ['--thumb-height' as string]: `${g.thumbHeight}px` }}
    >
      <div className="asset-grid-content" style={{ height: rows * g.rowHeight }}>
        <ThumbnailSource.Provider value={props.pictures}>
          <ThumbnailBatch.Provider value={batch}>{cards}</ThumbnailBatch.Provider>
        </ThumbnailSource.Provider>
      </div>
      {hover.box && hover.box.card.isConnected && (
        <GridHoverInfo target={hover.box} viewport={viewportRef.current} />
      )}
    </div>
  );
}
