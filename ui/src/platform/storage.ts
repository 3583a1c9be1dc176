// The front-end's preferences in local storage (keys beginning "lumora-"). Every reader falls back to
// its default on a missing or malformed value; every write swallows storage errors (a full quota must
// not stop the app).

export const storageKeys = {
  viewMode: 'lumora-view-mode',
  sourceMode: 'lumora-source-mode',
  activeCollectionId: 'lumora-active-collection-id',
  activeFolderPath: 'lumora-active-folder-path',
  activeTimeKey: 'lumora-active-time-key',
  activeLocationKey: 'lumora-active-location-key',
  includeSubfolders: 'lumora-include-subfolders',
  includeCollectionSubfolders: 'lumora-include-collection-subfolders',
  query: 'lumora-query',
  searchVisible: 'lumora-search-visible',
  serverAnalysesVisible: 'lumora-server-analyses-visible',
  sortSource: 'lumora-sort:source',
  sortGlobal: 'lumora-sort',
  similarDistance: 'lumora-similar-distance',
  gridZoom: 'lumora-grid-zoom',
  gridDisplay: 'lumora-grid-display',
  audioListLabel: 'lumora-audio-list-label',
  gridScrollPositions: 'lumora-grid-scroll-positions',
  sourceFolderFontSize: 'lumora-source-folder-font-size-v1',
  targetFolderFontSize: 'lumora-target-folder-font-size-v1',
  sourcePaneWidth: 'lumora-source-pane-width-v1',
  targetPaneWidth: 'lumora-target-pane-width-v1',
  colorPalette: 'lumora-color-palette-v1',
  gridBackground: 'lumora-grid-background',
  chromeBackground: 'lumora-chrome-background',
  openWithApps: 'lumora-open-with-apps',
  openWithReturn: 'lumora-open-with-return-v1',
  videoEncoding: 'lumora-video-encoding-v1',
  selectedAssets: 'lumora-selected-assets',
  collapsedFolderPaths: 'lumora-collapsed-folder-paths',
  collapsedTimeKeys: 'lumora-collapsed-time-keys',
  collapsedLocationKeys: 'lumora-collapsed-location-keys',
  collapsedCollectionIds: 'lumora-collapsed-collection-ids',
  folderDefaultCollapse: 'lumora-folder-default-collapse-v1',
  iphoneYear: 'lumora-iphone-year',
  iphoneMonth: 'lumora-iphone-month',
  iphoneDownloadFolder: 'lumora-iphone-download-folder',
  mediaSeekSeconds: 'lumora-media-seek-seconds',
  snapshotSettings: 'lumora-snapshot-settings',
  partyMode: 'lumora-party-mode',
  loudnessPlayback: 'lumora-loudness-playback',
} as const;

export const sortKeyOfCollection = (id: number | null) => `lumora-sort:collection:${id ?? 'all'}`;
export const legacySortKeyOfCollection = (id: number | null) => `lumora-sort:${id ?? 'all'}`;

function store(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readText(key: string, kind: 'local' | 'session' = 'local'): string | null {
  try {
    return store(kind)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string, kind: 'local' | 'session' = 'local'): void {
  try {
    store(kind)?.setItem(key, value);
  } catch {
    // Quota exceeded or storage disabled: the setting lives on in memory for this session.
  }
}

export function removeKey(key: string, kind: 'local' | 'session' = 'local'): void {
  try {
    store(kind)?.removeItem(key);
  } catch {
    // as above
  }
}

// Every key of local storage; none where it cannot be read.
export function localKeys(): string[] {
  try {
    const s = window.localStorage;
    return Array.from({ length: s.length }, (_, i) => s.key(i)).filter((k): k is string => k !== null);
  } catch {
    return [];
  }
}

export function readJson(key: string, kind: 'local' | 'session' = 'local'): unknown {
  const text = readText(key, kind);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function writeJson(key: string, value: unknown, kind: 'local' | 'session' = 'local'): void {
  writeText(key, JSON.stringify(value), kind);
}

// True unless the stored text is exactly "false".
export function readSwitch(key: string): boolean {
  return readText(key) !== 'false';
}

// An integer inside [min, max] as stored, else null (no clamping: out of range means unset).
export function readIntInRange(key: string, min: number, max: number): number | null {
  const text = readText(key);
  if (text === null || !/^-?\d+$/.test(text.trim())) return null;
  const n = Number(text);
  return n >= min && n <= max ? n : null;
}

// A number rounded to `step` and clamped into [min, max]; the default for a missing or non-numeric value.
export function readClamped(key: string, min: number, max: number, fallback: number, digits = 0): number {
  const text = readText(key);
  const n = text === null || text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(n)) return fallback;
  const factor = 10 ** digits;
  return Math.min(max, Math.max(min, Math.round(n * factor) / factor));
}

export function readNullableText(key: string): string | null {
  const text = readText(key);
  return text === null || text === '' ? null : text;
}

// A set of texts stored as a JSON array; anything else reads as the empty set, stray entries are dropped.
export function readStringSet(key: string): Set<string> {
  const value = readJson(key);
  return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);
}

export function writeStringSet(key: string, values: Iterable<string>): void {
  writeJson(key, [...values]);
}

// Selection of the grid across reloads of the page: session storage only.
export function readSelection(): Set<number> {
  removeKey(storageKeys.selectedAssets, 'local');
  const value = readJson(storageKeys.selectedAssets, 'session');
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'number' && Number.isFinite(v)))
    return new Set();
  return new Set(value as number[]);
}

export function writeSelection(ids: Iterable<number>): void {
  writeJson(storageKeys.selectedAssets, [...ids], 'session');
}

export const defaultOpenWithApps = ['Vorschau', 'Affinity', 'Topaz Photo', 'Topaz Gigapixel'];

// The "Öffnen mit" list: a JSON array of names or paths; an older plain value holds one per line.
export function readOpenWithApps(): string[] {
  const text = readText(storageKeys.openWithApps);
  if (text === null) return [...defaultOpenWithApps];
  let entries: unknown[];
  try {
    const value: unknown = JSON.parse(text);
    entries = Array.isArray(value) ? value : text.split('\n');
  } catch {
    entries = text.split('\n');
  }
  return entries
    .filter((e): e is string => typeof e === 'string')
    .map((e) => e.trim())
    .filter((e) => e !== '');
}

export function writeOpenWithApps(apps: readonly string[]): void {
  writeJson(storageKeys.openWithApps, apps);
}

// Per application: whether its results come back into the catalogue automatically.
export function readOpenWithReturn(): Record<string, boolean> {
  const value = readJson(storageKeys.openWithReturn);
  const out: Record<string, boolean> = {};
  if (value && typeof value === 'object' && !Array.isArray(value)) {
    for (const [k, v] of Object.entries(value)) if (typeof v === 'boolean') out[k] = v;
  }
  return out;
}

export function openWithReturnPreference(app: string): boolean {
  const stored = readOpenWithReturn()[app];
  return stored ?? !/affinity/i.test(app);
}

export function setOpenWithReturnPreference(app: string, value: boolean): Record<string, boolean> {
  const next = { ...readOpenWithReturn(), [app]: value };
  writeJson(storageKeys.openWithReturn, next);
  return next;
}

const encodingTemplate = (crf: number) =>
  `ffmpeg -i {input} -map 0:V:0 -map 0:a:0? -map_metadata 0 -c:v libx264 -crf ${crf} -preset medium -vf "pad=ceil(iw/2)*2:ceil(ih/2)*2" -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart {output}`;

export const videoQualities = [
  { key: 'high', label: 'Hohe Qualität', template: encodingTemplate(18) },
  { key: 'standard', label: 'Standard', template: encodingTemplate(23) },
  { key: 'small', label: 'Kleine Datei', template: encodingTemplate(28) },
] as const;

export type VideoQuality = (typeof videoQualities)[number]['key'];

export function readVideoEncodingTemplates(): Record<VideoQuality, string> {
  const stored = readJson(storageKeys.videoEncoding);
  const out = {} as Record<VideoQuality, string>;
  for (const q of videoQualities) {
    const v = stored && typeof stored === 'object' ? (stored as Record<string, unknown>)[q.key] : undefined;
    out[q.key] = typeof v === 'string' && v.trim() !== '' ? v : q.template;
  }
  return out;
}

export function videoEncodingTemplate(quality: string): string {
  const templates = readVideoEncodingTemplates();
  if (!Object.prototype.hasOwnProperty.call(templates, quality)) throw new Error('Unbekannte Videoqualität');
  return templates[quality as VideoQuality];
}

// The jump width of the media keys in whole seconds, 1 to 3600.
export const defaultSeekSeconds = 15;

export function clampSeekSeconds(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? Math.min(3600, Math.max(1, Math.round(n))) : defaultSeekSeconds;
}

export function readSeekSeconds(): number {
  const text = readText(storageKeys.mediaSeekSeconds);
  return text === null ? defaultSeekSeconds : clampSeekSeconds(text.trim() === '' ? NaN : text);
}

export interface SnapshotSettings {
  format: 'jpg' | 'png';
  jpegQuality: number;
}

export const defaultSnapshotSettings: SnapshotSettings = { format: 'jpg', jpegQuality: 95 };

export function readSnapshotSettings(): SnapshotSettings {
  const value = readJson(storageKeys.snapshotSettings);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return { ...defaultSnapshotSettings };
  const v = value as { format?: unknown; jpegQuality?: unknown };
  const q = typeof v.jpegQuality === 'number' ? v.jpegQuality : Number(v.jpegQuality ?? NaN);
  return {
    format: v.format === 'png' ? 'png' : 'jpg',
    jpegQuality: Number.isFinite(q) ? Math.min(100, Math.max(1, Math.round(q))) : 95,
  };
}
