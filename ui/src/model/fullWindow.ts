// What the full-screen window reads at its start: the URL the main window wrote and the hand-over
// entries it left in local storage, read leniently (absent or empty values take their defaults), and
// the record that stands in for a device item.
import type { AssetRecord, AssetScope } from '../platform/commands';
import { iphonePathPrefix, unknownFields } from './iphone';

export interface FullIPhoneItem {
  id: string;
  filename: string;
  extension: string;
  width: number;
  height: number;
}

export interface FullParams {
  index: number;
  assetId: number | null;
  count: number;
  query: string;
  scope: Omit<AssetScope, 'assetIds'>;
  sortOrder: string;
  removeCollectionId: number | null;
  mediaTime: number;
  mediaPlaying: boolean;
  externalAudio: boolean;
  scopeToken: string | null;
  // The item the window opened with, when it is a device item.
  iphoneItem: FullIPhoneItem | null;
  iphoneScopeToken: string | null;
}

export function readFullParams(search: string): FullParams {
  const p = new URLSearchParams(search);
  const text = (k: string): string | null => {
    const v = p.get(k);
    return v === null || v === '' ? null : v;
  };
  const num = (k: string): number | null => {
    const v = text(k);
    const n = v === null ? NaN : Number(v);
    return Number.isFinite(n) ? n : null;
  };
  const list = (k: string) => (text(k) ?? '').split(',').filter((s) => s !== '');
  const position = (k: string) => Math.max(0, Math.floor(num(k) ?? 0));
  const itemId = text('iPhoneItemId');
  return {
    index: position('index'),
    assetId: num('assetId'),
    count: position('count'),
    query: text('query') ?? '',
    scope: {
      collectionId: num('collectionId'),
      collectionAll: text('collectionAll') === '1',
      folderPath: text('folderPath'),
      includeSubfolders: text('includeSubfolders') !== '0',
      timeKey: text('timeKey'),
      locationKey: text('locationKey'),
      aspectRatios: list('aspectRatios'),
      mediaTypes: list('mediaTypes'),
    },
    sortOrder: text('sortOrder') ?? 'captured_desc',
    removeCollectionId: num('removeCollectionId'),
    mediaTime: Math.max(0, num('mediaTime') ?? 0),
    mediaPlaying: text('mediaPlaying') !== '0',
    externalAudio: text('externalAudio') === '1',
    scopeToken: text('scopeToken'),
    iphoneItem:
      itemId === null
        ? null
        : {
            id: itemId,
            filename: text('iPhoneFilename') ?? 'iPhone-Bild',
            extension: text('iPhoneExtension') ?? 'jpg',
            width: num('iPhoneWidth') ?? 0,
            height: num('iPhoneHeight') ?? 0,
          },
    iphoneScopeToken: text('iPhoneScopeToken'),
  };
}

const parse = (text: string | null): unknown => {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

// The explicit id list of the scope; null when the entry is missing or unreadable.
export function readScopeHandOver(text: string | null): number[] | null {
  const v = parse(text) as { assetIds?: unknown } | undefined;
  if (!v || typeof v !== 'object' || !Array.isArray(v.assetIds)) return null;
  return v.assetIds.filter((id): id is number => typeof id === 'number' && Number.isFinite(id));
}

// The device list; entries without a text id, file name and extension are left out.
export function readIPhoneHandOver(text: string | null): FullIPhoneItem[] {
  const v = parse(text);
  if (!Array.isArray(v)) return [];
  const size = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);
  return v
    .filter(
      (e): e is Record<string, unknown> =>
        !!e &&
        typeof e === 'object' &&
        typeof e.id === 'string' &&
        typeof e.filename === 'string' &&
        typeof e.extension === 'string',
    )
    .map((e) => ({
      id: e.id as string,
      filename: e.filename as string,
      extension: e.extension as string,
      width: size(e.width),
      height: size(e.height),
    }));
}

export function iphoneSubstitute(item: FullIPhoneItem): AssetRecord {
  return {
    id: -1,
    filename: item.filename,
    path: iphonePathPrefix + encodeURIComponent(item.id),
    extension: item.extension,
    width: item.width,
    height: item.height,
    file_size: 0,
    modified_at: 0,
    captured_at: 0,
    ...unknownFields,
    audio_duration: null,
    silence_analyzed: false,
    loudness_analyzed: false,
    is_missing: false,
    is_trashed: false,
  };
}

// The effect preset whose shortcut is the digit; the presets as stored, anything unreadable none.
export function effectForDigit(stored: string | null, digit: number): string | null {
  const v = parse(stored);
  if (!Array.isArray(v)) return null;
  const hit = v.find(
    (p) =>
      !!p &&
      typeof p === 'object' &&
      (typeof p.id === 'string' || typeof p.id === 'number') &&
      Number(p.shortcut) === digit,
  ) as { id: string | number } | undefined;
  return hit ? String(hit.id) : null;
}

// The context menu's corner at the pointer, kept 8 px inside the window for a menu of 230 × 520.
export function menuCorner(x: number, y: number, win: { width: number; height: number }) {
  const margin = 8;
  return {
    x: Math.max(margin, Math.min(x, win.width - 230 - margin)),
    y: Math.max(margin, Math.min(y, win.height - 520 - margin)),
  };
}
