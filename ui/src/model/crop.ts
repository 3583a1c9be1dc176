// The geometry of the viewer's crop frame, in pixels: which part of the picture a frame of a given size
// shows at a zoom and pan, how a frame fits the stage, and how dragging an edge changes the part.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export type CropAspect = 'original' | '3:2' | '4:3' | 'free' | 'crop';
export type Edge = 'w' | 'e' | 'n' | 's';

// The space the frame keeps free around it inside the window.
export const cropMarginX = 110;
export const cropMarginY = 145;
export const cropZoomRange = { min: 0.05, max: 6 } as const;
export const largestCropEdge = 16384;

const positive = (...values: number[]) => values.every((v) => Number.isFinite(v) && v > 0);

// The part of the picture that the frame shows when an output of outW × outH is reduced by the zoom
// and moved by the pan. Both pan components go through the horizontal factor w / frameW: with the
// frame in the output's proportions that equals h / frameH.
export function cropRectFromView(
  imageW: number,
  imageH: number,
  frameW: number,
  frameH: number,
  outW: number,
  outH: number,
  zoom: number,
  panX: number,
  panY: number,
): Rect | null {
  if (!positive(imageW, imageH, frameW, frameH, outW, outH, zoom)) return null;
  const w = Math.max(1, Math.round(outW / zoom));
  const h = Math.max(1, Math.round(outH / zoom));
  return {
    x: Math.round(imageW / 2 - w / 2 - (panX * w) / frameW),
    y: Math.round(imageH / 2 - h / 2 - (panY * w) / frameW),
    width: w,
    height: h,
  };
}

// The largest box of the output's proportions inside the picture, reduced by the zoom.
export function cropRectFree(
  imageW: number,
  imageH: number,
  frameW: number,
  frameH: number,
  outW: number,
  outH: number,
  zoom: number,
  panX: number,
  panY: number,
): Rect | null {
  if (!positive(imageW, imageH, outW, outH)) return null;
  const q = outW / outH;
  return cropRectFromView(
    imageW,
    imageH,
    frameW,
    frameH,
    Math.min(imageW, imageH * q),
    Math.min(imageH, imageW / q),
    zoom,
    panX,
    panY,
  );
}

export function fitBox(w: number, h: number, maxW: number, maxH: number, maxScale = Infinity): Size {
  const a = Math.min(Math.max(1, maxW) / w, Math.max(1, maxH) / h, maxScale);
  return { width: Math.max(1, w * a), height: Math.max(1, h * a) };
}

// Moves the named edges by the travel; an edge never comes closer than minSize to its opposite.
export function resizeRect(
  rect: Rect,
  edges: readonly Edge[],
  dx: number,
  dy: number,
  minSize: number,
): Rect {
  let left = rect.x;
  let top = rect.y;
  let right = rect.x + rect.width;
  let bottom = rect.y + rect.height;
  if (edges.includes('w')) left = Math.min(right - minSize, left + dx);
  if (edges.includes('e')) right = Math.max(left + minSize, right + dx);
  if (edges.includes('n')) top = Math.min(bottom - minSize, top + dy);
  if (edges.includes('s')) bottom = Math.max(top + minSize, bottom + dy);
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export const aspectRatioOf = (mode: CropAspect, imageW: number, imageH: number): number =>
  mode === '3:2' ? 3 / 2 : mode === '4:3' ? 4 / 3 : imageW / imageH;

// The part a fixed-ratio frame shows: the whole picture's height (or width) at zoom 1, in the ratio.
export function ratioRect(
  ratio: number,
  imageW: number,
  imageH: number,
  frame: Size,
  zoom: number,
  panX: number,
  panY: number,
): Rect | null {
  if (!positive(ratio, imageW, imageH, frame.width, frame.height, zoom)) return null;
  const r = imageW / imageH;
  const height =
    ratio >= r
      ? Math.max(1, Math.round(imageH / zoom))
      : Math.max(1, Math.round(Math.round(imageW / zoom) / ratio));
  const width = ratio >= r ? Math.max(1, Math.round(height * ratio)) : Math.max(1, Math.round(imageW / zoom));
  return {
    x: Math.round(imageW / 2 - width / 2 - (panX * width) / frame.width),
    y: Math.round(imageH / 2 - height / 2 - (panY * height) / frame.height),
    width,
    height,
  };
}

// The frame and zoom a ratio mode starts with on a stage of the given size.
export function ratioFrame(
  ratio: number,
  imageW: number,
  imageH: number,
  stage: Size,
  currentFrameHeight: number | null,
): { frame: Size; zoom: number } {
  const r = imageW / imageH;
  let height = currentFrameHeight ?? Math.min(stage.height, (stage.width - cropMarginX) / r);
  let width = height * ratio;
  const shrink = Math.min(1, (stage.width - cropMarginX) / width, stage.height / height);
  if (shrink < 1) {
    width *= shrink;
    height *= shrink;
  }
  const zoom = Math.max(cropZoomRange.min, Math.round(Math.max(ratio / r, r / ratio) * 100) / 100);
  return { frame: { width: Math.max(1, Math.round(width)), height: Math.max(1, Math.round(height)) }, zoom };
}

export type Side = 'top' | 'right' | 'bottom' | 'left';
export const sides: readonly Side[] = ['top', 'right', 'bottom', 'left'];
export const overflowTexts: Record<Side, string> = {
  top: 'Der Ausschnitt reicht oben über das Bild hinaus',
  right: 'Der Ausschnitt reicht rechts über das Bild hinaus',
  bottom: 'Der Ausschnitt reicht unten über das Bild hinaus',
  left: 'Der Ausschnitt reicht links über das Bild hinaus',
};

// The sides of the part that leave the picture: by more than 1 px, or, with the picture turned, by a
// corner or the midpoint of that side turned back about the picture's centre.
export function overflowSides(rect: Rect, imageW: number, imageH: number, rotationDeg: number): Set<Side> {
  const out = new Set<Side>();
  const right = rect.x + rect.width;
  const bottom = rect.y + rect.height;
  if (rect.y < -1) out.add('top');
  if (right > imageW + 1) out.add('right');
  if (bottom > imageH + 1) out.add('bottom');
  if (rect.x < -1) out.add('left');
  if (Math.abs(rotationDeg) < 0.05) return out;
  const a = (-rotationDeg * Math.PI) / 180;
  const cx = imageW / 2;
  const cy = imageH / 2;
  const outside = ([px, py]: [number, number]) => {
    const dx = px - cx;
    const dy = py - cy;
    const x = cx + dx * Math.cos(a) - dy * Math.sin(a);
    const y = cy + dx * Math.sin(a) + dy * Math.cos(a);
    return x < -1 || x > imageW + 1 || y < -1 || y > imageH + 1;
  };
  const midX = rect.x + rect.width / 2;
  const midY = rect.y + rect.height / 2;
  const points: Record<Side, [number, number][]> = {
    top: [
      [rect.x, rect.y],
      [midX, rect.y],
      [right, rect.y],
    ],
    right: [
      [right, rect.y],
      [right, midY],
      [right, bottom],
    ],
    bottom: [
      [rect.x, bottom],
      [midX, bottom],
      [right, bottom],
    ],
    left: [
      [rect.x, rect.y],
      [rect.x, midY],
      [rect.x, bottom],
    ],
  };
  for (const side of sides) if (points[side].some(outside)) out.add(side);
  return out;
}

// The number of the frame shown at a time, counted from 1.
export const frameNumberAt = (seconds: number, fps: number): number =>
  Math.max(1, Math.floor(seconds * fps + 0.0001) + 1);

// Zoom texts: comma or point, 0.05 to 6, two decimals.
export function parseZoomText(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (!/^\d*\.?\d+$|^\d+\.$/.test(t)) return null;
  const v = Number(t);
  if (!Number.isFinite(v) || v < cropZoomRange.min || v > cropZoomRange.max) return null;
  return Math.round(v * 100) / 100;
}

// Offsets: an optional minus and digits.
export function parseOffsetText(text: string): number | null {
  const t = text.trim();
  return /^-?\d+$/.test(t) ? Number(t) : null;
}

// Rotation: an optional minus, digits and one comma or point; −180 to 180, one decimal.
export function parseRotationText(text: string): number | null {
  const t = text.trim();
  if (!/^-?(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return null;
  const v = Number(t.replace(',', '.'));
  if (!Number.isFinite(v) || v < -180 || v > 180) return null;
  return Math.round(v * 10) / 10;
}

export const rotationText = (deg: number): string => deg.toFixed(1).replace('.', ',');
