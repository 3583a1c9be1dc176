// The records the commands of the back-end take and answer (snake_case keys, as the back end writes them).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type NoArgs = Record<string, never>;

// The filter shared by the listing, id, count and statistics commands.
export interface AssetScope {
  collectionId: number | null;
  collectionAll: boolean;
  folderPath: string | null;
  includeSubfolders: boolean;
  timeKey: string | null;
  locationKey: string | null;
  assetIds: number[] | null;
  aspectRatios: string[];
  mediaTypes: string[];
}
export type ScopeArgs = Partial<AssetScope>;

export interface AssetRecord {
  id: number;
  filename: string;
  path: string;
  extension: string;
  width: number | null;
  height: number | null;
  file_size: number;
  modified_at: number;
  captured_at: number | null;
  rating: number;
  camera_make: string | null;
  camera_model: string | null;
  lens: string | null;
  iso: string | null;
  aperture: string | null;
  shutter: string | null;
  focal_length: string | null;
  gps_latitude: number | null;
  gps_longitude: number | null;
  gps_area: string | null;
  location_name: string | null;
  location_address: string | null;
  manual_location_name: string | null;
  ai_model: string | null;
  ai_prompt: string | null;
  panorama_sources: string | null;
  keywords: string | null;
  manual_captured_date: string | null;
  crop_zoom: number | null;
  crop_offset_x: number | null;
  crop_offset_y: number | null;
  crop_rotation: number | null;
  audio_artist: string | null;
  audio_album: string | null;
  audio_title: string | null;
  audio_album_artist: string | null;
  audio_track: string | null;
  audio_disc: string | null;
  audio_date: string | null;
  audio_genre: string | null;
  audio_composer: string | null;
  audio_comment: string | null;
  audio_duration: string | null;
  silence_analyzed: boolean;
  loudness_analyzed: boolean;
  is_missing: boolean;
  is_trashed: boolean;
  // Only on the read-only iPhone records the window builds itself.
  iphone_downloaded?: boolean;
}

// One hit of the similar-image search, best first.
export interface SimilarAsset {
  asset: AssetRecord;
  distance: number;
}

// The progress record of every background job.
export interface ImportProgress {
  running: boolean;
  cancelled: boolean;
  root: string | null;
  discovered: number;
  processed: number;
  imported: number;
  skipped: number;
  failed: number;
  current_file: string | null;
  current_asset_id: number | null;
  message: string;
}

// Where the background preparation of editor data stands: the run as a whole and its current file.
export interface EditorPreparationStatus {
  running: boolean;
  paused: boolean;
  // Held back while a window plays or shows media.
  waiting_for_user: boolean;
  completed: number;
  // Files handed to the file server instead of being prepared here.
  submitted: number;
  file_percent: number;
  total: number;
  failed: number;
  filename: string;
  stage: string;
  error: string | null;
  run_id: string;
  sources: string[];
}

// Photos with a position the place tree cannot show, and why the place service gave no names.
export interface UnnamedPlaceStatus {
  unnamed_count: number;
  problem: string | null;
}

// A removed asset's catalogue row (its carried columns) and collection memberships: the undo record
// of a removal, handed back unchanged to restore it.
export interface AssetCollectionLink {
  node_id: number;
  asset_id: number;
  added_at: number;
  position: number;
}
export type AssetCatalogSnapshot = Pick<
  AssetRecord,
  | 'id'
  | 'path'
  | 'filename'
  | 'extension'
  | 'file_size'
  | 'modified_at'
  | 'width'
  | 'height'
  | 'captured_at'
  | 'rating'
  | 'camera_make'
  | 'camera_model'
  | 'lens'
  | 'iso'
  | 'aperture'
  | 'shutter'
  | 'focal_length'
  | 'gps_latitude'
  | 'gps_longitude'
  | 'gps_area'
  | 'location_name'
  | 'location_address'
  | 'manual_location_name'
  | 'ai_model'
  | 'ai_prompt'
  | 'panorama_sources'
  | 'keywords'
> & {
  asset_uuid: string;
  root_id: number | null;
  thumb_path: string | null;
  imported_at: number;
  metadata_indexed_at: number | null;
  metadata_version: number;
  collection_links: AssetCollectionLink[];
};

export interface CatalogStats {
  asset_count: number;
  collection_count: number;
  total_bytes: number;
  total_duration_seconds: number;
  navigation?: CatalogNavigation;
}

export interface FolderEntry {
  path: string;
  parent_path: string | null;
  name: string;
  depth: number;
  asset_count: number;
  is_missing: boolean;
  is_trash: boolean;
}

export interface TimeBucket {
  key: string;
  parent_key: string | null;
  label: string;
  level: 'year' | 'month' | 'day';
  asset_count: number;
}

export interface LocationBucket {
  key: string;
  parent_key: string | null;
  label: string;
  asset_count: number;
}

// A place the user saved by name, pinned ones first.
export interface ManualLocation {
  name: string;
  pinned: boolean;
}

// One collection of the flat list; the page builds the tree from `parent_id`. `asset_count` counts the
// collection's own members outside the Trash.
export interface CollectionEntry {
  id: number;
  parent_id: number | null;
  name: string;
  position: number;
  asset_count: number;
}

// A collection's slideshow settings, keys as the back end's record; times in milliseconds.
export type SlideshowSettings = {
  standzeit: number;
  blendendauer: number;
  scale_start: number;
  scale_ende: number;
  bewegung: number;
  startbild: number;
  blendzeit: number;
  bild_loop: boolean;
  audio_loop: boolean;
  audio: boolean;
  export_2400: boolean;
};

// The show's audio files after the loudness and silence check.
export interface SlideshowAudioSummary {
  tracks: number;
  duration_seconds: number;
  playable_seconds: number;
}

// The answer of the collection (and slideshow) exports and imports.
export interface CollectionTransferResult {
  path: string;
  collections: number;
  assets: number;
  missing_assets: number;
}

export interface CatalogNavigation {
  nodes: CollectionEntry[];
  folders: FolderEntry[];
  collection_asset_count: number;
}

export interface CatalogInfo {
  name: string;
  path: string;
  saved_path: string | null;
}

export interface CatalogCleanupResult {
  assetIds: number[];
  errors: Json[];
}

// The stored keyword text of one asset (null for none), taken before a keyword edit to undo it.
export interface AssetKeywordSnapshot {
  id: number;
  keywords: string | null;
}

export interface MissingMediaComponents {
  [key: string]: Json;
}

// What the info panel reads beside the record of an audio or video file.
export interface AudioTechnicalMetadata {
  format: string | null;
  codec: string | null;
  sample_rate: number | null;
  bit_rate: number | null;
}

export interface VideoTechnicalMetadata {
  duration_seconds: number | null;
  container: string | null;
  codec: string | null;
}

export interface AudioAnalysis {
  bpm: number | null;
  musical_key: string | null;
  musical_scale: string | null;
  key_strength: number | null;
  danceability: number | null;
  genre_labels: string | null;
  mood_labels: string | null;
}

// One answer of the place lookup: the levels joined by " › ", and the service's own text for it.
export interface ResolvedLocation {
  path: string;
  label: string;
}

// What the cut editor reads of a video: its length, rate, size, sound and start time code.
export interface VideoEditInfo {
  duration: number;
  fps: number;
  width: number;
  height: number;
  has_audio: boolean;
  hdr?: boolean;
  start_time?: number;
  timecode?: string | null;
  last_frame_time?: number | null;
}

// Peaks in [0, 1] spread evenly over the file or over the asked slice.
export interface AudioWaveform {
  duration: number;
  peaks: number[];
}

export interface StoredCutMarker {
  id: string;
  time: number;
}

export interface AudioMarkerState {
  markers: StoredCutMarker[];
  catalog_path: string;
}

export interface PlannedRegion {
  start: number;
  end: number;
  number: number;
}

export interface GeneratedOutput {
  path: string;
  asset_id: number;
  source_assets?: number;
  width?: number;
  height?: number;
}

// The files a region export wrote; an error tells why it stopped before the end.
export interface RegionExportResult {
  outputs: GeneratedOutput[];
  error: string | null;
}

export interface WaveformProgress {
  request_id: string;
  asset_id: number;
  peaks: number[];
  progress: number;
}

export interface RegionExportProgress {
  job_id: string;
  completed: number;
  total: number;
}
