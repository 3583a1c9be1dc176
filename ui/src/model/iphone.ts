// The attached iPhone as the window shows it: its listing turned into read-only asset records, the
// year, month and downloaded filters, the totals of what is shown, and the download texts.
import type { AssetRecord, CatalogStats, FolderEntry, Json } from '../platform/commands';
import { matchesAspectRatios } from './mediaKinds';

// One file of a listing as the device reports it; kept whole, since a download hands it back.
export interface IPhoneFile {
  id: string;
  filename: string;
  width: number;
  height: number;
  fileSize: number;
  createdAt: number;
  duration: number;
  downloaded?: boolean;
  [key: string]: Json | undefined;
}

export interface IPhoneListing {
  deviceName: string | null;
  catalogPercent: number | null;
  files: IPhoneFile[] | null;
}

export interface IPhoneFilter {
  query: string;
  hideDownloaded: boolean;
  year: string;
  month: string;
  aspectRatios: readonly string[];
}

export const iphonePathPrefix = 'iphone://';

export const isIPhonePath = (path: string): boolean => path.startsWith(iphonePathPrefix);

export function iphoneItemId(path: string): string | null {
  if (!isIPhonePath(path)) return null;
  try {
    return decodeURIComponent(path.slice(iphonePathPrefix.length));
  } catch {
    return null;
  }
}

// A listing as the back-end sends it; anything unreadable counts as no files.
export function readListing(value: Json): IPhoneListing {
  const o = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  const files = Array.isArray(o.files)
    ? (o.files.filter(
        (f) =>
          f &&
          typeof f === 'object' &&
          !Array.isArray(f) &&
          typeof f.id === 'string' &&
          typeof f.filename === 'string',
      ) as unknown as IPhoneFile[])
    : null;
  return {
    deviceName: typeof o.deviceName === 'string' ? o.deviceName : null,
    catalogPercent: typeof o.catalogPercent === 'number' ? o.catalogPercent : null,
    files,
  };
}

// The share of the device's catalogue read so far; a listing that does not say is complete.
export const catalogPercent = (listing: IPhoneListing | null): number => listing?.catalogPercent ?? 100;

function extensionOf(filename: string): string {
  const dot = filename.lastIndexOf('.');
  const ext = dot >= 0 ? filename.slice(dot + 1).toLowerCase() : '';
  return ext || 'jpg';
}

// The fields of a record that start empty: no rating, camera, place, tags or audio tags. A device's file
// (or a stand-in for one) knows no more than that.
export const unknownFields = {
  rating: 0,
  camera_make: null,
  camera_model: null,
  lens: null,
  iso: null,
  aperture: null,
  shutter: null,
  focal_length: null,
  gps_latitude: null,
  gps_longitude: null,
  gps_area: null,
  location_name: null,
  location_address: null,
  manual_location_name: null,
  ai_model: null,
  ai_prompt: null,
  panorama_sources: null,
  keywords: null,
  manual_captured_date: null,
  crop_zoom: null,
  crop_offset_x: null,
  crop_offset_y: null,
  crop_rotation: null,
  audio_artist: null,
  audio_album: null,
  audio_title: null,
  audio_album_artist: null,
  audio_track: null,
  audio_disc: null,
  audio_date: null,
  audio_genre: null,
  audio_composer: null,
  audio_comment: null,
} as const satisfies Partial<AssetRecord>;

// The device's files in their order as records the grid can show; ids are -1 - position so they can
// never meet a catalogue id.
export function iphoneRecords(files: readonly IPhoneFile[]): AssetRecord[] {
  return files.map((f, i) => {
    const seconds = Number(f.createdAt) > 0 ? Math.floor(Number(f.createdAt) / 1000) : null;
    const duration = Number(f.duration) > 0 ? String(f.duration) : null;
    return {
      id: -1 - i,
      filename: f.filename,
      path: iphonePathPrefix + encodeURIComponent(f.id),
      extension: extensionOf(f.filename),
      width: Number(f.width) > 0 ? Number(f.width) : null,
      height: Number(f.height) > 0 ? Number(f.height) : null,
      file_size: Number(f.fileSize) || 0,
      modified_at: seconds ?? 0,
      captured_at: seconds,
      ...unknownFields,
      audio_duration: duration,
      silence_analyzed: false,
      loudness_analyzed: false,
      is_missing: false,
      is_trashed: false,
      iphone_downloaded: f.downloaded === true,
    };
  });
}

const capturedDate = (r: AssetRecord): Date | null =>
  r.captured_at === null ? null : new Date(r.captured_at * 1000);

// Capture years of the records, newest first.
export function iphoneYears(records: readonly AssetRecord[]): string[] {
  const years = new Set<number>();
  for (const r of records) {
    const d = capturedDate(r);
    if (d) years.add(d.getFullYear());
  }
  return [...years].sort((a, b) => b - a).map(String);
}

// Months (1 to 12) of the chosen year, newest first; none without a year.
export function iphoneMonths(records: readonly AssetRecord[], year: string): string[] {
  if (!year) return [];
  const months = new Set<number>();
  for (const r of records) {
    const d = capturedDate(r);
    if (d && String(d.getFullYear()) === year) months.add(d.getMonth() + 1);
  }
  return [...months].sort((a, b) => b - a).map(String);
}

export const germanMonths = [
  'Januar',
  'Februar',
  'März',
  'April',
  'Mai',
  'Juni',
  'Juli',
  'August',
  'September',
  'Oktober',
  'November',
  'Dezember',
];

// The records shown, in device order.
export function shownIPhoneRecords(records: readonly AssetRecord[], filter: IPhoneFilter): AssetRecord[] {
  const needle = filter.query.trim().toLowerCase();
  return records.filter((r) => {
    if (needle && !r.filename.toLowerCase().includes(needle)) return false;
    if (filter.hideDownloaded && r.iphone_downloaded) return false;
    // A month counts only within a chosen year, as the month choice does.
    if (filter.year) {
      const d = capturedDate(r);
      if (!d || String(d.getFullYear()) !== filter.year) return false;
      if (filter.month && String(d.getMonth() + 1) !== filter.month) return false;
    }
    if (filter.aspectRatios.length > 0 && !matchesAspectRatios(r, filter.aspectRatios)) return false;
    return true;
  });
}

export function iphoneTotals(shown: readonly AssetRecord[]): CatalogStats {
  let bytes = 0;
  let seconds = 0;
  for (const r of shown) {
    bytes += r.file_size;
    const d = Number(r.audio_duration);
    if (r.audio_duration !== null && Number.isFinite(d)) seconds += d;
  }
  return {
    asset_count: shown.length,
    collection_count: 0,
    total_bytes: bytes,
    total_duration_seconds: seconds,
  };
}

const files = (n: number) => `${n} Datei${n === 1 ? '' : 'en'}`;

export function downloadStatus(loaded: number, failed: number): string {
  return `${files(loaded)} vom iPhone geladen.${failed > 0 ? ` ${failed} nicht geladen.` : ''}`;
}

// A folder inside a source folder is refreshed; any other becomes a source folder of its own.
export function isInSourceFolder(folders: readonly FolderEntry[], path: string): boolean {
  const folder = path.length > 1 ? path.replace(/\/+$/, '') : path;
  return folders.some(
    (f) =>
      !f.is_trash && (folder === f.path || folder.startsWith(f.path.endsWith('/') ? f.path : `${f.path}/`)),
  );
}
