// Where the place search popup and the info panel's tooltip sit, and which saved places a query finds.

export interface Box {
  left: number;
  right: number;
  top: number;
}

export interface WindowSize {
  width: number;
  height: number;
}

export interface PopupGeometry {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
}

const between = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

// Beside the field on its left when there is room there, else under its right edge; kept inside the
// window with a margin.
export function placePopupGeometry(field: Box, win: WindowSize): PopupGeometry {
  const width = Math.min(580, win.width - 32);
  const maxHeight = Math.min(520, win.height - 32);
  const left =
    field.left >= width + 32
      ? field.left - width - 12
      : between(field.right - width, 16, win.width - width - 16);
  const top = between(field.top, 16, win.height - maxHeight - 16);
  return { left, top, width, maxHeight };
}

// The hover tooltip of a row follows the pointer, kept clear of both window edges.
export function tooltipPosition(pointer: { x: number; y: number }, windowWidth: number) {
  return { left: between(pointer.x + 12, 12, windowWidth - 540), top: pointer.y + 14 };
}

// The last level of a place path ("Deutschland › Berlin › Mitte" → "Mitte").
export function lastPlacePart(path: string): string {
  const parts = path.split('›');
  return parts[parts.length - 1].trim();
}

export const savedPlaceLimit = 20;

// Saved places whose name holds the query, ignoring letter case.
export function savedPlaceMatches(names: readonly string[], query: string): string[] {
  const wanted = query.trim().toLocaleLowerCase('de-DE');
  const out: string[] = [];
  for (const name of names) {
    if (out.length === savedPlaceLimit) break;
    if (name.toLocaleLowerCase('de-DE').includes(wanted)) out.push(name);
  }
  return out;
}
