// What a card says about its asset: detail line, folder label, date, highlight matching.
import type { AssetRecord } from '../platform/commands';
import { formatBytes } from '../model/format';
import { mediaKind } from '../model/mediaKinds';

const aspectValues: Record<string, number> = { '3:2': 3 / 2, '4:3': 4 / 3, '16:9': 16 / 9 };

export function matchesAspectRatios(
  a: Pick<AssetRecord, 'extension' | 'width' | 'height'>,
  keys: readonly string[],
): boolean {
  if (keys.length === 0 || mediaKind(a.extension) === 'audio') return false;
  const w = a.width ?? 0;
  const h = a.height ?? 0;
  if (w <= 0 || h <= 0) return false;
  const r = Math.max(w, h) / Math.min(w, h);
  return keys.some((k) => aspectValues[k] !== undefined && Math.abs(r / aspectValues[k] - 1) <= 0.01);
}

export function detailLine(a: AssetRecord): string {
  const ext = a.extension.toUpperCase();
  const size = formatBytes(a.file_size);
  const dims = a.width && a.height ? `${a.width} × ${a.height}` : null;
  switch (mediaKind(a.extension)) {
    case 'audio':
      return a.audio_duration ? `${ext} · ${a.audio_duration} · ${size}` : ext;
    case 'video':
      return dims ? `${a.audio_duration ?? '—'} · ${dims} · ${size}` : `${a.audio_duration ?? '—'} · ${size}`;
    default:
      return dims ? `${dims} · ${size}` : `${ext} · ${size}`;
  }
}

export function folderLabel(a: AssetRecord): string {
  if (a.path.startsWith('iphone://')) return 'iPhone';
  const parts = a.path.split('/').filter(Boolean);
  parts.pop();
  return parts.length ? parts.slice(-2).join(' / ') : 'Ordner unbekannt';
}

const dateFormat = new Intl.DateTimeFormat('de-DE', {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
});

export function cardDate(a: Pick<AssetRecord, 'captured_at' | 'modified_at'>): string {
  const seconds = a.captured_at ?? a.modified_at;
  return dateFormat
    .format(new Date(seconds * 1000))
    .replace(', ', ' · ')
    .replace(/:/g, '.');
}

export function audioTagLabel(a: AssetRecord): string {
  const parts = [a.audio_track, a.audio_title, a.audio_artist].map((p) => (p ?? '').trim()).filter(Boolean);
  return parts.length ? parts.join(' – ') : a.filename;
}
