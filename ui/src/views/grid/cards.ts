// What a card says about its asset: detail line, folder label, date, highlight matching.
import type { AssetRecord } from '../../platform/commands';
import { formatBytes } from '../../model/format';
import { mediaKind } from '../../model/mediaKinds';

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
  return dateFormat.format(new Date(seconds * 1000)).replace(', ', ' · ');
}

export function audioTagLabel(a: AssetRecord): string {
  const parts = [a.audio_track, a.audio_title, a.audio_artist].map((p) => (p ?? '').trim()).filter(Boolean);
  return parts.length ? parts.join(' – ') : a.filename;
}
