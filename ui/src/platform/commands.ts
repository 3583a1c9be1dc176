// Every command of the back-end with its arguments (camelCase keys, sent as they are) and its answer
// (snake_case keys). The names must match the back-end's command table; a test compares them.
import type {
  Json,
  NoArgs,
  ScopeArgs,
  AssetRecord,
  SimilarAsset,
  ImportProgress,
  UnnamedPlaceStatus,
  AssetCatalogSnapshot,
  CatalogStats,
  FolderEntry,
  TimeBucket,
  LocationBucket,
  ManualLocation,
  CollectionEntry,
  CollectionTransferResult,
  CatalogNavigation,
  CatalogInfo,
  CatalogCleanupResult,
  AssetKeywordSnapshot,
  AudioTechnicalMetadata,
  VideoTechnicalMetadata,
  AudioAnalysis,
  ResolvedLocation,
  EditorPreparationStatus,
  VideoEditInfo,
  AudioWaveform,
  AudioMarkerState,
  PlannedRegion,
  RegionExportResult,
  GeneratedOutput,
  SlideshowAudioSummary,
  SlideshowSettings,
} from './records';

export type * from './records';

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
  cancel_catalog_operation: NoArgs;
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
  unnamed_place_status: NoArgs;
  start_location_address_backfill: NoArgs;
  analysis_progress: NoArgs;
  location_address_progress: NoArgs;
  cancel_analysis_backfill: NoArgs;
  cancel_location_address_backfill: NoArgs;
  list_folders: NoArgs;
  catalog_navigation: NoArgs;
  list_time_buckets: NoArgs;
  list_location_buckets: NoArgs;
  resolve_location: { query: string; latitude: number | null; longitude: number | null };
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
  set_slideshow_settings: { collectionId: number | null; settings: SlideshowSettings };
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
  installed_open_with_apps: { apps: string[] };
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
  audio_waveform: { assetId: number; start?: number; end?: number; requestId?: string };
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
  rotate_asset: { id: number; direction: 'left' | 'right' };
  open_openai_credit_grants: NoArgs;
  panorama_source_asset_ids: { id: number };
  scale_image_asset: { assetId: number; width: number; height: number };
  sharpen_image_asset: { assetId: number; strength: 'light' | 'medium' | 'strong' };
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

// Leading and trailing silence of a track, in seconds.
export interface PartySilence {
  leading_seconds: number;
  trailing_seconds: number;
}

export interface TrackLoomSyncStatus {
  connected: boolean;
}

export interface TrackLoomPullResult {
  playlists: number;
  matched_tracks: number;
  missing_tracks: number;
}

export interface TrackLoomPublishResult {
  name: string;
  tracks: number;
}

// Answers the front-end reads field by field; every other command answers plain JSON.
interface KnownResults {
  video_edit_info: VideoEditInfo;
  audio_waveform: AudioWaveform;
  audio_marker_state: AudioMarkerState;
  save_audio_markers: null;
  video_keyframes: number[];
  video_cut_plan: PlannedRegion[];
  video_filmstrip: string[];
  video_step_time: number;
  export_audio_regions: RegionExportResult;
  export_video_regions: RegionExportResult;
  import_external_audio_analysis: { imported: number; skipped: number } | null;
  audio_technical_metadata: AudioTechnicalMetadata | null;
  video_technical_metadata: VideoTechnicalMetadata | null;
  audio_analysis: AudioAnalysis | null;
  audio_text_track: string | null;
  resolve_location: ResolvedLocation[];
  remove_assets_from_catalog: AssetCatalogSnapshot[];
  restore_assets_to_catalog: null;
  trash_assets: number;
  restore_trashed_assets: null;
  rotate_asset: null;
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
  unnamed_place_status: UnnamedPlaceStatus;
  installed_open_with_apps: string[];
  loudness_progress: ImportProgress;
  party_silence_progress: ImportProgress;
  cached_loudness_gain: number | null;
  party_silence: PartySilence;
  playable_audio_path: string | null;
  prepare_editor_data: EditorPreparationStatus;
  editor_preparation_status: EditorPreparationStatus;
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
  slideshow_project_exists: boolean;
  slideshow_active_asset_order: number[];
  slideshow_settings: SlideshowSettings;
  slideshow_audio_summary: SlideshowAudioSummary;
  set_slideshow_active_asset_order: null;
  set_slideshow_settings: null;
  import_slideshow: CollectionTransferResult;
  trackloom_sync_status: TrackLoomSyncStatus;
  trackloom_pair: TrackLoomSyncStatus;
  trackloom_unpair: TrackLoomSyncStatus;
  trackloom_pull_playlists: TrackLoomPullResult;
  trackloom_publish_collection: TrackLoomPublishResult;
  reorder_folder_assets: null;
  set_folder_asset_order: null;
  list_folder_asset_order: number[];
  rename_asset_file: AssetFileMove;
  move_asset_files: AssetFileMove[];
  move_assets_to_folder: AssetFileMove[];
  panorama_source_asset_ids: number[];
  generate_normal_maps: GeneratedOutput[];
  generate_specular_maps: GeneratedOutput[];
  crop_asset: Required<GeneratedOutput>;
  scale_image_asset: Required<GeneratedOutput>;
  sharpen_image_asset: Required<GeneratedOutput>;
  discard_effect_intermediates: null;
}

export type CommandResults = {
  [K in CommandName]: K extends keyof KnownResults ? KnownResults[K] : Json;
};
