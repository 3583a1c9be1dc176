// Sizes, columns and the visible window of the virtual grid.
export const cardWidth = 210;
export const cardHeight = 190;
export const thumbHeight = 132;
export const listRowHeight = 54;
export const listThumbSize = 38;
export const columnCap = 5;
export const pageSize = 200;
export const overscanRows = 3;

export type DisplayMode = 'grid' | 'list';

export interface Geometry {
  cardWidth: number;
  rowHeight: number;
  thumbHeight: number;
  columns: number;
}

export function geometry(viewportWidth: number, zoom: number, mode: DisplayMode): Geometry {
  const width = Math.round(cardWidth * zoom);
  if (mode === 'list')
    return { cardWidth: width, rowHeight: listRowHeight, thumbHeight: listThumbSize, columns: 1 };
  let columns = Math.max(1, Math.floor(viewportWidth / width));
  if (zoom === 1) columns = Math.min(columns, columnCap);
  return {
    cardWidth: width,
    rowHeight: Math.round(cardHeight * zoom),
    thumbHeight: Math.round(thumbHeight * zoom),
    columns,
  };
}

export const rowCount = (count: number, columns: number): number => Math.ceil(count / columns);

// Rows on screen plus the overscan above and below, clamped to the grid; null when the grid is empty.
export function visibleRows(
  scrollTop: number,
  viewportHeight: number,
  g: Geometry,
  count: number,
): [number, number] | null {
  const rows = rowCount(count, g.columns);
  if (rows === 0) return null;
  const first = Math.max(0, Math.floor(scrollTop / g.rowHeight) - overscanRows);
  const last = Math.min(rows - 1, Math.ceil((scrollTop + viewportHeight) / g.rowHeight) + overscanRows);
  return first > last ? null : [first, last];
}

// The rows at least partly on screen, without the overscan.
export function rowsOnScreen(scrollTop: number, viewportHeight: number, g: Geometry): [number, number] {
  const first = Math.floor(scrollTop / g.rowHeight);
  return [first, Math.max(first, Math.ceil((scrollTop + viewportHeight) / g.rowHeight) - 1)];
}

// Pages of `pageSize` items that the rows [first, last] touch.
export function pagesForRows(rows: [number, number], columns: number, count: number): number[] {
  const firstIndex = rows[0] * columns;
  const lastIndex = Math.min(count - 1, (rows[1] + 1) * columns - 1);
  if (lastIndex < firstIndex) return [];
  const pages: number[] = [];
  for (let p = Math.floor(firstIndex / pageSize); p <= Math.floor(lastIndex / pageSize); p++) pages.push(p);
  return pages;
}

export const pageCount = (count: number): number => Math.ceil(count / pageSize);

export const clampZoom = (z: number): number => Math.min(1.8, Math.max(0.65, Math.round(z * 100) / 100));
