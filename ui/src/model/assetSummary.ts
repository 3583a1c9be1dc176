// The plain-text summary of an asset that "Alle Daten kopieren" puts on the clipboard: one
// "<label>: <value>" line per field, a missing value written "-".
import type { AssetRecord } from '../platform/commands';
import { formatBytes, formatCoordinates, formatTimestamp, parentFolder } from './format';
import { mediaKind } from './mediaKinds';

// What the info panel may know beyond the record; the grid's copy goes without it.
export interface AudioTechnical {
  format?: string | null;
  codec?: string | null;
  sample_rate?: number | null;
  bit_rate?: number | null;
}

const oneDecimal = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });

const joined = (parts: readonly (string | null | undefined)[], separator: string) =>
  parts.filter((p): p is string => !!p).join(separator);

// "44,1 kHz · 192 kbit/s": the parts that are known.
export function audioRate(tech: AudioTechnical | null | undefined): string {
  if (!tech) return '';
  const parts: string[] = [];
  if (tech.sample_rate) parts.push(`${oneDecimal.format(tech.sample_rate / 1000)} kHz`);
  if (tech.bit_rate) parts.push(`${Math.round(tech.bit_rate / 1000)} kbit/s`);
  return parts.join(' · ');
}

export function assetSummary(a: AssetRecord, tech?: AudioTechnical): string {
  const lines: [string, string | number | null | undefined][] = [
    ['Name', a.filename],
    ['Ordner', parentFolder(a.path)],
    ['Pfad', a.path],
    ['Dateigroesse', formatBytes(a.file_size)],
  ];
  if (mediaKind(a.extension) === 'audio') {
    lines.push(
      ['Laufzeit', a.audio_duration],
      ['Format', joined([tech?.format, tech?.codec], ' · ')],
      ['Rate', audioRate(tech)],
      ['Titel', a.audio_title],
      ['Künstler', a.audio_artist],
      ['Album', a.audio_album],
      ['Album-Künstler', a.audio_album_artist],
      ['Track', a.audio_track],
      ['CD', a.audio_disc],
      ['Jahr', a.audio_date],
      ['Genre', a.audio_genre],
      ['Komponist', a.audio_composer],
      ['Kommentar', a.audio_comment],
      ['Geaendert', formatTimestamp(a.modified_at)],
      ['Bewertung', a.rating ?? 0],
    );
  } else {
    lines.push(
      ['Abmessungen', a.width && a.height ? `${a.width} x ${a.height}` : null],
      ['Aufnahme', formatTimestamp(a.captured_at)],
      ['Geaendert', formatTimestamp(a.modified_at)],
      ['Kamera', joined([a.camera_make, a.camera_model], ' ')],
      ['Objektiv', a.lens],
      ['Belichtung', joined([a.aperture, a.shutter, a.focal_length, a.iso ? `ISO ${a.iso}` : null], ' | ')],
      ['Ort', a.location_name],
      ['EXIF-Ort', a.gps_area],
      ['Adresse', a.location_address],
      ['Koordinaten', formatCoordinates(a.gps_latitude, a.gps_longitude)],
      ['KI-Prompt', a.ai_prompt],
      ['Schlagworte', a.keywords],
      ['Bewertung', a.rating ?? 0],
    );
  }
  return lines
    .map(
      ([label, value]) => `${label}: ${value === null || value === undefined || value === '' ? '-' : value}`,
    )
    .join('\n');
}
