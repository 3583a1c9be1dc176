// One side of the slideshow editor: a windowed grid of cards with the grid's thumbnails, so a show of
// thousands draws only the rows on screen.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { AssetRecord } from '../../../platform/records';
import { isSlideshowAudio } from '../../../model/slideshow';
import type { EditorSide } from '../../../state/editors/slideshowEditor';
import { GridThumbnail, ThumbnailBatch } from '../../grid/GridThumbnail';
import { RequestBatch, viewRank } from '../../grid/thumbnails';

export const slideCardWidth = 168;
export const slideCardHeight = 164;
export const splitterWidth = 9;
export const sideHeadMinHeight = 38;
const overscanRows = 2;

export interface SlideshowGridProps {
  side: EditorSide;
  // Shown in place of the cards while the side has none.
  emptyText: string;
  items: readonly AssetRecord[];
  numbered: boolean;
  current: number | null;
  checked: ReadonlySet<number>;
  draggedId: number | null;
  dropTarget: { id: number; after: boolean } | null;
  revealToken: number;
  refreshToken: number;
  onPress: (id: number, x: number, y: number) => void;
  onOpen: (asset: AssetRecord) => void;
  onToggleCheck: (id: number) => void;
  onContextMenu: (asset: AssetRecord, x: number, y: number) => void;
}

interface CardProps {
  asset: AssetRecord;
  side: EditorSide;
  number: number | null;
  index: number;
  current: boolean;
  checked: boolean;
  dragged: boolean;
  drop: 'before' | 'after' | null;
  refreshToken: number;
  p: SlideshowGridProps;
}

function Card({ asset, side, number, index, current, checked, dragged, drop, refreshToken, p }: CardProps) {
  const classes = ['slideshow-grid-card'];
  if (current) classes.push('current');
  if (checked) classes.push('checked');
  if (dragged) classes.push('dragged');
  if (drop) classes.push(`drop-${drop}`);
  return (
    <div
      className={classes.join(' ')}
      data-slide-id={asset.id}
      data-side={side}
      title={`Lokale Katalogdatei\n${asset.path}`}
      onPointerDown={(e) => {
        if (e.button !== 0 || (e.target as HTMLElement).closest('input')) return;
        p.onPress(asset.id, e.clientX, e.clientY);
      }}
      onDoubleClick={() => p.onOpen(asset)}
      onContextMenu={(e) => {
        e.preventDefault();
        p.onContextMenu(asset, e.clientX, e.clientY);
      }}
    >
      <div className="slideshow-card-picture">
        {isSlideshowAudio(asset) ? (
          <div className="thumb thumb-none thumb-audio" aria-label="Audiodatei">
            <span aria-hidden="true">♫</span>
          </div>
        ) : (
          <GridThumbnail asset={asset} index={index} refreshToken={refreshToken} generating={false} eager />
        )}
        <input
          type="checkbox"
          className="slideshow-card-check"
          title="Für weitere Aktionen markieren"
          aria-label="Für weitere Aktionen markieren"
          checked={checked}
          onChange={() => p.onToggleCheck(asset.id)}
        />
      </div>
      <div className="slideshow-card-name">
        {number !== null && <span className="slideshow-card-number">{number}</span>}
        <span className="slideshow-card-file">{asset.filename}</span>
      </div>
    </div>
  );
}

export function SlideshowGrid(p: SlideshowGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  // No cards until the grid's box is known: cards laid out in one column would be drawn, and their
  // pictures asked for, only to be replaced before the first paint.
  const [box, setBox] = useState({ width: 0, height: 0, top: 0, measured: false });
  const shownBox = useRef(box);
  shownBox.current = box;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => {
      const width = el.clientWidth;
      const height = el.clientHeight;
      // The observer's first report repeats the measure below: the same box draws nothing again.
      const b = shownBox.current;
      if (b.measured && b.width === width && b.height === height) return;
      setBox((now) => ({ ...now, width, height, measured: true }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const columns = Math.max(1, Math.floor(box.width / slideCardWidth));
  const rows = Math.ceil(p.items.length / columns);
  // The pictures on screen are asked for first, all at once: through the queue's twelve places each
  // dozen waited until the page, busy drawing the editor, had taken the answers of the one before.
  // Those of the rows around wait until the ones on screen are shown.
  const onScreen = useRef({ columns, first: 0, last: 0 });
  onScreen.current = {
    columns,
    first: Math.floor(box.top / slideCardHeight),
    last: Math.ceil((box.top + box.height) / slideCardHeight) - 1,
  };
  const batch = useMemo(
    () =>
      new RequestBatch(
        (i) => viewRank(i, onScreen.current.columns, onScreen.current.first, onScreen.current.last),
        undefined,
        true,
      ),
    [],
  );

  // The rows around the screen are drawn once the pictures on it are shown (or the grid is scrolled):
  // drawn with the first screen, their cards added over a third to the opening's work for nothing seen.
  const [overscan, setOverscan] = useState(0);
  useEffect(() => {
    if (!box.measured || overscan > 0) return;
    let live = true;
    batch.whenScreenShown(() => live && setOverscan(overscanRows));
    return () => {
      live = false;
    };
  }, [box.measured, overscan, batch]);

  // The current card is scrolled into view when asked.
  useEffect(() => {
    const el = scroller.current;
    if (!el || p.revealToken === 0 || p.current === null) return;
    const at = p.items.findIndex((a) => a.id === p.current);
    if (at < 0) return;
    const top = Math.floor(at / columns) * slideCardHeight;
    if (top < el.scrollTop || top + slideCardHeight > el.scrollTop + el.clientHeight)
      el.scrollTop = Math.max(0, top - (el.clientHeight - slideCardHeight) / 2);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a new request scrolls
  }, [p.revealToken]);

  const first = Math.max(0, Math.floor(box.top / slideCardHeight) - overscan);
  const last = Math.min(rows - 1, Math.ceil((box.top + (box.height || 800)) / slideCardHeight) + overscan);
  const cards = [];
  const end = box.measured ? Math.min(p.items.length - 1, (last + 1) * columns - 1) : -1;
  for (let i = first * columns; i <= end; i++) {
    const asset = p.items[i];
    const drop = p.dropTarget?.id === asset.id ? (p.dropTarget.after ? 'after' : 'before') : null;
    cards.push(
      <div
        key={asset.id}
        className="slideshow-grid-cell"
        style={{
          transform: `translate(${(i % columns) * slideCardWidth}px, ${Math.floor(i / columns) * slideCardHeight}px)`,
        }}
      >
        <Card
          asset={asset}
          side={p.side}
          number={p.numbered ? i + 1 : null}
          index={i}
          current={p.current === asset.id}
          checked={p.checked.has(asset.id)}
          dragged={p.draggedId === asset.id}
          drop={drop}
          refreshToken={p.refreshToken}
          p={p}
        />
      </div>,
    );
  }
  return (
    <div
      ref={scroller}
      className="slideshow-grid"
      data-side={p.side}
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        setOverscan(overscanRows);
        setBox((b) => (Math.abs(b.top - top) < slideCardHeight / 2 ? b : { ...b, top }));
      }}
    >
      {p.items.length === 0 && <p className="slideshow-grid-empty">{p.emptyText}</p>}
      <div className="slideshow-grid-space" style={{ height: rows * slideCardHeight }}>
        <ThumbnailBatch.Provider value={batch}>{cards}</ThumbnailBatch.Provider>
      </div>
    </div>
  );
}
