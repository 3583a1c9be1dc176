// Every event the page listens to, with its payload: the back-end's job and change events, and the
// native menu's events (no payload).
import type { ImportProgress, Json, RegionExportProgress, WaveformProgress } from './commands';

export interface ChangedIds {
  asset_ids?: number[];
  [key: string]: Json | undefined;
}

// What a folder watch recorded: the ids of the files it added or updated, whether files went missing,
// and whether their previews are still to be made.
export interface FolderWatchUpdated {
  folder: string;
  ids: number[];
  missing: boolean;
  previews: boolean;
}

export interface BackendEvents {
  'import-progress': ImportProgress;
  'thumbnail-progress': ImportProgress;
  'analysis-progress': ImportProgress;
  'location-progress': ImportProgress;
  'loudness-progress': ImportProgress;
  'party-silence-progress': ImportProgress;
  'missing-search-progress': Json;
  'audio-waveform-progress': WaveformProgress;
  'audio-region-export-progress': RegionExportProgress;
  'video-region-export-progress': RegionExportProgress;
  'catalog-changed': ChangedIds | null;
  'search-metadata-changed': Json;
  'audio-analysis-updated': Json;
  'folder-watch-updated': FolderWatchUpdated | null;
  'folder-watch-error': Json;
  'folder-watch-state-changed': Json;
  'affinity-jobs-changed': Json;
  'topaz-job-status': Json;
}

// Between the main window and the full-screen window.
export interface MediaPlaybackState {
  currentTime: number;
  duration: number;
  playing: boolean;
}

export interface FullWindowClose {
  index: number;
  assetId: number | null;
  mediaTime: number;
  mediaPlaying: boolean;
  externalAudio: boolean;
}

export interface WindowEvents {
  'full-window-audio-state': MediaPlaybackState;
  'full-window-audio-action': { action: 'toggle' | 'seek' | 'set-time'; value: number };
  'full-window-close': FullWindowClose;
  'full-window-close-grid': Json;
  'full-window-action': { assetId: number; action: string };
}

export const menuEventNames = [
  'uninstall',
  'open-preferences',
  'trackloom-pair',
  'trackloom-pull',
  'trackloom-publish',
  'trackloom-unpair',
  'toggle-server-analyses',
  'select-crop',
  'iphone-download-selection',
  'iphone-delete-selection',
  'import-external-audio-analysis',
  'export-collection',
  'export-collection-slideshow',
  'import-collection',
  'import-slideshow',
  'save-catalog',
  'save-catalog-as',
  'reveal-catalog',
  'new-catalog',
  'open-catalog-backup',
  'compare-catalog-backup',
  'add-catalog',
  'replace-catalog',
  'select-ffmpeg-folder',
  // Known to the menu handler, though the menu holds no item for them.
  'open-import-folder',
  'refresh-active-folder',
  'remove-active-folder',
] as const;

export type MenuEvents = { [K in (typeof menuEventNames)[number]]: null };

export type EventMap = BackendEvents & MenuEvents & WindowEvents;
export type EventName = keyof EventMap;
