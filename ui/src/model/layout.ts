// Widths of the two side panes: automatic by window width, or as the user set them, always leaving
// room for the grid.

export const sourceMin = 180;
export const targetMin = 200;
export const gridMin = 320;
export const gapReserve = 12;
export const compactWidth = 1120;

export const automaticSourceWidth = (w: number) =>
  w <= compactWidth ? 190 : Math.min(250, Math.max(180, 0.18 * w));
export const automaticTargetWidth = (w: number) =>
  w <= compactWidth ? 210 : Math.min(270, Math.max(200, 0.2 * w));

// Below this width the workspace (toolbar, progress panels, status line) wraps its rows.
export const narrowWorkspaceWidth = 620;

// The workspace between the two panes and their 6 px dividers.
export const workspaceWidth = (windowWidth: number, shown: { source: number; target: number }) =>
  windowWidth - shown.source - shown.target - gapReserve;

export interface StoredWidths {
  source: number | null;
  target: number | null;
}

export function shownWidths(windowWidth: number, stored: StoredWidths): { source: number; target: number } {
  const source = Math.min(
    stored.source ?? automaticSourceWidth(windowWidth),
    Math.max(sourceMin, windowWidth - targetMin - gridMin - gapReserve),
  );
  const target = Math.min(
    stored.target ?? automaticTargetWidth(windowWidth),
    Math.max(targetMin, windowWidth - source - gridMin - gapReserve),
  );
  return { source, target };
}

export type Pane = 'source' | 'target';

// Clamps a width the user dragged or keyed to.
export function clampPaneWidth(pane: Pane, width: number, windowWidth: number, otherShown: number): number {
  const min = pane === 'source' ? sourceMin : targetMin;
  const max = Math.max(min, windowWidth - otherShown - gridMin - gapReserve);
  return Math.round(Math.min(max, Math.max(min, width)));
}
