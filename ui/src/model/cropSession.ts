// One crop session of the viewer as plain values: the frame on the stage, the zoom, pan and rotation of
// the picture in it, the aspect mode and the output size texts. Every change answers a new session.
import {
  aspectRatioOf,
  cropMarginX,
  cropMarginY,
  cropRectFree,
  cropRectFromView,
  fitBox,
  largestCropEdge,
  ratioFrame,
  ratioRect,
  resizeRect,
  type CropAspect,
  type Edge,
  type Rect,
  type Size,
} from './crop';

export interface CropSession {
  imageW: number;
  imageH: number;
  frame: Size;
  zoom: number;
  offsetX: number;
  offsetY: number;
  rotation: number;
  aspect: CropAspect;
  outW: string;
  outH: string;
}

const round2 = (v: number) => Math.round(v * 100) / 100;
const inner = (stage: Size): Size => ({
  width: Math.max(1, stage.width - cropMarginX),
  height: Math.max(1, stage.height - cropMarginY),
});
const fitInto = (w: number, h: number, stage: Size, limit?: number): Size => {
  const s = inner(stage);
  const f = fitBox(w, h, s.width, s.height, limit);
  return { width: Math.round(f.width), height: Math.round(f.height) };
};

export function startCrop(
  imageW: number,
  imageH: number,
  stage: Size,
  view: { zoom: number; offsetX: number; offsetY: number },
): CropSession {
  return {
    imageW,
    imageH,
    frame: fitInto(imageW, imageH, stage),
    zoom: round2(view.zoom),
    offsetX: view.offsetX,
    offsetY: view.offsetY,
    rotation: 0,
    aspect: 'original',
    outW: String(imageW),
    outH: String(imageH),
  };
}

const wholeText = (text: string): number | null => (/^\d+$/.test(text.trim()) ? Number(text) : null);

// The part of the picture the frame shows, in picture pixels.
export function cropRect(s: CropSession): Rect | null {
  const { imageW: W, imageH: H, frame, zoom, offsetX, offsetY } = s;
  if (s.aspect === 'crop' || s.aspect === 'free') {
    const w = wholeText(s.outW);
    const h = wholeText(s.outH);
    if (w === null || h === null) return null;
    const f = s.aspect === 'crop' ? cropRectFromView : cropRectFree;
    return f(W, H, frame.width, frame.height, w, h, zoom, offsetX, offsetY);
  }
  return ratioRect(aspectRatioOf(s.aspect, W, H), W, H, frame, zoom, offsetX, offsetY);
}

// The output size the save asks for; in the ratio modes the height follows from the width.
export function cropOutput(s: CropSession, rect: Rect | null): Size | null {
  const w = wholeText(s.outW);
  if (w === null || w < 1 || !rect) return null;
  if (s.aspect === 'crop' || s.aspect === 'free') {
    const h = wholeText(s.outH);
    return h === null || h < 1 ? null : { width: w, height: h };
  }
  return { width: w, height: Math.max(1, Math.round((w * rect.height) / rect.width)) };
}

// A free frame for an output of w × h: fitted anew, unzoomed and centred.
const freeSized = (s: CropSession, w: number, h: number, stage: Size): CropSession => ({
  ...s,
  outW: String(w),
  outH: String(h),
  frame: fitInto(w, h, stage),
  zoom: 1,
  offsetX: 0,
  offsetY: 0,
});

export function changeAspect(s: CropSession, aspect: CropAspect, stage: Size): CropSession {
  const { imageW: W, imageH: H } = s;
  if (aspect === 'free') {
    const w = wholeText(s.outW) ?? W;
    const h = wholeText(s.outH) ?? H;
    return { ...freeSized(s, w, h, stage), aspect };
  }
  if (aspect === 'crop') {
    const rect = cropRect(s);
    const outW = rect ? Math.max(1, Math.round(rect.width * s.zoom)) : W;
    const outH = rect ? Math.max(1, Math.round(rect.height * s.zoom)) : H;
    const frame = fitInto(outW, outH, stage, rect ? s.frame.width / (rect.width * s.zoom) : undefined);
    const offsetX = rect ? ((W / 2 - rect.x - rect.width / 2) * frame.width) / rect.width : 0;
    const offsetY = rect ? ((H / 2 - rect.y - rect.height / 2) * frame.height) / rect.height : 0;
    return { ...s, aspect, outW: String(outW), outH: String(outH), frame, offsetX, offsetY };
  }
  const ratio = aspectRatioOf(aspect, W, H);
  const started = ratioFrame(ratio, W, H, stage, s.aspect === aspect ? s.frame.height : null);
  return { ...s, aspect, frame: started.frame, zoom: started.zoom, offsetX: 0, offsetY: 0 };
}

// A new output size typed into the fields.
export function changeOutput(s: CropSession, w: number, h: number, stage: Size): CropSession {
  if (s.aspect === 'crop') {
    const oldW = wholeText(s.outW) ?? w;
    const oldH = wholeText(s.outH) ?? h;
    const frame = fitInto(w, h, stage, s.frame.width / oldW);
    return {
      ...s,
      outW: String(w),
      outH: String(h),
      frame,
      offsetX: s.offsetX * (frame.width / s.frame.width) * (oldW / w),
      offsetY: s.offsetY * (frame.height / s.frame.height) * (oldH / h),
    };
  }
  if (s.aspect === 'free') return freeSized(s, w, h, stage);
  return { ...s, outW: String(w), outH: String(h) };
}

// An edge handle dragged by (dx, dy) screen pixels from the session at press time.
export function dragEdges(
  start: CropSession,
  edges: readonly Edge[],
  dx: number,
  dy: number,
  stage: Size,
): CropSession {
  const rect = cropRect(start);
  if (!rect || start.aspect !== 'crop') return start;
  const z = start.zoom;
  const moved = resizeRect(
    rect,
    edges,
    (dx * rect.width) / start.frame.width,
    (dy * rect.height) / start.frame.height,
    1 / z,
  );
  const clampEdge = (v: number) => Math.min(largestCropEdge, Math.max(1, Math.round(v * z)));
  const outW = clampEdge(moved.width);
  const outH = clampEdge(moved.height);
  const width = Math.max(1, Math.round(outW / z));
  const height = Math.max(1, Math.round(outH / z));
  // The edges that did not move stay where they were.
  const x = edges.includes('w') ? moved.x + moved.width - width : moved.x;
  const y = edges.includes('n') ? moved.y + moved.height - height : moved.y;
  const frame = fitInto(outW, outH, stage, start.frame.width / (width * z));
  const scale = frame.width / width;
  return {
    ...start,
    outW: String(outW),
    outH: String(outH),
    frame,
    offsetX: (start.imageW / 2 - x - width / 2) * scale,
    offsetY: (start.imageH / 2 - y - height / 2) * scale,
  };
}

export const cropZoomed = (s: CropSession, zoom: number): CropSession => ({
  ...s,
  zoom: Math.min(6, Math.max(0.05, round2(zoom))),
});

// How big the picture is drawn inside the frame.
export function drawnSize(s: CropSession, rect: Rect): Size {
  const k = s.frame.width / rect.width;
  return { width: s.imageW * k, height: s.imageH * k };
}

// The frame drawn k times as large: with the pan scaled alike, the part of the picture stays the same.
export const scaledFrame = (s: CropSession, k: number): CropSession => ({
  ...s,
  frame: {
    width: Math.max(1, Math.round(s.frame.width * k)),
    height: Math.max(1, Math.round(s.frame.height * k)),
  },
  offsetX: s.offsetX * k,
  offsetY: s.offsetY * k,
});
