// Which files the window treats as audio, video or image, by lower-cased extension.
export const audioExtensions = new Set([
  'mp3',
  'm4a',
  'aac',
  'wav',
  'aif',
  'aiff',
  'flac',
  'ogg',
  'opus',
  'wma',
  'alac',
  'sd2',
]);
export const videoExtensions = new Set([
  'mp4',
  'm4v',
  'mov',
  'avi',
  'mkv',
  'webm',
  'mpg',
  'mpeg',
  'mts',
  'm2ts',
]);

export type MediaKind = 'audio' | 'video' | 'image';

export function mediaKind(extension: string | null | undefined): MediaKind {
  const e = (extension ?? '').toLowerCase();
  if (audioExtensions.has(e)) return 'audio';
  if (videoExtensions.has(e)) return 'video';
  return 'image';
}

export const mediaTypeChips = [
  { key: 'video', label: 'Video' },
  { key: 'audio', label: 'Ton' },
  { key: 'image', label: 'Bild' },
] as const;
export const aspectRatioChips = ['3:2', '4:3', '16:9'] as const;
export type ChipState = 'mark' | 'filter';

// Whether a picture or video has one of the given aspect ratios (either way round, within 1 %).
const aspectValues: Record<string, number> = { '3:2': 3 / 2, '4:3': 4 / 3, '16:9': 16 / 9 };

export function matchesAspectRatios(
  a: { extension: string; width: number | null; height: number | null },
  keys: readonly string[],
): boolean {
  if (keys.length === 0 || mediaKind(a.extension) === 'audio') return false;
  const w = a.width ?? 0;
  const h = a.height ?? 0;
  if (w <= 0 || h <= 0) return false;
  const r = Math.max(w, h) / Math.min(w, h);
  return keys.some((k) => aspectValues[k] !== undefined && Math.abs(r / aspectValues[k] - 1) <= 0.01);
}
