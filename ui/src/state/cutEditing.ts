// The viewer's edit mode: which shown asset the cut editor holds, the playback it started from, and
// the editors it makes for the view.
import type { BackendApi } from '../platform/backendApi';
import type { AssetRecord } from '../platform/commands';
import type { Platform } from '../platform/platform';
import { mediaKind } from '../model/mediaKinds';
import { createStore } from './store';
import { createCutEditor, type CutEditorOptions } from './cutJobs';

export interface CutEditingState {
  assetId: number;
  video: boolean;
  position: number;
  playing: boolean;
}

export type CutEditorCallbacks = Omit<CutEditorOptions, 'api' | 'platform'>;

export function createCutEditing(api: BackendApi, platform: Platform) {
  const state = createStore<CutEditingState | null>(null);
  // A region export runs: the catalogue may not be switched under it.
  let exporting = false;
  return {
    state,
    setExporting(busy: boolean) {
      exporting = busy;
    },
    switchBlocker: () =>
      exporting ? 'Bitte den Medienexport vor dem Katalogwechsel abschließen lassen.' : null,
    // Only audio and video files are cut.
    canEdit: (asset: AssetRecord) =>
      mediaKind(asset.extension) === 'video' || mediaKind(asset.extension) === 'audio',
    enter(asset: AssetRecord, position: number, playing: boolean) {
      const kind = mediaKind(asset.extension);
      if (kind !== 'video' && kind !== 'audio') return;
      state.update(() => ({ assetId: asset.id, video: kind === 'video', position, playing }));
    },
    leave: () => state.update(() => null),
    editor: (callbacks: CutEditorCallbacks) => createCutEditor({ ...callbacks, api, platform }),
  };
}

export type CutEditing = ReturnType<typeof createCutEditing>;
