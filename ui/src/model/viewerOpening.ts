// What opening an item means, and the address of the full-screen window that shows the same list: its
// scope, search and sort order as URL parameters, with an id list or a device list handed over
// through local storage under a token.
import type { AssetRecord, AssetScope } from '../platform/commands';
import type { MonitorInfo } from '../platform/platform';
import { iphoneItemId, isIPhonePath } from './iphone';
import { mediaKind } from './mediaKinds';

export const mpgMessage = 'Das Format mpg kann nicht dargestellt werden.';
export const isMpg = (a: { extension: string }): boolean =>
  ['mpg', 'mpeg'].includes(a.extension.toLowerCase());

export const fullScopePrefix = 'lumora-full-scope:';
export const fullIPhonePrefix = 'lumora-full-iphone:';
// Hand-over entries live an hour: the full-screen window has read them long before.
export const handOverLifetimeMs = 60 * 60 * 1000;

export function fullToken(nowMs: number, random: () => number = Math.random): string {
  let tail = '';
  while (tail.length < 8) tail += Math.floor(random() * 36).toString(36);
  return `full-${nowMs}-${tail}`;
}

// The time a hand-over key was made, from its token; null for a key that is none.
export function handOverTime(key: string): number | null {
  const token = key.startsWith(fullScopePrefix)
    ? key.slice(fullScopePrefix.length)
    : key.startsWith(fullIPhonePrefix)
      ? key.slice(fullIPhonePrefix.length)
      : null;
  const m = token === null ? null : /^full-(\d+)-/.exec(token);
  return m ? Number(m[1]) : null;
}

// The hand-over keys among `keys` that are older than their lifetime.
export const staleHandOverKeys = (keys: readonly string[], nowMs: number): string[] =>
  keys.filter((k) => {
    const t = handOverTime(k);
    return t !== null && nowMs - t > handOverLifetimeMs;
  });

export interface FullWindowRequest {
  asset: AssetRecord;
  index: number;
  count: number;
  query: string;
  scope: AssetScope;
  sortOrder: string;
  // The collection a removal in the full window takes the item out of.
  removeCollectionId: number | null;
  mediaTime: number;
  mediaPlaying: boolean;
  externalAudio: boolean;
  token: string;
  // The device's shown list, for an iPhone item.
  iphoneItems: readonly AssetRecord[] | null;
}

export interface FullWindowPlan {
  url: string;
  // What goes to local storage before the window opens.
  store: { key: string; value: unknown }[];
}

const flag = (b: boolean) => (b ? '1' : '0');

export function fullWindowPlan(r: FullWindowRequest): FullWindowPlan {
  const device = isIPhonePath(r.asset.path);
  const store: FullWindowPlan['store'] = [];
  const scopeToken = r.scope.assetIds ? r.token : '';
  if (r.scope.assetIds) store.push({ key: fullScopePrefix + r.token, value: { assetIds: r.scope.assetIds } });
  if (device)
    store.push({
      key: fullIPhonePrefix + r.token,
      value: (r.iphoneItems ?? []).map((a) => ({
        id: iphoneItemId(a.path) ?? '',
        filename: a.filename,
        extension: a.extension,
        width: a.width ?? 0,
        height: a.height ?? 0,
      })),
    });
  const p = new URLSearchParams();
  const put = (k: string, v: string) => p.set(k, v);
  put('full', '1');
  put('index', String(r.index));
  put('returnIndex', String(r.index));
  put('assetId', device ? '' : String(r.asset.id));
  put('count', String(device ? (r.iphoneItems?.length ?? 0) : r.count));
  put('query', r.query);
  put('collectionId', r.scope.collectionId === null ? '' : String(r.scope.collectionId));
  put('collectionAll', flag(r.scope.collectionAll));
  put('folderPath', r.scope.folderPath ?? '');
  put('includeSubfolders', flag(r.scope.includeSubfolders));
  put('timeKey', r.scope.timeKey ?? '');
  put('locationKey', r.scope.locationKey ?? '');
  put('aspectRatios', r.scope.aspectRatios.join(','));
  put('mediaTypes', r.scope.mediaTypes.join(','));
  put('sortOrder', r.sortOrder);
  put('theme', 'blue');
  put('removeCollectionId', r.removeCollectionId === null ? '' : String(r.removeCollectionId));
  put('mediaTime', String(Math.max(0, Number.isFinite(r.mediaTime) ? r.mediaTime : 0)));
  put('mediaPlaying', flag(r.mediaPlaying));
  put('externalAudio', flag(r.externalAudio));
  put('scopeToken', scopeToken);
  put('iPhoneItemId', device ? (iphoneItemId(r.asset.path) ?? '') : '');
  put('iPhoneFilename', device ? r.asset.filename : '');
  put('iPhoneExtension', device ? r.asset.extension : '');
  put('iPhoneWidth', device ? String(r.asset.width ?? 0) : '');
  put('iPhoneHeight', device ? String(r.asset.height ?? 0) : '');
  put('iPhoneScopeToken', device ? r.token : '');
  return { url: `index.html?${p.toString()}`, store };
}

export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The area the full-screen window covers, in logical units: the monitor's work area, else the whole
// monitor, else the screen. The monitor answers in device pixels.
export function fullWindowArea(
  monitor: MonitorInfo | null,
  screenSize: { width: number; height: number },
): Area {
  const scale = monitor?.scaleFactor && monitor.scaleFactor > 0 ? monitor.scaleFactor : 1;
  const logical = (pos: { x: number; y: number }, size: { width: number; height: number }): Area | null =>
    size.width > 0 && size.height > 0
      ? { x: pos.x / scale, y: pos.y / scale, width: size.width / scale, height: size.height / scale }
      : null;
  const work = monitor?.workArea ? logical(monitor.workArea.position, monitor.workArea.size) : null;
  if (work) return work;
  const whole = monitor?.position && monitor.size ? logical(monitor.position, monitor.size) : null;
  return whole ?? { x: 0, y: 0, width: screenSize.width, height: screenSize.height };
}

// Whether two assets keep the zoom across a change (both images outside crop mode) or only its
// factor (both videos).
export function zoomCarry(
  previous: { extension: string } | null,
  next: { extension: string },
  cropWasOn: boolean,
): 'keep' | 'zoom' | 'reset' {
  if (!previous) return 'reset';
  const a = mediaKind(previous.extension);
  const b = mediaKind(next.extension);
  if (a === 'image' && b === 'image' && !cropWasOn) return 'keep';
  if (a === 'video' && b === 'video') return 'zoom';
  return 'reset';
}
