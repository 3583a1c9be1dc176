// Normal, texture and specular maps of pictures, asked for from the grid, the viewer or the slideshow
// editor. Normal and texture maps share one guard and texture and specular maps another, so a second
// request of a running kind is ignored. The maps land beside their sources; the grid then shows them
// with the last one revealed.
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord, GeneratedOutput } from '../../platform/records';
import { errorText } from '../../model/errors';
import { mediaKind } from '../../model/mediaKinds';
import { allScope } from '../../model/scope';
import { mapsDoneText, mapsStartText, type MapKind } from '../../model/textureMaps';
import { createStore, type Store } from '../store';

export type MapsRunning = Record<MapKind, boolean>;

export interface TextureMapsDeps {
  api: Pick<BackendApi, 'generateNormalMaps' | 'generateSpecularMaps' | 'listAssets'>;
  selection: () => ReadonlySet<number>;
  showStatus: (text: string, kind?: 'error') => void;
  // In the status line and the message box.
  showFailure: (text: string) => void;
  dropThumbnails: (ids: readonly number[]) => void;
  reload: () => Promise<void>;
  reveal: (id: number) => void;
  nextFrame?: () => Promise<void>;
}

export interface TextureMaps {
  state: Store<MapsRunning>;
  run(kind: MapKind, asset: AssetRecord): Promise<void>;
}

// Records of the selection are read a page at a time.
const recordPage = 200;

const animationFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

// The kind that shows its overlay while several run: the texture maps include the other two.
export function shownMapKind(s: MapsRunning): MapKind | null {
  if (s.texture) return 'texture';
  if (s.normal) return 'normal';
  return s.specular ? 'specular' : null;
}

const busy = (s: MapsRunning, kind: MapKind) =>
  kind === 'texture' ? s.normal || s.texture || s.specular : s[kind] || s.texture;

export function createTextureMaps(d: TextureMapsDeps): TextureMaps {
  const state = createStore<MapsRunning>({ normal: false, texture: false, specular: false });
  const nextFrame = d.nextFrame ?? animationFrame;

  // The selection when the asset is part of it, else the asset; pictures only, in the selection's order.
  const pictureIds = async (asset: AssetRecord): Promise<number[]> => {
    const selection = d.selection();
    if (!selection.has(asset.id)) return mediaKind(asset.extension) === 'image' ? [asset.id] : [];
    const ids = [...selection];
    const pictures = new Set<number>();
    for (let i = 0; i < ids.length; i += recordPage) {
      const page = ids.slice(i, i + recordPage);
      const records = await d.api.listAssets(0, page.length, '', { ...allScope, assetIds: page }, 'name_asc');
      for (const r of records) if (mediaKind(r.extension) === 'image') pictures.add(r.id);
    }
    return ids.filter((id) => pictures.has(id));
  };

  const generate = async (kind: MapKind, ids: number[]): Promise<GeneratedOutput[]> => {
    if (kind === 'specular') return d.api.generateSpecularMaps(ids);
    const normal = await d.api.generateNormalMaps(ids);
    return kind === 'texture' ? [...normal, ...(await d.api.generateSpecularMaps(ids))] : normal;
  };

  return {
    state,
    async run(kind, asset) {
      if (busy(state.get(), kind)) return;
      state.update((s) => ({ ...s, [kind]: true }));
      try {
        const ids = await pictureIds(asset);
        if (ids.length === 0) return;
        d.showStatus(mapsStartText(kind, ids.length));
        // The overlay and the status are drawn before the work starts.
        await nextFrame();
        const outputs = await generate(kind, ids);
        d.dropThumbnails(outputs.map((o) => o.asset_id));
        await d.reload();
        const last = outputs.at(-1);
        if (last) d.reveal(last.asset_id);
        d.showStatus(mapsDoneText(kind, outputs));
      } catch (error) {
        d.showFailure(errorText(error));
      } finally {
        state.update((s) => ({ ...s, [kind]: false }));
      }
    },
  };
}
