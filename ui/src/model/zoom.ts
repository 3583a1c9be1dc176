// The zoom of a shown picture or video: quarter steps between 1 and a maximum, kept to hundredths so
// repeated steps land on the same values.
export const imageZoomMax = 6;
export const zoomStep = 0.25;

export const round2 = (v: number) => Math.round(v * 100) / 100;

export function zoomedBy(zoom: number, delta: number, max = imageZoomMax): number {
  return Math.min(max, Math.max(1, round2(zoom + delta)));
}

// How far a video drawn at `shownW` × `shownH` under `zoom` may be zoomed before it outgrows the stage.
export function videoZoomMax(shownW: number, shownH: number, zoom: number, stageW: number, stageH: number) {
  const baseW = shownW / Math.max(1, zoom);
  const baseH = shownH / Math.max(1, zoom);
  if (!(baseW > 0 && baseH > 0)) return 1;
  return Math.max(1, Math.floor(Math.min(stageW / baseW, stageH / baseH) * 100) / 100);
}
