// The client's commands of opening, editing, the editor, audio, remote work, imaging and the photo
// editor, one method per command as in the rest of the client.
import type { CommandArgs, CommandName, CommandResults } from './commands';
import { openWithReturnPreference, videoEncodingTemplate } from './storage';
import { isMac } from './texts';

type A<K extends CommandName> = CommandArgs[K];
export type Call = <K extends CommandName>(cmd: K, args: CommandArgs[K]) => Promise<CommandResults[K]>;

// Results are taken back only where the edit watch can follow the editor: on macOS and here on
// Linux, where the back-end finds the editor by its executable; elsewhere the files are just opened.
const watchOutputs = (app: string): boolean =>
  (isMac() || /Linux/.test(navigator.userAgent)) && openWithReturnPreference(app);

// The encoding template of a quality; an unknown quality rejects like a failed command.
export function withTemplate<T>(quality: string, run: (template: string) => Promise<T>): Promise<T> {
  let template: string;
  try {
    template = videoEncodingTemplate(quality);
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : error);
  }
  return run(template);
}

export function editingCommands(call: Call) {
  return {
    copyAssetFile: (id: A<'copy_asset_file'>['id']) => call('copy_asset_file', { id }),
    revealAssetInFinder: (id: A<'reveal_asset_in_finder'>['id']) => call('reveal_asset_in_finder', { id }),
    revealFolderInFinder: (path: A<'reveal_folder_in_finder'>['path']) =>
      call('reveal_folder_in_finder', { path }),
    openAssetWith: (
      id: A<'open_asset_with'>['id'],
      appName: A<'open_asset_with'>['appName'],
      collectionId: A<'open_asset_with'>['collectionId'] = null,
    ) => call('open_asset_with', { id, appName, collectionId, watchOutputs: watchOutputs(appName) }),
    openAssetsWith: (
      ids: A<'open_assets_with'>['ids'],
      appName: A<'open_assets_with'>['appName'],
      collectionId: A<'open_assets_with'>['collectionId'] = null,
    ) => call('open_assets_with', { ids, appName, collectionId, watchOutputs: watchOutputs(appName) }),
    stopEditorReturn: (appName: A<'stop_editor_return'>['appName']) =>
      call('stop_editor_return', { appName }),
    chooseOpenWithApp: () => call('choose_open_with_app', {}),
    installedOpenWithApps: (apps: A<'installed_open_with_apps'>['apps']) =>
      call('installed_open_with_apps', { apps }),
    shareAssetWith: (id: A<'share_asset_with'>['id'], destination: A<'share_asset_with'>['destination']) =>
      call('share_asset_with', { id, destination }),
    removeAssetsFromCatalog: (assetIds: A<'remove_assets_from_catalog'>['assetIds']) =>
      call('remove_assets_from_catalog', { assetIds }),
    restoreAssetsToCatalog: (snapshots: A<'restore_assets_to_catalog'>['snapshots']) =>
      call('restore_assets_to_catalog', { snapshots }),
    trashAssets: (assetIds: A<'trash_assets'>['assetIds']) => call('trash_assets', { assetIds }),
    restoreTrashedAssets: (assetIds: A<'restore_trashed_assets'>['assetIds']) =>
      call('restore_trashed_assets', { assetIds }),
    chooseFolder: (initialDirectory: A<'choose_folder'>['initialDirectory']) =>
      call('choose_folder', { initialDirectory }),
    modifyAssetKeywords: (
      assetIds: A<'modify_asset_keywords'>['assetIds'],
      previous: A<'modify_asset_keywords'>['previous'],
      replacement: A<'modify_asset_keywords'>['replacement'],
    ) => call('modify_asset_keywords', { assetIds, previous, replacement }),
    assetKeywordSnapshots: (assetIds: A<'asset_keyword_snapshots'>['assetIds']) =>
      call('asset_keyword_snapshots', { assetIds }),
    restoreAssetKeywordSnapshots: (snapshots: A<'restore_asset_keyword_snapshots'>['snapshots']) =>
      call('restore_asset_keyword_snapshots', { snapshots }),
    reorderFolderAssets: (
      folderPath: A<'reorder_folder_assets'>['folderPath'],
      assetIds: A<'reorder_folder_assets'>['assetIds'],
      targetAssetId: A<'reorder_folder_assets'>['targetAssetId'],
      placeAfter: A<'reorder_folder_assets'>['placeAfter'],
      includeSubfolders: A<'reorder_folder_assets'>['includeSubfolders'],
      initialOrder: A<'reorder_folder_assets'>['initialOrder'],
    ) =>
      call('reorder_folder_assets', {
        folderPath,
        assetIds,
        targetAssetId,
        placeAfter,
        includeSubfolders,
        initialOrder,
      }),
    setFolderAssetOrder: (
      folderPath: A<'set_folder_asset_order'>['folderPath'],
      assetIds: A<'set_folder_asset_order'>['assetIds'],
    ) => call('set_folder_asset_order', { folderPath, assetIds }),
    setRating: (id: A<'set_rating'>['id'], rating: A<'set_rating'>['rating']) =>
      call('set_rating', { id, rating }),
    setAssetKeywords: (
      assetIds: A<'set_asset_keywords'>['assetIds'],
      keywords: A<'set_asset_keywords'>['keywords'],
      append: A<'set_asset_keywords'>['append'],
    ) => call('set_asset_keywords', { assetIds, keywords, append }),
    setAssetManualDate: (
      assetIds: A<'set_asset_manual_date'>['assetIds'],
      date: A<'set_asset_manual_date'>['date'],
    ) => call('set_asset_manual_date', { assetIds, date }),
    analysisCleanup: (keys: A<'analysis_cleanup'>['keys']) => call('analysis_cleanup', { keys }),
    videoFrameRate: (id: A<'video_frame_rate'>['id']) => call('video_frame_rate', { id }),
    saveVideoFrame: (
      id: A<'save_video_frame'>['id'],
      imageBase64: A<'save_video_frame'>['imageBase64'],
      snapshotFormat: A<'save_video_frame'>['snapshotFormat'],
      frameNumber: A<'save_video_frame'>['frameNumber'],
    ) => call('save_video_frame', { id, imageBase64, snapshotFormat, frameNumber }),
    prepareEditorData: (assetIds: A<'prepare_editor_data'>['assetIds']) =>
      call('prepare_editor_data', { assetIds }),
    editorPreparationStatus: () => call('editor_preparation_status', {}),
    editorPreparationControl: (action: A<'editor_preparation_control'>['action']) =>
      call('editor_preparation_control', { action }),
    editorPreparationActivity: (busy: A<'editor_preparation_activity'>['busy']) =>
      call('editor_preparation_activity', { busy }),
    editorDataAvailability: (assetIds: A<'editor_data_availability'>['assetIds']) =>
      call('editor_data_availability', { assetIds }),
    videoStepTime: (
      assetId: A<'video_step_time'>['assetId'],
      time: A<'video_step_time'>['time'],
      direction: A<'video_step_time'>['direction'],
    ) => call('video_step_time', { assetId, time, direction }),
    videoKeyframes: (
      assetId: A<'video_keyframes'>['assetId'],
      requestId: A<'video_keyframes'>['requestId'],
    ) => call('video_keyframes', { assetId, requestId }),
    videoEditInfo: (assetId: A<'video_edit_info'>['assetId']) => call('video_edit_info', { assetId }),
    videoFilmstrip: (
      assetId: A<'video_filmstrip'>['assetId'],
      start: A<'video_filmstrip'>['start'],
      end: A<'video_filmstrip'>['end'],
      times: A<'video_filmstrip'>['times'],
    ) => call('video_filmstrip', { assetId, start, end, times }),
    videoCutPlan: (
      assetId: A<'video_cut_plan'>['assetId'],
      regions: A<'video_cut_plan'>['regions'],
      reencode: A<'video_cut_plan'>['reencode'],
    ) => call('video_cut_plan', { assetId, regions, reencode }),
    exportVideoRegions: (
      assetId: A<'export_video_regions'>['assetId'],
      regions: A<'export_video_regions'>['regions'],
      jobId: A<'export_video_regions'>['jobId'],
      reencode: A<'export_video_regions'>['reencode'],
      quality: A<'export_video_regions'>['quality'],
    ) =>
      reencode
        ? withTemplate(quality, (t) =>
            call('export_video_regions', { assetId, regions, jobId, reencode, quality, encodingCommand: t }),
          )
        : call('export_video_regions', { assetId, regions, jobId, reencode, quality, encodingCommand: null }),
    audioAnalysis: (assetId: A<'audio_analysis'>['assetId']) => call('audio_analysis', { assetId }),
    audioTextTrack: (assetId: A<'audio_text_track'>['assetId']) => call('audio_text_track', { assetId }),
    setAudioMetadata: (
      assetIds: A<'set_audio_metadata'>['assetIds'],
      field: A<'set_audio_metadata'>['field'],
      value: A<'set_audio_metadata'>['value'],
    ) => call('set_audio_metadata', { assetIds, field, value }),
    partySilence: (assetId: A<'party_silence'>['assetId']) => call('party_silence', { assetId }),
    startPartySilenceAnalysis: (assetIds: A<'start_party_silence_analysis'>['assetIds']) =>
      call('start_party_silence_analysis', { assetIds }),
    startLoudnessAnalysis: (assetIds: A<'start_loudness_analysis'>['assetIds']) =>
      call('start_loudness_analysis', { assetIds }),
    loudnessProgress: () => call('loudness_progress', {}),
    cancelLoudnessAnalysis: () => call('cancel_loudness_analysis', {}),
    cachedLoudnessGain: (assetId: A<'cached_loudness_gain'>['assetId']) =>
      call('cached_loudness_gain', { assetId }),
    partySilenceProgress: () => call('party_silence_progress', {}),
    cancelPartySilenceAnalysis: () => call('cancel_party_silence_analysis', {}),
    importExternalAudioAnalysis: () => call('import_external_audio_analysis', {}),
    convertAssetToM4a: (
      assetId: A<'convert_asset_to_m4a'>['assetId'],
      requestId: A<'convert_asset_to_m4a'>['requestId'],
    ) => call('convert_asset_to_m4a', { assetId, requestId }),
    audioPreviewSamples: (
      assetId: A<'audio_preview_samples'>['assetId'],
      time: A<'audio_preview_samples'>['time'],
    ) => call('audio_preview_samples', { assetId, time }),
    audioMarkerState: (assetId: A<'audio_marker_state'>['assetId']) =>
      call('audio_marker_state', { assetId }),
    saveAudioMarkers: (
      assetId: A<'save_audio_markers'>['assetId'],
      catalogPath: A<'save_audio_markers'>['catalogPath'],
      sourcePath: A<'save_audio_markers'>['sourcePath'],
      markers: A<'save_audio_markers'>['markers'],
    ) => call('save_audio_markers', { assetId, catalogPath, sourcePath, markers }),
    audioWaveform: (
      assetId: A<'audio_waveform'>['assetId'],
      start?: A<'audio_waveform'>['start'],
      end?: A<'audio_waveform'>['end'],
      requestId?: A<'audio_waveform'>['requestId'],
    ) => call('audio_waveform', { assetId, start, end, requestId }),
    exportAudioRegions: (
      assetId: A<'export_audio_regions'>['assetId'],
      regions: A<'export_audio_regions'>['regions'],
      jobId: A<'export_audio_regions'>['jobId'],
      reencode: A<'export_audio_regions'>['reencode'],
    ) => call('export_audio_regions', { assetId, regions, jobId, reencode }),
    trimAudioAsset: (
      assetId: A<'trim_audio_asset'>['assetId'],
      start: A<'trim_audio_asset'>['start'],
      end: A<'trim_audio_asset'>['end'],
    ) => call('trim_audio_asset', { assetId, start, end }),
    remoteEditorJobs: () => call('remote_editor_jobs', {}),
    importRemoteEditorJob: (
      serverId: A<'import_remote_editor_job'>['serverId'],
      key: A<'import_remote_editor_job'>['key'],
    ) => call('import_remote_editor_job', { serverId, key }),
    cancelRemoteEditorJob: (
      serverId: A<'cancel_remote_editor_job'>['serverId'],
      key: A<'cancel_remote_editor_job'>['key'],
    ) => call('cancel_remote_editor_job', { serverId, key }),
    remoteVideoSettings: () => call('remote_video_settings', {}),
    saveRemoteVideoSettings: (settings: A<'save_remote_video_settings'>['settings']) =>
      call('save_remote_video_settings', { settings }),
    checkRemoteVideoServer: (server: A<'check_remote_video_server'>['server']) =>
      call('check_remote_video_server', { server }),
    loadUserEffectPresets: () => call('load_user_effect_presets', {}),
    saveUserEffectPresets: (presets: A<'save_user_effect_presets'>['presets']) =>
      call('save_user_effect_presets', { presets }),
    rotateAsset: (id: A<'rotate_asset'>['id'], direction: A<'rotate_asset'>['direction']) =>
      call('rotate_asset', { id, direction }),
    openOpenaiCreditGrants: () => call('open_openai_credit_grants', {}),
    panoramaSourceAssetIds: (id: A<'panorama_source_asset_ids'>['id']) =>
      call('panorama_source_asset_ids', { id }),
    scaleImageAsset: (
      assetId: A<'scale_image_asset'>['assetId'],
      width: A<'scale_image_asset'>['width'],
      height: A<'scale_image_asset'>['height'],
    ) => call('scale_image_asset', { assetId, width, height }),
    sharpenImageAsset: (
      assetId: A<'sharpen_image_asset'>['assetId'],
      strength: A<'sharpen_image_asset'>['strength'],
    ) => call('sharpen_image_asset', { assetId, strength }),
    cropAsset: (
      assetId: A<'crop_asset'>['assetId'],
      cropX: A<'crop_asset'>['cropX'],
      cropY: A<'crop_asset'>['cropY'],
      cropWidth: A<'crop_asset'>['cropWidth'],
      cropHeight: A<'crop_asset'>['cropHeight'],
      outputWidth: A<'crop_asset'>['outputWidth'],
      outputHeight: A<'crop_asset'>['outputHeight'],
      cropZoom: A<'crop_asset'>['cropZoom'],
      cropOffsetX: A<'crop_asset'>['cropOffsetX'],
      cropOffsetY: A<'crop_asset'>['cropOffsetY'],
      cropRotation: A<'crop_asset'>['cropRotation'],
      fixedOutput: A<'crop_asset'>['fixedOutput'] = false,
    ) =>
      call('crop_asset', {
        assetId,
        cropX,
        cropY,
        cropWidth,
        cropHeight,
        outputWidth,
        outputHeight,
        cropZoom,
        cropOffsetX,
        cropOffsetY,
        cropRotation,
        fixedOutput,
      }),
    openaiApiKeyConfigured: () => call('openai_api_key_configured', {}),
    topazApiKeyConfigured: () => call('topaz_api_key_configured', {}),
    saveOpenaiApiKey: (apiKey: A<'save_openai_api_key'>['apiKey']) => call('save_openai_api_key', { apiKey }),
    saveTopazApiKey: (apiKey: A<'save_topaz_api_key'>['apiKey']) => call('save_topaz_api_key', { apiKey }),
    removeOpenaiApiKey: () => call('remove_openai_api_key', {}),
    removeTopazApiKey: () => call('remove_topaz_api_key', {}),
    testOpenaiApiKey: () => call('test_openai_api_key', {}),
    listOpenaiImageModels: () => call('list_openai_image_models', {}),
    retouchImagesWithOpenai: (
      assetIds: A<'retouch_images_with_openai'>['assetIds'],
      instruction: A<'retouch_images_with_openai'>['instruction'],
      model: A<'retouch_images_with_openai'>['model'],
      output: A<'retouch_images_with_openai'>['output'],
    ) => call('retouch_images_with_openai', { assetIds, instruction, model, output }),
    discardEffectIntermediates: (
      assetIds: A<'discard_effect_intermediates'>['assetIds'],
      sourceAssetId: A<'discard_effect_intermediates'>['sourceAssetId'],
      finalAssetId: A<'discard_effect_intermediates'>['finalAssetId'],
    ) => call('discard_effect_intermediates', { assetIds, sourceAssetId, finalAssetId }),
    upscaleImageWithTopaz: (
      assetId: A<'upscale_image_with_topaz'>['assetId'],
      model: A<'upscale_image_with_topaz'>['model'],
    ) => call('upscale_image_with_topaz', { assetId, model }),
    generateNormalMaps: (assetIds: A<'generate_normal_maps'>['assetIds']) =>
      call('generate_normal_maps', { assetIds }),
    generateSpecularMaps: (assetIds: A<'generate_specular_maps'>['assetIds']) =>
      call('generate_specular_maps', { assetIds }),
    affinitySessionStatus: () => call('affinity_session_status', {}),
    affinityReopen: (id: A<'affinity_reopen'>['id'], appName: A<'affinity_reopen'>['appName']) =>
      call('affinity_reopen', { id, appName }),
    affinityEnd: (id: A<'affinity_end'>['id']) => call('affinity_end', { id }),
    affinityJobs: () => call('affinity_jobs', {}),
    affinityStart: (assetId: A<'affinity_start'>['assetId'], appName: A<'affinity_start'>['appName']) =>
      call('affinity_start', { assetId, appName }),
    affinityFinish: (id: A<'affinity_finish'>['id'], quality: A<'affinity_finish'>['quality']) =>
      call('affinity_finish', { id, quality }),
  };
}
