// The slideshow of a collection as pure functions: its settings and defaults, the show order (images
// before audio), the editor's order changes, the length field, and the player's timing and motion.
import type { AssetRecord, SlideshowAudioSummary, SlideshowSettings } from '../platform/records';
import { audioExtensions } from './mediaKinds';

export type { SlideshowSettings };
export type AudioSummary = SlideshowAudioSummary;

export const builtInSlideshowDefaults: Readonly<SlideshowSettings> = {
  standzeit: 5000,
  blendendauer: 1000,
  scale_start: 1,
  scale_ende: 1.04,
  bewegung: 0.8,
  startbild: 300,
  blendzeit: 1000,
  bild_loop: false,
  audio_loop: true,
  audio: true,
  export_2400: true,
};

// The back end takes these only as whole numbers; the others as any number.
const integerKeys = new Set(['standzeit', 'blendendauer', 'startbild', 'blendzeit']);

// What the back end accepts for a setting: a first opening writes the defaults, and one it refuses
// would leave the new show on the back end's own values instead.
function acceptedSetting(key: string, value: unknown): boolean {
  if (typeof value !== 'number' || !Number.isFinite(value)) return false;
  if (integerKeys.has(key)) return Number.isInteger(value) && value >= (key === 'standzeit' ? 100 : 0);
  return key !== 'bewegung' || (value >= 0 && value <= 1);
}

// The built-ins overlaid with a stored record; a value the back end would refuse keeps its built-in.
export function slideshowDefaults(stored: unknown): SlideshowSettings {
  const out: SlideshowSettings = { ...builtInSlideshowDefaults };
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  const record = stored as Record<string, unknown>;
  const target = out as unknown as Record<string, unknown>;
  for (const [key, fallback] of Object.entries(builtInSlideshowDefaults)) {
    const value = record[key];
    if (typeof fallback === 'boolean' ? typeof value === 'boolean' : acceptedSetting(key, value))
      target[key] = value;
  }
  return out;
}

export type DefaultNumberKey =
  'standzeit' | 'blendendauer' | 'startbild' | 'blendzeit' | 'scale_start' | 'scale_ende' | 'bewegung';

// The number fields of the defaults, with their steps and the least value each takes.
export const defaultNumberFields: readonly {
  key: DefaultNumberKey;
  step: number;
  min: number;
  max?: number;
}[] = [
  { key: 'standzeit', step: 100, min: 100 },
  { key: 'blendendauer', step: 100, min: 0 },
  { key: 'startbild', step: 100, min: 0 },
  { key: 'blendzeit', step: 100, min: 0 },
  { key: 'scale_start', step: 0.01, min: 1 },
  { key: 'scale_ende', step: 0.01, min: 1 },
  { key: 'bewegung', step: 0.01, min: 0, max: 1 },
];

// A typed default: the millisecond fields keep whole numbers; null for a value a show cannot take
// (below the field's minimum, or refused by the back end).
export function defaultFieldValue(key: DefaultNumberKey, value: number): number | null {
  const field = defaultNumberFields.find((f) => f.key === key)!;
  const n = integerKeys.has(key) ? Math.round(value) || 0 : value;
  return acceptedSetting(key, n) && n >= field.min ? n : null;
}

export function isSlideshowAudio(asset: Pick<AssetRecord, 'extension' | 'filename'>): boolean {
  const ext = (asset.extension || asset.filename.split('.').pop() || '').replace(/^\./, '');
  return audioExtensions.has(ext.toLowerCase());
}

// Images first, then audio files, each group in its existing relative order.
export function showOrder(ids: readonly number[], isAudio: (id: number) => boolean): number[] {
  return [...ids.filter((id) => !isAudio(id)), ...ids.filter((id) => isAudio(id))];
}

export interface OrderEdit {
  ids: number[];
  current: number | null;
}

const insertAfter = (ids: readonly number[], added: readonly number[], current: number | null) => {
  const at = current === null ? -1 : ids.indexOf(current);
  const pos = at < 0 ? ids.length : at + 1;
  return [...ids.slice(0, pos), ...added, ...ids.slice(pos)];
};

// Several candidates in the given order right after the current show item (at the end without one);
// the last inserted becomes current. Null when none is new.
export function addToShow(
  activeIds: readonly number[],
  ids: readonly number[],
  current: number | null,
  isAudio: (id: number) => boolean,
): OrderEdit | null {
  const present = new Set(activeIds);
  const added = [...new Set(ids)].filter((id) => !present.has(id));
  if (added.length === 0) return null;
  return { ids: showOrder(insertAfter(activeIds, added, current), isAudio), current: added.at(-1)! };
}

export interface RemoveEdit extends OrderEdit {
  removed: number[];
  remainingImages: number[];
}

// The new current item is the image that took the removed current one's place (clamped), else the
// first remaining item. A current item that stays keeps its place.
export function removeFromShow(
  activeIds: readonly number[],
  ids: readonly number[],
  current: number | null,
  isAudio: (id: number) => boolean,
): RemoveEdit | null {
  const gone = new Set(ids);
  const removed = activeIds.filter((id) => gone.has(id));
  if (removed.length === 0) return null;
  const remaining = activeIds.filter((id) => !gone.has(id));
  const remainingImages = remaining.filter((id) => !isAudio(id));
  let next: number | null;
  if (current !== null && !gone.has(current) && activeIds.includes(current)) next = current;
  else {
    const pos = current === null ? -1 : activeIds.filter((id) => !isAudio(id)).indexOf(current);
    next =
      pos >= 0 && remainingImages.length > 0
        ? remainingImages[Math.min(pos, remainingImages.length - 1)]
        : (remaining[0] ?? null);
  }
  return { ids: remaining, current: next, removed, remainingImages };
}

// The moved ids in show order go before the target, or after it; nothing when the target is moved.
export function moveInShow(
  activeIds: readonly number[],
  ids: readonly number[],
  targetId: number,
  after: boolean,
  isAudio: (id: number) => boolean,
): OrderEdit | null {
  const moving = new Set(ids);
  if (moving.has(targetId) || !activeIds.includes(targetId)) return null;
  const moved = activeIds.filter((id) => moving.has(id));
  if (moved.length === 0) return null;
  const rest = activeIds.filter((id) => !moving.has(id));
  const at = rest.indexOf(targetId) + (after ? 1 : 0);
  const ids2 = [...rest.slice(0, at), ...moved, ...rest.slice(at)];
  return { ids: showOrder(ids2, isAudio), current: moved[0] };
}

export type CandidateSort = 'collection' | 'name';

const nameCollator = new Intl.Collator('de', { numeric: true, sensitivity: 'base' });

// The collection's assets not in the show: images then audio in collection order, or by file name.
export function candidates(
  assets: readonly AssetRecord[],
  activeIds: readonly number[],
  sort: CandidateSort,
  descending: boolean,
): AssetRecord[] {
  const inShow = new Set(activeIds);
  const rest = assets.filter((a) => !inShow.has(a.id));
  const list =
    sort === 'name'
      ? [...rest].sort((a, b) => nameCollator.compare(a.filename, b.filename))
      : [...rest.filter((a) => !isSlideshowAudio(a)), ...rest.filter((a) => isSlideshowAudio(a))];
  return descending ? list.reverse() : list;
}

// The order undo keeps only its newest lists.
export const undoLimit = 100;

export function pushUndo(stack: readonly number[][], ids: readonly number[]): number[][] {
  const next = [...stack, [...ids]];
  return next.length > undoLimit ? next.slice(next.length - undoLimit) : next;
}

// The show's share of the workspace in fifths, from the pointer's relative position.
export function splitterRatio(r: number): 2 | 3 | 4 {
  return r >= 0.7 ? 4 : r >= 0.5 ? 3 : 2;
}

export const formatMinutes = (seconds: number): string => {
  const s = Math.max(0, Math.round(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};

export function showLengthSeconds(imageCount: number, s: Pick<SlideshowSettings, 'standzeit' | 'blendzeit'>) {
  return Math.max(0, Math.round((imageCount * s.standzeit + s.blendzeit) / 1000));
}

// "M:SS" (seconds 0–59) or whole seconds; null for anything else.
export function parseLength(text: string): number | null {
  const t = text.trim();
  const clock = /^(\d+):(\d{1,2})$/.exec(t);
  if (clock) {
    const seconds = Number(clock[2]);
    return seconds < 60 ? Number(clock[1]) * 60 + seconds : null;
  }
  return /^\d+$/.test(t) ? Number(t) : null;
}

// The standing time that gives the typed length; null when the text or the show does not allow one.
export function standzeitForLength(text: string, imageCount: number, blendzeit: number): number | null {
  const seconds = parseLength(text);
  if (seconds === null || imageCount <= 0) return null;
  return Math.max(100, Math.round((seconds * 1000 - blendzeit) / imageCount));
}

export interface PlayerTiming {
  total: number;
  offset: number;
  firstIndex: number;
  firstStay: number;
}

// Where a run starts: at the beginning, or 15 s before the end for the preview.
export function playerTiming(imageCount: number, s: SlideshowSettings, preview: boolean): PlayerTiming {
  const total = imageCount * s.standzeit + s.blendzeit;
  const offset = preview ? Math.max(0, total - 15000) : 0;
  const stand = s.standzeit > 0 ? s.standzeit : 0;
  const firstIndex = stand > 0 ? Math.max(0, Math.min(imageCount - 1, Math.floor(offset / stand))) : 0;
  const firstStay = stand > 0 ? Math.max(0, stand - (offset % stand)) : 0;
  return { total, offset, firstIndex, firstStay };
}

export interface Motion {
  amplitude: number;
  x: number;
  y: number;
  start: string;
  end: string;
}

// The pan and zoom of the image at index k, in units of 1 % of the viewport width.
export function motion(k: number, s: SlideshowSettings): Motion {
  const amplitude = Math.max(0, (Math.max(s.scale_start, s.scale_ende) - 1) * 50 * s.bewegung);
  const x = Math.sin((k + 1) * 17.31) * amplitude;
  const y = Math.cos((k + 1) * 29.17) * amplitude;
  return {
    amplitude,
    x,
    y,
    start: `translate(${x}vw, ${y}vw) scale(${s.scale_start})`,
    end: `translate(${-x}vw, ${-y}vw) scale(${s.scale_ende})`,
  };
}
