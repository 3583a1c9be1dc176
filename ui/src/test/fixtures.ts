// Answers of the back-end as it is on main, for component tests on the in-memory platform.
import type {
  AssetRecord,
  CatalogStats,
  EditorPreparationStatus,
  FolderEntry,
  ImportProgress,
} from '../platform/commands';
import type { Handlers } from '../platform/memory';
import { unknownFields } from '../model/iphone';

export const idle: ImportProgress = {
  running: false,
  cancelled: false,
  root: null,
  discovered: 0,
  processed: 0,
  imported: 0,
  skipped: 0,
  failed: 0,
  current_file: null,
  current_asset_id: null,
  message: 'Bereit',
};
export const stats = (n: number): CatalogStats => ({
  asset_count: n,
  collection_count: 0,
  total_bytes: n * 2048,
  total_duration_seconds: 0,
});

// A folder row of the counted folder tree; its name is the path's last part.
export const folderEntry = (
  path: string,
  parent: string | null,
  depth: number,
  count = 1,
  extra: Partial<FolderEntry> = {},
): FolderEntry => ({
  path,
  parent_path: parent,
  name: path.split('/').pop() as string,
  depth,
  asset_count: count,
  is_missing: false,
  is_trash: false,
  ...extra,
});

export function asset(id: number, extra: Partial<AssetRecord> = {}): AssetRecord {
  return {
    id,
    filename: `bild-${id}.jpg`,
    path: `/fotos/urlaub/bild-${id}.jpg`,
    extension: 'jpg',
    width: 300,
    height: 200,
    file_size: 2048,
    modified_at: 1700000000,
    captured_at: null,
    ...unknownFields,
    audio_duration: null,
    silence_analyzed: false,
    loudness_analyzed: false,
    is_missing: false,
    is_trashed: false,
    ...extra,
  };
}

// The browsing core as it is on main: listing and statistics over `count` assets.
export function browsingCore(count: number, extra: Handlers = {}): Handlers {
  return {
    initialize_app: () => null,
    asset_stats: () => stats(count),
    list_assets: ({ offset, limit }) =>
      Array.from({ length: Math.max(0, Math.min(limit, count - offset)) }, (_, i) => asset(offset + i + 1)),
    list_asset_ids: () => Array.from({ length: count }, (_, i) => i + 1),
    import_progress: () => idle,
    thumbnail_progress: () => idle,
    ...extra,
  };
}

// A preparation run of three files, at its second.
export const preparing = (extra: Partial<EditorPreparationStatus> = {}): EditorPreparationStatus => ({
  running: true,
  paused: false,
  waiting_for_user: false,
  completed: 1,
  submitted: 0,
  file_percent: 0,
  total: 3,
  failed: 0,
  filename: 'clip.mp4',
  stage: 'Filmstreifen',
  error: null,
  run_id: 'run-1',
  sources: [],
  ...extra,
});
