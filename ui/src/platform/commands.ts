// Every command of the back-end with its arguments (camelCase keys, sent as they are) and its answer
// (snake_case keys). The names must match the back-end's command table; a test compares them.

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

export interface CommandArgs {
  initialize_app: NoArgs;
  set_server_analyses_visible: { visible: boolean };
  set_viewer_fullscreen: { fullscreen: boolean };
  catalog_stats: NoArgs;
  catalog_info: NoArgs;
  catalog_backup_status: NoArgs;
  create_catalog_backup: NoArgs;
  prune_catalog_backups_to_three: { backupPrefix: string };
  compare_catalog_backup: NoArgs;
  catalog_cleanup: { kind: string };
  reveal_saved_catalog_in_finder: NoArgs;
  save_catalog: NoArgs;
  save_catalog_as: NoArgs;
  new_catalog: { name: string };
  replace_catalog: NoArgs;
  replace_catalog_from_backup: NoArgs;
  add_catalog: NoArgs;
  manual_folder_watches: NoArgs;
  manual_folder_watch_set: { path: string; enabled: boolean; recursive: boolean };
  manual_folder_watch_scope: { recursive: boolean };
  iphone_list_files: NoArgs;
  iphone_thumbnail: { itemId: string; width: number; height: number };
  iphone_download_files: { itemIds: string[]; destination: string; files: Json[] };
  iphone_delete_files: { itemIds: string[] };
  move_external_files_to_folder: { sourcePaths: string[]; targetFolder: string };
  remove_root_folder: { path: string };
  folder_is_available: { path: string };
  list_excluded_folders: { parentPath: string };
  restore_excluded_folders: { paths: string[] };
  find_missing_assets: { assetIds: number[]; reportProgress?: boolean };
  cancel_missing_search: NoArgs;
  start_import: { path: string; refresh?: boolean };
  import_progress: NoArgs;
  cancel_import: NoArgs;
  search_relocated_files: { folder: string; searchFolder: string };
  apply_relocated_files: { plan: Json };
  cancel_relink_search: NoArgs;
  reassign_source_folder: { path: string; destination: string };
  rename_source_folder: { path: string; name: string };
  move_source_folder: { path: string; targetParent: string };
  create_source_subfolder: { parentPath: string; name: string };
  update_audio_duration: { assetId: number; durationSeconds: number };
  audio_technical_metadata: { assetId: number };
  video_technical_metadata: { assetId: number };
  playable_video_path: { assetId: number };
  playable_audio_path: { assetId: number };
  missing_media_components: NoArgs;
  select_ffmpeg_folder: NoArgs;
  open_ffmpeg_download: NoArgs;
  thumbnail_data: { id: number };
  preview_data: { id: number };
  refresh_asset_preview: { id: number };
  require_ffmpeg: NoArgs;
  cancel_media_conversion: { requestId: string };
  convert_video_to_mp4: {
    assetId: number;
    quality: string;
    requestId: string;
    encodingCommand: string | null;
  };
  start_thumbnail_backfill: NoArgs;
  thumbnail_progress: NoArgs;
  cancel_thumbnail_backfill: NoArgs;
  cancel_media_analysis: { requestId: string };
  start_metadata_backfill: NoArgs;
  asset_stats: ScopeArgs & { query: string };
  count_assets: ScopeArgs & { query: string };
  list_asset_ids: ScopeArgs & { query: string; sortOrder: string | null; maxResults: number | null };
  list_assets: ScopeArgs & { offset: number; limit: number; query: string; sortOrder: string };
  asset_data_for_path: { path: string };
  asset_data: { id: number };
  find_similar_assets: { assetId: number; maxDistance?: number; limit?: number };
  open_map_coordinates: { latitude: number; longitude: number };
  start_analysis_backfill: NoArgs;
  missing_location_address_count: NoArgs;
  start_location_address_backfill: NoArgs;
  analysis_progress: NoArgs;
  location_address_progress: NoArgs;
  cancel_analysis_backfill: NoArgs;
  cancel_location_address_backfill: NoArgs;
  list_folders: NoArgs;
  catalog_navigation: NoArgs;
  list_time_buckets: NoArgs;
  list_location_buckets: NoArgs;
  resolve_location: { query: string; latitude: number; longitude: number };
  set_asset_location_address: { assetId: number; address: Json };
  set_asset_location_addresses: { assetIds: number[]; address: Json };
  list_folder_asset_order: { folderPath: string; includeSubfolders: boolean };
  set_asset_manual_location: { assetIds: number[]; location: Json };
  list_manual_locations: NoArgs;
  create_manual_location: { name: string };
  set_manual_location_pinned: { name: string; pinned: boolean };
  hide_manual_location: { name: string };
  rename_manual_location: { previous: string; replacement: string };
  trackloom_sync_status: NoArgs;
  trackloom_pair: { code: string };
  trackloom_unpair: NoArgs;
  trackloom_pull_playlists: NoArgs;
  trackloom_publish_collection: { nodeId: number };
  list_collections: NoArgs;
  create_collection: { name: string; parentId: number | null };
  move_collection: { nodeId: number; parentId: number | null };
  move_collection_at: { nodeId: number; parentId: number | null; targetId: number | null; placement: string };
  rename_collection: { nodeId: number; name: string };
  delete_collection: { nodeId: number };
  add_assets_to_collection: { nodeId: number; assetIds: number[] };
  remove_assets_from_collection: { nodeId: number; assetIds: number[] };
  export_collection: { nodeId: number; exportName: string };
  export_collection_slideshow: { nodeId: number; sync?: boolean };
  import_collection: NoArgs;
  import_slideshow: NoArgs;
  reorder_assets: { nodeId: number; assetIds: number[]; targetAssetId: number; placeAfter: boolean };
  list_collection_asset_order: { nodeId: number };
  set_collection_asset_order: { nodeId: number; assetIds: number[] };
  slideshow_active_asset_order: { collectionId: number | null };
  slideshow_project_exists: { collectionId: number | null };
  set_slideshow_active_asset_order: { collectionId: number | null; assetIds: number[] };
  slideshow_settings: { collectionId: number | null };
  set_slideshow_settings: { collectionId: number | null; settings: Json };
  slideshow_audio_summary: { collectionId: number | null };
  rename_asset_file: { id: number; name: string };
  move_file_to_folder_resolved: {
    assetId: number | null;
    sourcePath: string | null;
    targetFolder: string;
    action: string;
  };
  move_assets_to_folder: { assetIds: number[]; targetFolder: string };
  move_asset_files: { moves: AssetFileMove[] };
  copy_asset_file: { id: number };
  reveal_asset_in_finder: { id: number };
  reveal_folder_in_finder: { path: string };
  open_asset_with: { id: number; appName: string; collectionId?: number | null; watchOutputs: boolean };
  open_assets_with: { ids: number[]; appName: string; collectionId?: number | null; watchOutputs: boolean };
  stop_editor_return: { appName: string };
  choose_open_with_app: NoArgs;
  share_asset_with: { id: number; destination: string };
  remove_assets_from_catalog: { assetIds: number[] };
  restore_assets_to_catalog: { snapshots: AssetCatalogSnapshot[] };
  trash_assets: { assetIds: number[] };
  restore_trashed_assets: { assetIds: number[] };
  choose_folder: { initialDirectory: string | null };
  modify_asset_keywords: { assetIds: number[]; previous: string; replacement: string };
  asset_keyword_snapshots: { assetIds: number[] };
  restore_asset_keyword_snapshots: { snapshots: AssetKeywordSnapshot[] };
  reorder_folder_assets: {
    folderPath: string;
    assetIds: number[];
    targetAssetId: number;
    placeAfter: boolean;
    includeSubfolders: boolean;
    initialOrder: number[] | null;
  };
  set_folder_asset_order: { folderPath: string; assetIds: number[] };
  set_rating: { id: number; rating: number };
  set_asset_keywords: { assetIds: number[]; keywords: string; append: boolean };
  set_asset_manual_date: { assetIds: number[]; date: string };
  analysis_cleanup: { keys: string[] };
  video_frame_rate: { id: number };
  save_video_frame: { id: number; imageBase64: string; snapshotFormat: Json; frameNumber: number };
  prepare_editor_data: { assetIds: number[] };
  editor_preparation_status: NoArgs;
  editor_preparation_control: { action: string };
  editor_preparation_activity: { busy: boolean };
  editor_data_availability: { assetIds: number[] };
  video_step_time: { assetId: number; time: number; direction: number };
  video_keyframes: { assetId: number; requestId: string };
  video_edit_info: { assetId: number };
  video_filmstrip: { assetId: number; start: number; end: number; times: number[] };
  video_cut_plan: { assetId: number; regions: Json[]; reencode: boolean };
  export_video_regions: {
    assetId: number;
    regions: Json[];
    jobId: string;
    reencode: boolean;
    quality: string;
    encodingCommand: string | null;
  };
  audio_analysis: { assetId: number };
  audio_text_track: { assetId: number };
  set_audio_metadata: { assetIds: number[]; field: string; value: string };
  party_silence: { assetId: number };
  start_party_silence_analysis: { assetIds: number[] };
  start_loudness_analysis: { assetIds: number[] };
  loudness_progress: NoArgs;
  cancel_loudness_analysis: NoArgs;
  cached_loudness_gain: { assetId: number };
  party_silence_progress: NoArgs;
  cancel_party_silence_analysis: NoArgs;
  import_external_audio_analysis: NoArgs;
  convert_asset_to_m4a: { assetId: number; requestId: string };
  audio_preview_samples: { assetId: number; time: number };
  audio_marker_state: { assetId: number };
  save_audio_markers: { assetId: number; catalogPath: string; sourcePath: string; markers: Json };
  audio_waveform: { assetId: number; start: number; end: number; requestId: string };
  export_audio_regions: { assetId: number; regions: Json[]; jobId: string; reencode: boolean };
  trim_audio_asset: { assetId: number; start: number; end: number };
  remote_editor_jobs: NoArgs;
  import_remote_editor_job: { serverId: string; key: string };
  cancel_remote_editor_job: { serverId: string; key: string };
  remote_video_settings: NoArgs;
  save_remote_video_settings: { settings: Json };
  check_remote_video_server: { server: Json };
  load_user_effect_presets: NoArgs;
  save_user_effect_presets: { presets: Json };
  rotate_asset: { id: number; direction: number };
  open_openai_credit_grants: NoArgs;
  panorama_source_asset_ids: { id: number };
  scale_image_asset: { assetId: number; width: number; height: number };
  sharpen_image_asset: { assetId: number; strength: number };
  crop_asset: {
    assetId: number;
    cropX: number;
    cropY: number;
    cropWidth: number;
    cropHeight: number;
    outputWidth: number;
    outputHeight: number;
    cropZoom: number;
    cropOffsetX: number;
    cropOffsetY: number;
    cropRotation: number;
    fixedOutput?: boolean;
  };
  openai_api_key_configured: NoArgs;
  topaz_api_key_configured: NoArgs;
  save_openai_api_key: { apiKey: string };
  save_topaz_api_key: { apiKey: string };
  remove_openai_api_key: NoArgs;
  remove_topaz_api_key: NoArgs;
  test_openai_api_key: NoArgs;
  list_openai_image_models: NoArgs;
  retouch_images_with_openai: { assetIds: number[]; instruction: string; model: string; output: Json };
  discard_effect_intermediates: { assetIds: number[]; sourceAssetId: number; finalAssetId: number };
  upscale_image_with_topaz: { assetId: number; model: string };
  generate_normal_maps: { assetIds: number[] };
  generate_specular_maps: { assetIds: number[] };
  affinity_session_status: NoArgs;
  affinity_reopen: { id: number; appName: string };
  affinity_end: { id: number };
  affinity_jobs: NoArgs;
  affinity_start: { assetId: number; appName: string };
  affinity_finish: { id: number; quality: string };
  media_server_base: NoArgs;
  validate_video_encoding_command: { command: string };
  uninstall_plan: { catalogs: boolean; affinity: boolean; extraCatalogs: string[] };
  uninstall_select_catalogs: NoArgs;
  uninstall_execute: { token: string };
}

export type CommandName = keyof CommandArgs;

// One file move of one asset; the same record with the paths swapped undoes it.
export interface AssetFileMove {
  asset_id: number;
  old_path: string;
  new_path: string;
}

// Answers the front-end reads field by field; every other command answers plain JSON.
interface KnownResults {
  remove_assets_from_catalog: AssetCatalogSnapshot[];
  restore_assets_to_catalog: null;
  trash_assets: number;
  restore_trashed_assets: null;
  initialize_app: Json;
  set_rating: null;
  set_asset_manual_date: null;
  set_asset_keywords: null;
  modify_asset_keywords: null;
  asset_keyword_snapshots: AssetKeywordSnapshot[];
  restore_asset_keyword_snapshots: null;
  catalog_stats: CatalogStats;
  catalog_info: CatalogInfo;
  catalog_cleanup: CatalogCleanupResult;
  catalog_navigation: CatalogNavigation;
  list_folders: FolderEntry[];
  list_time_buckets: TimeBucket[];
  list_location_buckets: LocationBucket[];
  list_manual_locations: ManualLocation[];
  folder_is_available: boolean;
  asset_stats: CatalogStats;
  count_assets: number;
  list_assets: AssetRecord[];
  list_asset_ids: number[];
  asset_data: AssetRecord | null;
  asset_data_for_path: AssetRecord | null;
  thumbnail_data: string | null;
  preview_data: string | null;
  import_progress: ImportProgress;
  thumbnail_progress: ImportProgress;
  analysis_progress: ImportProgress;
  location_address_progress: ImportProgress;
  loudness_progress: ImportProgress;
  party_silence_progress: ImportProgress;
  start_import: Json;
  media_server_base: string;
  choose_folder: string | null;
  find_missing_assets: number[];
  find_similar_assets: SimilarAsset[];
  list_collections: CollectionEntry[];
  create_collection: number;
  rename_collection: null;
  delete_collection: null;
  move_collection: null;
  move_collection_at: null;
  add_assets_to_collection: number;
  remove_assets_from_collection: number;
  list_collection_asset_order: number[];
  set_collection_asset_order: null;
  reorder_assets: null;
  export_collection: CollectionTransferResult;
  import_collection: CollectionTransferResult;
  export_collection_slideshow: CollectionTransferResult;
  import_slideshow: CollectionTransferResult;
  reorder_folder_assets: null;
  set_folder_asset_order: null;
  list_folder_asset_order: number[];
  rename_asset_file: AssetFileMove;
  move_asset_files: AssetFileMove[];
  move_assets_to_folder: AssetFileMove[];
}

export type CommandResults = {
  [K in CommandName]: K extends keyof KnownResults ? KnownResults[K] : Json;
};

// The same names at run time, for the test against the back-end's table and for the in-memory platform.
export const commandNames = [
  'initialize_app',
  'set_server_analyses_visible',
  'set_viewer_fullscreen',
  'catalog_stats',
  'catalog_info',
  'catalog_backup_status',
  'create_catalog_backup',
  'prune_catalog_backups_to_three',
  'compare_catalog_backup',
  'catalog_cleanup',
  'reveal_saved_catalog_in_finder',
  'save_catalog',
  'save_catalog_as',
  'new_catalog',
  'replace_catalog',
  'replace_catalog_from_backup',
  'add_catalog',
  'manual_folder_watches',
  'manual_folder_watch_set',
  'manual_folder_watch_scope',
  'iphone_list_files',
  'iphone_thumbnail',
  'iphone_download_files',
  'iphone_delete_files',
  'move_external_files_to_folder',
  'remove_root_folder',
  'folder_is_available',
  'list_excluded_folders',
  'restore_excluded_folders',
  'find_missing_assets',
  'cancel_missing_search',
  'start_import',
  'import_progress',
  'cancel_import',
  'search_relocated_files',
  'apply_relocated_files',
  'cancel_relink_search',
  'reassign_source_folder',
  'rename_source_folder',
  'move_source_folder',
  'create_source_subfolder',
  'update_audio_duration',
  'audio_technical_metadata',
  'video_technical_metadata',
  'playable_video_path',
  'playable_audio_path',
  'missing_media_components',
  'select_ffmpeg_folder',
  'open_ffmpeg_download',
  'thumbnail_data',
  'preview_data',
  'refresh_asset_preview',
  'require_ffmpeg',
  'cancel_media_conversion',
  'convert_video_to_mp4',
  'start_thumbnail_backfill',
  'thumbnail_progress',
  'cancel_thumbnail_backfill',
  'cancel_media_analysis',
  'start_metadata_backfill',
  'asset_stats',
  'count_assets',
  'list_asset_ids',
  'list_assets',
  'asset_data_for_path',
  'asset_data',
  'find_similar_assets',
  'open_map_coordinates',
  'start_analysis_backfill',
  'missing_location_address_count',
  'start_location_address_backfill',
  'analysis_progress',
  'location_address_progress',
  'cancel_analysis_backfill',
  'cancel_location_address_backfill',
  'list_folders',
  'catalog_navigation',
  'list_time_buckets',
  'list_location_buckets',
  'resolve_location',
  'set_asset_location_address',
  'set_asset_location_addresses',
  'list_folder_asset_order',
  'set_asset_manual_location',
  'list_manual_locations',
  'create_manual_location',
  'set_manual_location_pinned',
  'hide_manual_location',
  'rename_manual_location',
  'trackloom_sync_status',
  'trackloom_pair',
  'trackloom_unpair',
  'trackloom_pull_playlists',
  'trackloom_publish_collection',
  'list_collections',
  'create_collection',
  'move_collection',
  'move_collection_at',
  'rename_collection',
  'delete_collection',
  'add_assets_to_collection',
  'remove_assets_from_collection',
  'export_collection',
  'export_collection_slideshow',
  'import_collection',
  'import_slideshow',
  'reorder_assets',
  'list_collection_asset_order',
  'set_collection_asset_order',
  'slideshow_active_asset_order',
  'slideshow_project_exists',
  'set_slideshow_active_asset_order',
  'slideshow_settings',
  'set_slideshow_settings',
  'slideshow_audio_summary',
  'rename_asset_file',
  'move_file_to_folder_resolved',
  'move_assets_to_folder',
  'move_asset_files',
  'copy_asset_file',
  'reveal_asset_in_finder',
  'reveal_folder_in_finder',
  'open_asset_with',
  'open_assets_with',
  'stop_editor_return',
  'choose_open_with_app',
  'share_asset_with',
  'remove_assets_from_catalog',
  'restore_assets_to_catalog',
  'trash_assets',
  'restore_trashed_assets',
  'choose_folder',
  'modify_asset_keywords',
  'asset_keyword_snapshots',
  'restore_asset_keyword_snapshots',
  'reorder_folder_assets',
  'set_folder_asset_order',
  'set_rating',
  'set_asset_keywords',
  'set_asset_manual_date',
  'analysis_cleanup',
  'video_frame_rate',
  'save_video_frame',
  'prepare_editor_data',
  'editor_preparation_status',
  'editor_preparation_control',
  'editor_preparation_activity',
  'editor_data_availability',
  'video_step_time',
  'video_keyframes',
  'video_edit_info',
  'video_filmstrip',
  'video_cut_plan',
  'export_video_regions',
  'audio_analysis',
  'audio_text_track',
  'set_audio_metadata',
  'party_silence',
  'start_party_silence_analysis',
  'start_loudness_analysis',
  'loudness_progress',
  'cancel_loudness_analysis',
  'cached_loudness_gain',
  'party_silence_progress',
  'cancel_party_silence_analysis',
  'import_external_audio_analysis',
  'convert_asset_to_m4a',
  'audio_preview_samples',
  'audio_marker_state',
  'save_audio_markers',
  'audio_waveform',
  'export_audio_regions',
  'trim_audio_asset',
  'remote_editor_jobs',
  'import_remote_editor_job',
  'cancel_remote_editor_job',
  'remote_video_settings',
  'save_remote_video_settings',
  'check_remote_video_server',
  'load_user_effect_presets',
  'save_user_effect_presets',
  'rotate_asset',
  'open_openai_credit_grants',
  'panorama_source_asset_ids',
  'scale_image_asset',
  'sharpen_image_asset',
  'crop_asset',
  'openai_api_key_configured',
  'topaz_api_key_configured',
  'save_openai_api_key',
  'save_topaz_api_key',
  'remove_openai_api_key',
  'remove_topaz_api_key',
  'test_openai_api_key',
  'list_openai_image_models',
  'retouch_images_with_openai',
  'discard_effect_intermediates',
  'upscale_image_with_topaz',
  'generate_normal_maps',
  'generate_specular_maps',
  'affinity_session_status',
  'affinity_reopen',
  'affinity_end',
  'affinity_jobs',
  'affinity_start',
  'affinity_finish',
  'media_server_base',
  'validate_video_encoding_command',
  'uninstall_plan',
  'uninstall_select_catalogs',
  'uninstall_execute',
] as const satisfies readonly CommandName[];

// Fails to compile when a command of the map is missing from the list above.
type Unlisted = Exclude<CommandName, (typeof commandNames)[number]>;
export const everyCommandListed: [Unlisted] extends [never] ? true : never = true;
