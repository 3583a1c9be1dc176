// The client object: one method per command, named after it in camelCase, building the argument
// object from its parameters in order. Scope fields are spread beside the other keys.
import type { AssetScope, CommandArgs, CommandName } from './commands';
import type { Platform } from './platform';
import { runAffinityOpening } from './affinityGuard';
import { editingCommands, withTemplate, type Call } from './editingApi';
import { isAffinityApp } from './texts';

type A<K extends CommandName> = CommandArgs[K];

export function createBackendApi(platform: Platform) {
  const call: Call = (cmd, args) => platform.invoke(cmd, args);
  const guarded = <T>(app: string | null, task: () => Promise<T>): Promise<T> =>
    app === null || isAffinityApp(app) ? runAffinityOpening(task) : task();
  const api = {
    initializeApp: () => call('initialize_app', {}),
    setServerAnalysesVisible: (visible: A<'set_server_analyses_visible'>['visible']) =>
      call('set_server_analyses_visible', { visible }),
    setViewerFullscreen: (fullscreen: A<'set_viewer_fullscreen'>['fullscreen']) =>
      call('set_viewer_fullscreen', { fullscreen }),
    stats: () => call('catalog_stats', {}),
    catalogInfo: () => call('catalog_info', {}),
    catalogBackupStatus: () => call('catalog_backup_status', {}),
    createCatalogBackup: () => call('create_catalog_backup', {}),
    pruneCatalogBackupsToThree: (backupPrefix: A<'prune_catalog_backups_to_three'>['backupPrefix']) =>
      call('prune_catalog_backups_to_three', { backupPrefix }),
    compareCatalogBackup: () => call('compare_catalog_backup', {}),
    cancelCatalogOperation: () => call('cancel_catalog_operation', {}),
    catalogCleanup: (kind: A<'catalog_cleanup'>['kind']) => call('catalog_cleanup', { kind }),
    revealSavedCatalogInFinder: () => call('reveal_saved_catalog_in_finder', {}),
    saveCatalog: () => call('save_catalog', {}),
    saveCatalogAs: () => call('save_catalog_as', {}),
    newCatalog: (name: A<'new_catalog'>['name']) => call('new_catalog', { name }),
    replaceCatalog: () => call('replace_catalog', {}),
    replaceCatalogFromBackup: () => call('replace_catalog_from_backup', {}),
    addCatalog: () => call('add_catalog', {}),
    manualFolderWatches: () => call('manual_folder_watches', {}),
    setManualFolderWatch: (
      path: A<'manual_folder_watch_set'>['path'],
      enabled: A<'manual_folder_watch_set'>['enabled'],
      recursive: A<'manual_folder_watch_set'>['recursive'],
    ) => call('manual_folder_watch_set', { path, enabled, recursive }),
    setManualFolderWatchScope: (recursive: A<'manual_folder_watch_scope'>['recursive']) =>
      call('manual_folder_watch_scope', { recursive }),
    iphoneListFiles: () => call('iphone_list_files', {}),
    iphoneThumbnail: (
      itemId: A<'iphone_thumbnail'>['itemId'],
      width: A<'iphone_thumbnail'>['width'],
      height: A<'iphone_thumbnail'>['height'],
    ) => call('iphone_thumbnail', { itemId, width, height }),
    iphoneDownloadFiles: (
      itemIds: A<'iphone_download_files'>['itemIds'],
      destination: A<'iphone_download_files'>['destination'],
      files: A<'iphone_download_files'>['files'],
    ) => call('iphone_download_files', { itemIds, destination, files }),
    iphoneDeleteFiles: (itemIds: A<'iphone_delete_files'>['itemIds']) =>
      call('iphone_delete_files', { itemIds }),
    moveExternalFilesToFolder: (
      sourcePaths: A<'move_external_files_to_folder'>['sourcePaths'],
      targetFolder: A<'move_external_files_to_folder'>['targetFolder'],
    ) => call('move_external_files_to_folder', { sourcePaths, targetFolder }),
    removeRootFolder: (path: A<'remove_root_folder'>['path']) => call('remove_root_folder', { path }),
    folderIsAvailable: (path: A<'folder_is_available'>['path']) => call('folder_is_available', { path }),
    listExcludedFolders: (parentPath: A<'list_excluded_folders'>['parentPath']) =>
      call('list_excluded_folders', { parentPath }),
    restoreExcludedFolders: (paths: A<'restore_excluded_folders'>['paths']) =>
      call('restore_excluded_folders', { paths }),
    findMissingAssets: (
      assetIds: A<'find_missing_assets'>['assetIds'],
      reportProgress: A<'find_missing_assets'>['reportProgress'] = false,
    ) => call('find_missing_assets', { assetIds, reportProgress }),
    cancelMissingSearch: () => call('cancel_missing_search', {}),
    startImport: (path: A<'start_import'>['path']) => call('start_import', { path }),
    refreshFolder: (path: A<'start_import'>['path']) => call('start_import', { path, refresh: true }),
    importProgress: () => call('import_progress', {}),
    cancelImport: () => call('cancel_import', {}),
    searchRelocatedFiles: (
      folder: A<'search_relocated_files'>['folder'],
      searchFolder: A<'search_relocated_files'>['searchFolder'],
    ) => call('search_relocated_files', { folder, searchFolder }),
    applyRelocatedFiles: (plan: A<'apply_relocated_files'>['plan']) =>
      call('apply_relocated_files', { plan }),
    cancelRelinkSearch: () => call('cancel_relink_search', {}),
    reassignSourceFolder: (
      path: A<'reassign_source_folder'>['path'],
      destination: A<'reassign_source_folder'>['destination'],
    ) => call('reassign_source_folder', { path, destination }),
    renameSourceFolder: (path: A<'rename_source_folder'>['path'], name: A<'rename_source_folder'>['name']) =>
      call('rename_source_folder', { path, name }),
    moveSourceFolder: (
      path: A<'move_source_folder'>['path'],
      targetParent: A<'move_source_folder'>['targetParent'],
    ) => call('move_source_folder', { path, targetParent }),
    createSourceSubfolder: (
      parentPath: A<'create_source_subfolder'>['parentPath'],
      name: A<'create_source_subfolder'>['name'],
    ) => call('create_source_subfolder', { parentPath, name }),
    updateAudioDuration: (
      assetId: A<'update_audio_duration'>['assetId'],
      durationSeconds: A<'update_audio_duration'>['durationSeconds'],
    ) => call('update_audio_duration', { assetId, durationSeconds }),
    audioTechnicalMetadata: (assetId: A<'audio_technical_metadata'>['assetId']) =>
      call('audio_technical_metadata', { assetId }),
    videoTechnicalMetadata: (assetId: A<'video_technical_metadata'>['assetId']) =>
      call('video_technical_metadata', { assetId }),
    playableVideoPath: (assetId: A<'playable_video_path'>['assetId']) =>
      call('playable_video_path', { assetId }),
    playableAudioPath: (assetId: A<'playable_audio_path'>['assetId']) =>
      call('playable_audio_path', { assetId }),
    missingMediaComponents: () => call('missing_media_components', {}),
    selectFfmpegFolder: () => call('select_ffmpeg_folder', {}),
    openFfmpegDownload: () => call('open_ffmpeg_download', {}),
    thumbnail: (id: A<'thumbnail_data'>['id']) => call('thumbnail_data', { id }),
    preview: (id: A<'preview_data'>['id']) => call('preview_data', { id }),
    refreshAssetPreview: (id: A<'refresh_asset_preview'>['id']) => call('refresh_asset_preview', { id }),
    requireFfmpeg: () => call('require_ffmpeg', {}),
    cancelMediaConversion: (requestId: A<'cancel_media_conversion'>['requestId']) =>
      call('cancel_media_conversion', { requestId }),
    convertVideoToMp4: (
      assetId: A<'convert_video_to_mp4'>['assetId'],
      quality: A<'convert_video_to_mp4'>['quality'],
      requestId: A<'convert_video_to_mp4'>['requestId'],
    ) =>
      withTemplate(quality, (t) =>
        call('convert_video_to_mp4', { assetId, quality, requestId, encodingCommand: t }),
      ),
    startThumbnailBackfill: () => call('start_thumbnail_backfill', {}),
    thumbnailProgress: () => call('thumbnail_progress', {}),
    cancelThumbnailBackfill: () => call('cancel_thumbnail_backfill', {}),
    cancelMediaAnalysis: (requestId: A<'cancel_media_analysis'>['requestId']) =>
      call('cancel_media_analysis', { requestId }),
    startMetadataBackfill: () => call('start_metadata_backfill', {}),
    assetStats: (query: A<'asset_stats'>['query'], scope: AssetScope) =>
      call('asset_stats', { query, ...scope }),
    countAssets: (query: A<'count_assets'>['query'], scope: AssetScope) =>
      call('count_assets', { query, ...scope }),
    listAssetIds: (
      query: A<'list_asset_ids'>['query'],
      scope: AssetScope,
      sortOrder: A<'list_asset_ids'>['sortOrder'],
    ) => call('list_asset_ids', { query, sortOrder, maxResults: null, ...scope }),
    listAssets: (
      offset: A<'list_assets'>['offset'],
      limit: A<'list_assets'>['limit'],
      query: A<'list_assets'>['query'],
      scope: AssetScope,
      sortOrder: A<'list_assets'>['sortOrder'],
    ) => call('list_assets', { offset, limit, query, sortOrder, ...scope }),
    assetDataForPath: (path: A<'asset_data_for_path'>['path']) => call('asset_data_for_path', { path }),
    assetData: (id: A<'asset_data'>['id']) => call('asset_data', { id }),
    findSimilarAssets: (
      assetId: A<'find_similar_assets'>['assetId'],
      maxDistance: A<'find_similar_assets'>['maxDistance'] = 26,
      limit: A<'find_similar_assets'>['limit'] = 1000,
    ) => call('find_similar_assets', { assetId, maxDistance, limit }),
    openMapCoordinates: (
      latitude: A<'open_map_coordinates'>['latitude'],
      longitude: A<'open_map_coordinates'>['longitude'],
    ) => call('open_map_coordinates', { latitude, longitude }),
    startAnalysisBackfill: () => call('start_analysis_backfill', {}),
    missingLocationAddressCount: () => call('missing_location_address_count', {}),
    unnamedPlaceStatus: () => call('unnamed_place_status', {}),
    startLocationAddressBackfill: () => call('start_location_address_backfill', {}),
    analysisProgress: () => call('analysis_progress', {}),
    locationAddressProgress: () => call('location_address_progress', {}),
    cancelAnalysisBackfill: () => call('cancel_analysis_backfill', {}),
    cancelLocationAddressBackfill: () => call('cancel_location_address_backfill', {}),
    listFolders: () => call('list_folders', {}),
    catalogNavigation: () => call('catalog_navigation', {}),
    listTimeBuckets: () => call('list_time_buckets', {}),
    listLocationBuckets: () => call('list_location_buckets', {}),
    resolveLocation: (
      query: A<'resolve_location'>['query'],
      latitude: A<'resolve_location'>['latitude'],
      longitude: A<'resolve_location'>['longitude'],
    ) => call('resolve_location', { query, latitude, longitude }),
    setAssetLocationAddress: (
      assetId: A<'set_asset_location_address'>['assetId'],
      address: A<'set_asset_location_address'>['address'],
    ) => call('set_asset_location_address', { assetId, address }),
    setAssetLocationAddresses: (
      assetIds: A<'set_asset_location_addresses'>['assetIds'],
      address: A<'set_asset_location_addresses'>['address'],
    ) => call('set_asset_location_addresses', { assetIds, address }),
    listFolderAssetOrder: (
      folderPath: A<'list_folder_asset_order'>['folderPath'],
      includeSubfolders: A<'list_folder_asset_order'>['includeSubfolders'],
    ) => call('list_folder_asset_order', { folderPath, includeSubfolders }),
    setAssetManualLocation: (
      assetIds: A<'set_asset_manual_location'>['assetIds'],
      location: A<'set_asset_manual_location'>['location'],
    ) => call('set_asset_manual_location', { assetIds, location }),
    listManualLocations: () => call('list_manual_locations', {}),
    createManualLocation: (name: A<'create_manual_location'>['name']) =>
      call('create_manual_location', { name }),
    setManualLocationPinned: (
      name: A<'set_manual_location_pinned'>['name'],
      pinned: A<'set_manual_location_pinned'>['pinned'],
    ) => call('set_manual_location_pinned', { name, pinned }),
    hideManualLocation: (name: A<'hide_manual_location'>['name']) => call('hide_manual_location', { name }),
    renameManualLocation: (
      previous: A<'rename_manual_location'>['previous'],
      replacement: A<'rename_manual_location'>['replacement'],
    ) => call('rename_manual_location', { previous, replacement }),
    trackLoomSyncStatus: () => call('trackloom_sync_status', {}),
    trackLoomPair: (code: A<'trackloom_pair'>['code']) => call('trackloom_pair', { code }),
    trackLoomUnpair: () => call('trackloom_unpair', {}),
    trackLoomPullPlaylists: () => call('trackloom_pull_playlists', {}),
    trackLoomPublishCollection: (nodeId: A<'trackloom_publish_collection'>['nodeId']) =>
      call('trackloom_publish_collection', { nodeId }),
    listCollections: () => call('list_collections', {}),
    createCollection: (name: A<'create_collection'>['name'], parentId: A<'create_collection'>['parentId']) =>
      call('create_collection', { name, parentId }),
    moveCollection: (nodeId: A<'move_collection'>['nodeId'], parentId: A<'move_collection'>['parentId']) =>
      call('move_collection', { nodeId, parentId }),
    moveCollectionAt: (
      nodeId: A<'move_collection_at'>['nodeId'],
      parentId: A<'move_collection_at'>['parentId'],
      targetId: A<'move_collection_at'>['targetId'],
      placement: A<'move_collection_at'>['placement'],
    ) => call('move_collection_at', { nodeId, parentId, targetId, placement }),
    renameCollection: (nodeId: A<'rename_collection'>['nodeId'], name: A<'rename_collection'>['name']) =>
      call('rename_collection', { nodeId, name }),
    deleteCollection: (nodeId: A<'delete_collection'>['nodeId']) => call('delete_collection', { nodeId }),
    addAssetsToCollection: (
      nodeId: A<'add_assets_to_collection'>['nodeId'],
      assetIds: A<'add_assets_to_collection'>['assetIds'],
    ) => call('add_assets_to_collection', { nodeId, assetIds }),
    removeAssetsFromCollection: (
      nodeId: A<'remove_assets_from_collection'>['nodeId'],
      assetIds: A<'remove_assets_from_collection'>['assetIds'],
    ) => call('remove_assets_from_collection', { nodeId, assetIds }),
    exportCollection: (
      nodeId: A<'export_collection'>['nodeId'],
      exportName: A<'export_collection'>['exportName'],
    ) => call('export_collection', { nodeId, exportName }),
    exportCollectionSlideshow: (
      nodeId: A<'export_collection_slideshow'>['nodeId'],
      sync: A<'export_collection_slideshow'>['sync'] = false,
    ) => call('export_collection_slideshow', { nodeId, sync }),
    importCollection: () => call('import_collection', {}),
    importSlideshow: () => call('import_slideshow', {}),
    reorderAssets: (
      nodeId: A<'reorder_assets'>['nodeId'],
      assetIds: A<'reorder_assets'>['assetIds'],
      targetAssetId: A<'reorder_assets'>['targetAssetId'],
      placeAfter: A<'reorder_assets'>['placeAfter'],
    ) => call('reorder_assets', { nodeId, assetIds, targetAssetId, placeAfter }),
    listCollectionAssetOrder: (nodeId: A<'list_collection_asset_order'>['nodeId']) =>
      call('list_collection_asset_order', { nodeId }),
    setCollectionAssetOrder: (
      nodeId: A<'set_collection_asset_order'>['nodeId'],
      assetIds: A<'set_collection_asset_order'>['assetIds'],
    ) => call('set_collection_asset_order', { nodeId, assetIds }),
    slideshowActiveAssetOrder: (collectionId: A<'slideshow_active_asset_order'>['collectionId']) =>
      call('slideshow_active_asset_order', { collectionId }),
    slideshowProjectExists: (collectionId: A<'slideshow_project_exists'>['collectionId']) =>
      call('slideshow_project_exists', { collectionId }),
    setSlideshowActiveAssetOrder: (
      collectionId: A<'set_slideshow_active_asset_order'>['collectionId'],
      assetIds: A<'set_slideshow_active_asset_order'>['assetIds'],
    ) => call('set_slideshow_active_asset_order', { collectionId, assetIds }),
    slideshowSettings: (collectionId: A<'slideshow_settings'>['collectionId']) =>
      call('slideshow_settings', { collectionId }),
    setSlideshowSettings: (
      collectionId: A<'set_slideshow_settings'>['collectionId'],
      settings: A<'set_slideshow_settings'>['settings'],
    ) => call('set_slideshow_settings', { collectionId, settings }),
    slideshowAudioSummary: (collectionId: A<'slideshow_audio_summary'>['collectionId']) =>
      call('slideshow_audio_summary', { collectionId }),
    renameAssetFile: (id: A<'rename_asset_file'>['id'], name: A<'rename_asset_file'>['name']) =>
      call('rename_asset_file', { id, name }),
    moveFileToFolderResolved: (
      assetId: A<'move_file_to_folder_resolved'>['assetId'],
      sourcePath: A<'move_file_to_folder_resolved'>['sourcePath'],
      targetFolder: A<'move_file_to_folder_resolved'>['targetFolder'],
      action: A<'move_file_to_folder_resolved'>['action'],
    ) => call('move_file_to_folder_resolved', { assetId, sourcePath, targetFolder, action }),
    moveAssetsToFolder: (
      assetIds: A<'move_assets_to_folder'>['assetIds'],
      targetFolder: A<'move_assets_to_folder'>['targetFolder'],
    ) => call('move_assets_to_folder', { assetIds, targetFolder }),
    moveAssetFiles: (moves: A<'move_asset_files'>['moves']) => call('move_asset_files', { moves }),
    ...editingCommands(call),
  };
  // Opening in Affinity runs one at a time across the page.
  const { openAssetWith, openAssetsWith, affinityStart, affinityReopen } = api;
  return {
    ...api,
    openAssetWith: (...p: Parameters<typeof openAssetWith>) => guarded(p[1], () => openAssetWith(...p)),
    openAssetsWith: (...p: Parameters<typeof openAssetsWith>) => guarded(p[1], () => openAssetsWith(...p)),
    affinityStart: (...p: Parameters<typeof affinityStart>) => guarded(null, () => affinityStart(...p)),
    affinityReopen: (...p: Parameters<typeof affinityReopen>) => guarded(null, () => affinityReopen(...p)),
  };
}

export type BackendApi = ReturnType<typeof createBackendApi>;
export type { AssetScope };
