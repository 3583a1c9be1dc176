// The grid's red marking of a panorama's source images: asked of the back end for one panorama at a
// time. Only the newest request's answer is shown; until it comes the marking is empty, and a failure
// leaves it empty with the reason in the status line.
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord } from '../../platform/commands';
import { errorText } from '../../model/errors';
import { createStore, type Store } from '../store';

export interface PanoramaMarkingState {
  ids: ReadonlySet<number>;
}

export interface PanoramaMarkingDeps {
  api: Pick<BackendApi, 'panoramaSourceAssetIds'>;
  showStatus: (text: string, kind?: 'error') => void;
  // The record of the window's focused item, read anew; null when nothing is focused.
  focusedItem: () => Promise<AssetRecord | null>;
}

export interface PanoramaMarking {
  state: Store<PanoramaMarkingState>;
  // Marks the sources of the asset when it is a panorama; anything else leaves the marking alone.
  mark(asset: AssetRecord): Promise<void>;
  // Clears a shown marking; else marks the sources of the given asset, or of the focused item.
  toggle(asset?: AssetRecord | null): Promise<void>;
  clear(): void;
}

const none: ReadonlySet<number> = new Set();

export const isMarking = (s: PanoramaMarkingState) => s.ids.size > 0;

export function createPanoramaMarking(d: PanoramaMarkingDeps): PanoramaMarking {
  const state = createStore<PanoramaMarkingState>({ ids: none });
  // Counts requests and clearings, so that an answer arriving after either is dropped.
  let generation = 0;
  const show = (ids: ReadonlySet<number>) => state.update((s) => (s.ids === ids ? s : { ids }));
  const clear = () => {
    generation++;
    show(none);
  };

  const mark = async (asset: AssetRecord) => {
    if (!asset.panorama_sources) return;
    const asked = ++generation;
    show(none);
    try {
      const ids = await d.api.panoramaSourceAssetIds(asset.id);
      if (asked === generation) show(ids.length > 0 ? new Set(ids) : none);
    } catch (error) {
      if (asked !== generation) return;
      show(none);
      d.showStatus(errorText(error), 'error');
    }
  };

  return {
    state,
    mark,
    clear,
    async toggle(asset) {
      if (isMarking(state.get())) {
        clear();
        return;
      }
      const target = asset ?? (await d.focusedItem().catch(() => null));
      if (target) await mark(target);
    },
  };
}
