// The cut editor's model: markers divide a file into regions, a video cut without re-encoding lands on
// the back end's cut points, the timeline zooms around the cursor, and times read and print as seconds,
// frames or SMPTE time codes. Pure functions, so the editor's edges can be checked on them alone.
import { formatClock } from './clock';

export { formatClock };

export interface CutMarker {
  id: string;
  time: number;
}

export interface CutRegion {
  id: string;
  start: number;
  end: number;
  index: number;
}

// The shape the export and cut-plan commands take.
export interface AudioRegion {
  start: number;
  end: number;
  number: number;
}

export interface TimelineView {
  zoom: number;
  offset: number;
}

export interface VideoTiming {
  fps?: number | null;
  timecode?: string | null;
}

export interface MarkerDrag {
  id: string;
  pointerId: number;
  pressedAt: number;
  anchorX: number;
  markerTime: number;
  secondsPerPixel: number;
}

export type TimeMode = 'sec' | 'fr' | 'tc';

export const MIN_MARKER_GAP = 0.001;
export const MAX_VIDEO_REGIONS = 12;
export const MARKER_HOLD_MS = 500;
export const FALLBACK_FPS = 25;
export const FILMSTRIP_FRAMES = 15;
export const TIMELINE_WIDTH = 1600;
export const FILE_START = 'file-start';

// Markers closer than this are one; the tolerance keeps times that were 1 ms apart before a float
// round trip apart after it.
const GAP_TOLERANCE = MIN_MARKER_GAP - 1e-9;

const positiveFinite = (x: number): boolean => Number.isFinite(x) && x > 0;
const clamp = (x: number, lo: number, hi: number): number => Math.min(hi, Math.max(lo, x));

export function roundMs(t: number): number {
  return Math.round(t * 1000) / 1000;
}

export function normalizeCutMarkers(duration: number, markers: readonly CutMarker[]): CutMarker[] {
  if (!positiveFinite(duration)) return [];
  const sorted = [...markers].sort((a, b) => {
    const d = a.time - b.time;
    return Number.isNaN(d) ? 0 : d;
  });
  const out: CutMarker[] = [];
  const ids = new Set<string>();
  for (const m of sorted) {
    if (typeof m?.id !== 'string' || m.id === '' || m.id === FILE_START || ids.has(m.id)) continue;
    const t = m.time;
    if (typeof t !== 'number' || !Number.isFinite(t) || t < MIN_MARKER_GAP || duration - t < MIN_MARKER_GAP)
      continue;
    const last = out[out.length - 1];
    if (last && t - last.time < GAP_TOLERANCE) continue;
    ids.add(m.id);
    out.push({ id: m.id, time: t });
  }
  return out;
}

export function cutRegions(duration: number, markers: readonly CutMarker[]): CutRegion[] {
  if (!positiveFinite(duration)) return [];
  const ms = normalizeCutMarkers(duration, markers);
  const regions: CutRegion[] = [];
  for (let k = 0; k <= ms.length; k++)
    regions.push({
      id: k === 0 ? FILE_START : ms[k - 1].id,
      start: k === 0 ? 0 : ms[k - 1].time,
      end: k < ms.length ? ms[k].time : duration,
      index: k,
    });
  return regions;
}

export function regionAtTime(regions: readonly CutRegion[], t: number): CutRegion | null {
  const hit = regions.find((r) => r.start <= t && t < r.end);
  if (hit) return hit;
  if (regions.length === 0) return null;
  return t < regions[0].start ? regions[0] : regions[regions.length - 1];
}

export function moveMarkerFree(
  duration: number,
  markers: readonly CutMarker[],
  id: string,
  t: number,
): CutMarker[] {
  const ms = normalizeCutMarkers(duration, markers);
  const i = ms.findIndex((m) => m.id === id);
  if (i < 0 || !Number.isFinite(t)) return ms;
  const lo = (i > 0 ? ms[i - 1].time : 0) + MIN_MARKER_GAP;
  const hi = (i + 1 < ms.length ? ms[i + 1].time : duration) - MIN_MARKER_GAP;
  ms[i] = { id, time: clamp(t, lo, hi) };
  return ms;
}

export function toggleId(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

export function carryRegionSelection(
  oldRegions: readonly CutRegion[],
  newRegions: readonly CutRegion[],
  selectedIds: readonly string[],
): string[] {
  const selected = oldRegions.filter((r) => selectedIds.includes(r.id));
  return newRegions.filter((r) => selected.some((s) => r.start < s.end && r.end > s.start)).map((r) => r.id);
}

export function exportRegionList(
  regions: readonly CutRegion[],
  selectedIds: readonly string[],
): AudioRegion[] {
  return regions
    .filter((r) => selectedIds.includes(r.id))
    .map((r) => ({ start: r.start, end: r.end, number: r.index + 1 }));
}

// The first index whose point is at or after t.
function lowerBound(points: readonly number[], t: number): number {
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export function nearestCutPoint(points: readonly number[], t: number, lo: number, hi: number): number | null {
  if (!Number.isFinite(t)) return null;
  const around = (x: number): number[] => {
    const i = lowerBound(points, x);
    return [points[i - 1], points[i]].filter(
      (p) => typeof p === 'number' && Number.isFinite(p) && p >= lo && p <= hi,
    );
  };
  let candidates = around(t);
  if (candidates.length === 0) candidates = around(t < lo ? lo : hi);
  let best: number | null = null;
  for (const p of candidates)
    if (
      best === null ||
      Math.abs(p - t) < Math.abs(best - t) ||
      (Math.abs(p - t) === Math.abs(best - t) && p < best)
    )
      best = p;
  return best;
}

// The markers on cut points, or null when one finds none or two land on one point.
export function snapMarkersStrict(
  duration: number,
  markers: readonly CutMarker[],
  points: readonly number[],
): CutMarker[] | null {
  const out: CutMarker[] = [];
  for (const m of markers) {
    const p = nearestCutPoint(points, m.time, MIN_MARKER_GAP, duration - MIN_MARKER_GAP);
    if (p === null) return null;
    const last = out[out.length - 1];
    if (last && p - last.time < GAP_TOLERANCE) return null;
    out.push({ id: m.id, time: p });
  }
  return out;
}

export function moveMarkerToCutPoint(
  duration: number,
  markers: readonly CutMarker[],
  id: string,
  t: number,
  points: readonly number[],
): CutMarker[] {
  const i = markers.findIndex((m) => m.id === id);
  if (i < 0) return [...markers];
  const lo = (i > 0 ? markers[i - 1].time : 0) + MIN_MARKER_GAP;
  const hi = (i + 1 < markers.length ? markers[i + 1].time : duration) - MIN_MARKER_GAP;
  const p = nearestCutPoint(points, t, lo, hi);
  if (p === null) return [...markers];
  return markers.map((m, k) => (k === i ? { id, time: p } : m));
}

export function snapMarkersMerging(
  duration: number,
  markers: readonly CutMarker[],
  points: readonly number[],
): { markers: CutMarker[]; merged: number } {
  const out: CutMarker[] = [];
  for (const m of markers) {
    const p = nearestCutPoint(points, m.time, 0, duration);
    if (p === null || p < MIN_MARKER_GAP || duration - p < MIN_MARKER_GAP) continue;
    const last = out[out.length - 1];
    if (last && p - last.time < GAP_TOLERANCE) continue;
    out.push({ id: m.id, time: p });
  }
  return { markers: out, merged: markers.length - out.length };
}

export interface MoveRule {
  video: boolean;
  reencode: boolean;
  cutPoints: readonly number[] | null;
}

export function moveMarker(
  duration: number,
  markers: readonly CutMarker[],
  id: string,
  t: number,
  rule: MoveRule,
): CutMarker[] {
  if (!rule.video || rule.reencode) return moveMarkerFree(duration, markers, id, t);
  if (!rule.cutPoints) return [...markers];
  return moveMarkerToCutPoint(duration, markers, id, t, rule.cutPoints);
}

// The wanted time of a held marker, or null while it is still being held or for another pointer.
// Mutates the drag's anchor while the hold lasts, so the move counts from where the hold ended.
export function dragMarkerTime(drag: MarkerDrag, pointerId: number, x: number, now: number): number | null {
  if (pointerId !== drag.pointerId) return null;
  if (now - drag.pressedAt < MARKER_HOLD_MS) {
    drag.anchorX = x;
    return null;
  }
  return drag.markerTime + (x - drag.anchorX) * drag.secondsPerPixel;
}

export function zoomTimeline(
  duration: number,
  view: TimelineView,
  cursor: number,
  factor: number,
): TimelineView {
  if (!positiveFinite(duration)) return { zoom: 1, offset: 0 };
  const zoom = Math.max(1, view.zoom * factor);
  const nextSpan = duration / zoom;
  if (!positiveFinite(nextSpan)) return view;
  const span = duration / view.zoom;
  const a = clamp(cursor, view.offset, view.offset + span);
  const f = span > 0 ? (a - view.offset) / span : 0;
  return { zoom, offset: clamp(a - f * nextSpan, 0, duration - nextSpan) };
}

export function followCursor(view: TimelineView, duration: number, t: number): TimelineView {
  const span = duration / view.zoom;
  if (t >= view.offset && t <= view.offset + span) return view;
  return { zoom: view.zoom, offset: clamp(t - span / 2, 0, duration - span) };
}

export function clampToSelection(t: number, start: number, end: number, wrap: boolean): number {
  if (t < start || (wrap && t >= end)) return start;
  return Math.min(t, end);
}

export function timelineX(t: number, view: TimelineView, duration: number): number {
  return ((t - view.offset) / (duration / view.zoom)) * TIMELINE_WIDTH;
}

export function filmstripTimes(a: number, b: number, count: number): number[] {
  return Array.from({ length: count }, (_, i) => roundMs(a + ((b - a) * (i + 0.5)) / count));
}

// Frame rates and time codes.

export function effectiveFps(info: VideoTiming | null | undefined): number {
  const fps = Number(info?.fps);
  return Number.isFinite(fps) && fps > 0 ? fps : FALLBACK_FPS;
}

export function nominalFps(info: VideoTiming | null | undefined): number {
  return Math.max(1, Math.round(effectiveFps(info)));
}

export function dropFrames(info: VideoTiming | null | undefined): number {
  const r = nominalFps(info);
  return String(info?.timecode ?? '').includes(';') && (r === 30 || r === 60) ? r / 15 : 0;
}

const timecodePattern = /^(\d{1,2}):(\d{2}):(\d{2})[:;](\d{2,3})$/;

export function parseTimecode(
  text: string | null | undefined,
  info: VideoTiming | null | undefined,
): number | null {
  const m = timecodePattern.exec(String(text ?? '').trim());
  if (!m) return null;
  const [h, min, s, f] = m.slice(1).map(Number);
  const r = nominalFps(info);
  const d = dropFrames(info);
  if (h > 23 || min > 59 || s > 59 || f >= r) return null;
  if (d > 0 && min % 10 !== 0 && s === 0 && f < d) return null;
  const total = h * 60 + min;
  return (h * 3600 + min * 60 + s) * r + f - d * (total - Math.floor(total / 10));
}

const two = (n: number): string => String(n).padStart(2, '0');

export function formatTimecode(
  frames: number,
  info: VideoTiming | null | undefined,
  d = dropFrames(info),
): string {
  const r = nominalFps(info);
  let i = Math.max(0, Math.floor(frames));
  if (d > 0) {
    const per10 = r * 600 - d * 9;
    const per1 = r * 60 - d;
    const a = Math.floor(i / per10);
    const o = i % per10;
    i += d * 9 * a + d * Math.max(0, Math.floor((o - d) / per1));
  }
  const ff = i % r;
  const s = Math.floor(i / r);
  const text = `${two(Math.floor(s / 3600) % 24)}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
  return `${text}${d > 0 ? ';' : ':'}${two(ff)}`;
}

// Seconds with three decimals and a decimal comma.
export function secondsText(t: number): string {
  return t.toFixed(3).replace('.', ',');
}

export function formatCutTime(
  seconds: number,
  mode: TimeMode,
  info: VideoTiming | null | undefined,
  fromZero = false,
): string {
  const t = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  if (mode === 'sec') return `${secondsText(t)} s`;
  const n = Math.floor(t * effectiveFps(info) + 0.0001);
  if (mode === 'fr') return `${n} fr`;
  if (fromZero) return formatTimecode(n, info, 0);
  return formatTimecode((parseTimecode(info?.timecode, info) ?? 0) + n, info, dropFrames(info));
}

export function formatCutTimeBare(
  seconds: number,
  mode: TimeMode,
  info: VideoTiming | null | undefined,
  fromZero = false,
): string {
  return formatCutTime(seconds, mode, info, fromZero).replace(/ (s|fr)$/, '');
}

const numberPattern = /^\d+(?:[.,]\d+)?$/;

export function parseMarkerTime(
  text: string,
  mode: TimeMode,
  info: VideoTiming | null | undefined,
): number | null {
  if (mode === 'tc') {
    const f = parseTimecode(text, info);
    if (f === null) return null;
    let i = f - (parseTimecode(info?.timecode, info) ?? 0);
    if (i < 0) i += nominalFps(info) * 86400 - dropFrames(info) * 1296;
    return i / effectiveFps(info);
  }
  const trimmed = String(text ?? '').trim();
  if (!numberPattern.test(trimmed)) return null;
  const value = Number(trimmed.replace(',', '.'));
  if (mode === 'sec') return value;
  return Number.isInteger(value) ? value / effectiveFps(info) : null;
}

// The waveform's strokes as one SVG path: the slice when it covers the visible span, else the whole
// waveform; at most 2,000 columns, each the largest peak of its run.
export const MAX_WAVE_COLUMNS = 2000;

// `v.toFixed(1)` without its cost, which is most of a path's: the tenths by rounding, and toFixed
// itself for the few values where rounding the product could tip the other way.
function tenths(v: number): string {
  const t = v * 10;
  const r = Math.round(t);
  if (!(v >= 0) || Math.abs(Math.abs(t - r) - 0.5) < 1e-6 || r > 1e15) return v.toFixed(1);
  return `${(r - (r % 10)) / 10}.${r % 10}`;
}

export function waveformPath(
  wave: { duration: number; peaks: readonly number[] } | null,
  slice: { start: number; end: number; peaks: readonly number[] } | null,
  view: TimelineView,
  duration: number,
): string {
  if (!wave || !positiveFinite(duration)) return '';
  const span = duration / view.zoom;
  const useSlice = slice !== null && slice.start <= view.offset && slice.end >= view.offset + span - 1e-9;
  const peaks = useSlice ? slice.peaks : wave.peaks;
  const base = useSlice ? slice.start : 0;
  const length = useSlice ? slice.end - slice.start : duration;
  const count = peaks.length;
  if (count === 0 || !positiveFinite(length)) return '';
  const first = Math.max(0, Math.floor(((view.offset - base) / length) * count));
  const last = Math.min(count, Math.ceil(((view.offset + span - base) / length) * count));
  const step = Math.max(1, Math.ceil((last - first) / MAX_WAVE_COLUMNS));
  let d = '';
  for (let i = first; i < last; i += step) {
    let p = 0;
    const end = Math.min(last, i + step);
    for (let k = i; k < end; k++) if (peaks[k] > p) p = peaks[k];
    const x = timelineX(base + (i / count) * length, view, duration);
    const h = p * 112;
    d += `M${tenths(x)} ${tenths(120 - h)}V${tenths(120 + h)}`;
  }
  return d;
}
