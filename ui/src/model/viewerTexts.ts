// The texts the viewer shows of its asset: the toolbar's line and the footer's details.
import type { AssetRecord } from '../platform/commands';
import { formatClock } from './clock';
import { formatBytes } from './format';
import { mediaKind } from './mediaKinds';

// The stored duration: seconds as a clock, another text as it stands.
export function durationText(stored: string | null): string {
  const text = (stored ?? '').trim();
  if (text === '') return 'Laufzeit unbekannt';
  const n = Number(text);
  if (!Number.isFinite(n)) return text;
  return n > 0 ? formatClock(n) : 'Laufzeit unbekannt';
}

// The toolbar's line beside the name.
export function infoText(a: AssetRecord, ready: boolean, error: string | null): string {
  const kind = mediaKind(a.extension);
  if (kind === 'audio') {
    return `${a.extension.toUpperCase()} · ${durationText(a.audio_duration)} · ${formatBytes(a.file_size)}`;
  }
  const size = a.width && a.height ? `${a.width} × ${a.height}` : 'Abmessungen werden ermittelt';
  if (kind === 'image' && !ready && !error) return 'Bild wird geladen …';
  return size;
}

// The footer's capture details, the ones the file has.
export function footerParts(a: AssetRecord): string[] {
  const when = a.captured_at ? new Date(a.captured_at * 1000).toLocaleString('de-DE') : null;
  const camera = [a.camera_make, a.camera_model].filter(Boolean).join(' ');
  return [
    when,
    camera || null,
    a.lens,
    a.iso ? `ISO ${a.iso}` : null,
    a.aperture,
    a.shutter,
    a.focal_length,
  ].filter((p): p is string => !!p);
}
