// The viewer's edit mode: which shown asset the cut editor holds, the playback it started from, and
// the editors it makes for the view.
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord } from '../../platform/commands';
import type { Platform } from '../../platform/platform';
import { mediaKind } from '../../model/mediaKinds';
import { createStore } from '../store';
import { createCutEditor, startCutLoad, type CutEditorOptions, type CutLoad } from './cutJobs';

export interface CutEditingState {
  assetId: number;
  video: boolean;
  position: number;
  playing: boolean;
}

export type CutEditorCallbacks = Omit<
  CutEditorOptions,
  'api' | 'platform' | 'takeEarlyLoad' | 'onSavesPending'
>;

export function createCutEditing(api: BackendApi, platform: Platform) {
  const state = createStore<CutEditingState | null>(null);
  // A region export runs: the catalogue may not be switched under it.
  let exporting = false;
  // The editor's first answers are asked for as edit mode is entered: the back end reads them while
  // the page builds the editor. The editor of that asset takes them once.
  let early: { assetId: number; load: CutLoad } | null = null;
  // The marker saves of editors that have closed: the next reading of the markers waits for them.
  let saves: Promise<void> = Promise.resolve();
  const takeEarly = (assetId: number) => {
    const e = early;
    early = null;
    return e?.assetId === assetId ? e.load : null;
  };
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
      const load = startCutLoad(api, asset.id, kind === 'video', saves);
      // Left before an editor took them, the answers go unread.
      for (const p of [load.info, load.wave, load.markers]) p?.catch(() => undefined);
      early = { assetId: asset.id, load };
      state.update(() => ({ assetId: asset.id, video: kind === 'video', position, playing }));
    },
    leave: () => {
      early = null;
      state.update(() => null);
    },
    editor: (callbacks: CutEditorCallbacks) =>
      createCutEditor({
        ...callbacks,
        api,
        platform,
        takeEarlyLoad: () => takeEarly(callbacks.asset.id),
        onSavesPending: (idle) => {
          const before = saves;
          saves = Promise.all([before, idle]).then(() => undefined);
        },
      }),
  };
}

export type CutEditing = ReturnType<typeof createCutEditing>;
