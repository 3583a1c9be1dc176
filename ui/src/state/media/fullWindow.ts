// The full-screen window's model: the sequence it steps through (the main window's scope, search and
// sort order, or its device list), the asset at the current index with its source, the removals with
// their reload, and the ways the window closes. Answers for an index that has been left are dropped.
import type { AssetRecord, AssetScope } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import type { MediaPlaybackState } from '../../platform/events';
import type { Platform } from '../../platform/platform';
import { cacheBustedMediaUrl } from '../../platform/media';
import { errorText, isCommandNotFound } from '../../model/errors';
import {
  iphoneSubstitute,
  readIPhoneHandOver,
  readScopeHandOver,
  type FullIPhoneItem,
  type FullParams,
} from '../../model/fullWindow';
import { iphoneItemId, isIPhonePath } from '../../model/iphone';
import { orientedJpegDataUrl } from '../../model/jpegOrientation';
import { mediaKind } from '../../model/mediaKinds';
import { findNextVideoIndex } from '../../model/nextVideo';
import { fullIPhonePrefix, fullScopePrefix, isMpg, mpgMessage } from '../../model/viewerOpening';
import { createStore, type Store } from '../store';
import type { ViewerMedia } from './viewerMedia';

export const fullIPhoneEdge = 2400;
export const loadFailed = 'Bild konnte nicht geladen werden.';
export const noPreview = 'Für dieses Bild konnte keine Ansicht erzeugt werden.';
const aifFamily = new Set(['aif', 'aiff', 'aifc']);

export interface FullState {
  index: number;
  count: number;
  asset: AssetRecord | null;
  src: string | null;
  error: string | null;
  // The mpg message is open.
  mpg: boolean;
  previewTried: boolean;
  cover: string | null;
  fps: number;
  // Counts the times the shown asset was loaded anew (an index change, a reload, a rotation).
  loads: number;
  trashQuestion: boolean;
  rotating: boolean;
  normalMaps: boolean;
  specularMap: boolean;
  mainAudio: MediaPlaybackState;
  // Which of the optional back-end commands answer.
  caps: { rotate: boolean; normalMaps: boolean; specularMap: boolean };
  // The window (made hidden) has been shown.
  shown: boolean;
}

export interface FullDeps {
  api: BackendApi;
  platform: Platform;
  media: Pick<ViewerMedia, 'source' | 'frameRate' | 'cover' | 'preview'>;
  params: FullParams;
  // The explicit id list of the scope, and the device list, as handed over.
  assetIds: number[] | null;
  iphoneItems: FullIPhoneItem[];
  // What the shown media element plays at this moment (0 and not playing without one).
  playback: () => { time: number; playing: boolean };
  // The cached thumbnail of an asset is dropped.
  dropThumbnail: (id: number) => void;
}

export function createFullWindow(d: FullDeps) {
  const { api, platform, params } = d;
  const scope: AssetScope = { ...params.scope, assetIds: d.assetIds };
  const device = params.iphoneItem !== null;
  const state: Store<FullState> = createStore<FullState>({
    index: params.index,
    count: params.count,
    asset: null,
    src: null,
    error: null,
    mpg: false,
    previewTried: false,
    cover: null,
    fps: 25,
    loads: 0,
    trashQuestion: false,
    rotating: false,
    normalMaps: false,
    specularMap: false,
    mainAudio: { currentTime: params.mediaTime, duration: 0, playing: params.mediaPlaying },
    caps: { rotate: false, normalMaps: false, specularMap: false },
    shown: false,
  });
  const set = (change: Partial<FullState>) => state.update((s) => ({ ...s, ...change }));
  const fail = (error: unknown) => set({ error: errorText(error) });
  let generation = 0;
  let closing = false;

  // Once per window, at the first thing there is to see.
  const show = () => {
    if (state.get().shown) return;
    set({ shown: true });
    void platform.showWindow().catch(() => undefined);
  };

  const listed = async (index: number): Promise<AssetRecord | null> => {
    const page = await api.listAssets(index, 1, params.query, scope, params.sortOrder);
    return Array.isArray(page) && page[0] ? page[0] : null;
  };

  // Shows `asset`: its source, then its playable form, its cover or its frame rate.
  // The neighbours of the shown picture, listed and fetched ahead so that a step finds them ready: by
  // index, with the address the picture was fetched at (another address would fetch it again).
  type Ahead = {
    asset: AssetRecord;
    src: string | null;
    image?: HTMLImageElement;
    decoded?: Promise<unknown>;
  };
  let ahead = new Map<number, Ahead>();
  const dropAhead = () => {
    for (const a of ahead.values()) if (a.image) a.image.src = '';
    ahead = new Map();
  };
  const fetchAhead = (index: number) => {
    const kept = new Map<number, Ahead>();
    for (const [i, a] of ahead) {
      if (Math.abs(i - index) <= 1 && i !== index) kept.set(i, a);
      else if (a.image) a.image.src = '';
    }
    ahead = kept;
    const count = state.get().count;
    for (const i of [index + 1, index - 1]) {
      if (i < 0 || i >= count || ahead.has(i)) continue;
      const mine = generation;
      listed(i).then(
        (asset) => {
          if (!asset || mine !== generation || ahead.has(i)) return;
          const entry: Ahead = {
            asset,
            src: null,
          };
          if (mediaKind(asset.extension) === 'image' && !isMpg(asset)) {
            entry.src = d.media.source(asset).first;
            if (entry.src && typeof Image !== 'undefined') {
              entry.image = new Image();
              entry.image.src = entry.src;
              // Decoded ahead too: the step then only draws it.
              entry.decoded = entry.image.decode?.().catch(() => undefined);
            }
          }
          ahead.set(i, entry);
        },
        () => undefined,
      );
    }
  };

  // A picture's neighbours are fetched once it is painted, so that their reading and decoding do not
  // compete with the step the user waits for; anything else fetches them at once.
  let aheadPending: number | null = null;
  const aheadAfter = (index: number, asset: AssetRecord) => {
    if (mediaKind(asset.extension) === 'image' && !isMpg(asset) && state.get().src) aheadPending = index;
    else {
      aheadPending = null;
      fetchAhead(index);
    }
  };

  const present = (asset: AssetRecord, alive: () => boolean) => {
    set({ asset, error: null, previewTried: false, cover: null, fps: 25, loads: state.get().loads + 1 });
    if (isMpg(asset)) {
      set({ src: null, mpg: true });
      show();
      return;
    }
    const ext = asset.extension.toLowerCase();
    const source = d.media.source(asset);
    set({ src: aifFamily.has(ext) && !params.externalAudio ? null : source.first });
    void source.final.then((r) => {
      if (!alive()) return;
      if (r.error) {
        set({ error: r.error });
        show();
      } else if (r.src) set({ src: r.src });
    });
    const kind = mediaKind(ext);
    if (kind === 'audio') void d.media.cover(asset.id).then((cover) => alive() && set({ cover }));
    if (kind === 'video') void d.media.frameRate(asset.id).then((fps) => alive() && set({ fps }));
  };

  const presentDevice = (index: number, alive: () => boolean) => {
    const item = d.iphoneItems[index] ?? params.iphoneItem;
    if (!item) return;
    const asset = iphoneSubstitute(item);
    set({ asset, src: null, error: null, previewTried: false, cover: null, loads: state.get().loads + 1 });
    api.iphoneThumbnail(item.id, fullIPhoneEdge, fullIPhoneEdge).then(
      async (base64) => {
        const src = await orientedJpegDataUrl(String(base64));
        if (alive()) set({ src });
      },
      (error) => {
        if (!alive()) return;
        fail(error);
        show();
      },
    );
  };

  const fullWindow = {
    state,
    scope,
    device,
    show,

    // Probes the optional commands: any answer but "not found" says the command is there.
    probe() {
      for (const [cmd, cap] of [
        ['rotate_asset', 'rotate'],
        ['generate_normal_maps', 'normalMaps'],
        ['generate_specular_maps', 'specularMap'],
      ] as const)
        platform.invoke(cmd, {} as never).then(
          () => state.update((s) => ({ ...s, caps: { ...s.caps, [cap]: true } })),
          (e) =>
            !isCommandNotFound(e, cmd) && state.update((s) => ({ ...s, caps: { ...s.caps, [cap]: true } })),
        );
    },

    async load(index: number) {
      const mine = ++generation;
      const alive = () => mine === generation;
      const early = device ? undefined : ahead.get(index);
      if (early?.src && !(params.assetId !== null && index === params.index)) {
        // One change for the whole step: a fetched picture is drawn with the next render.
        // Swapped in decoded, so that the frame after the step only draws it.
        if (early.decoded) await early.decoded;
        if (!alive()) return;
        const { asset, src } = early;
        const loads = state.get().loads + 1;
        set({ index, asset, src, loads, error: null, previewTried: false, cover: null, fps: 25, mpg: false });
        aheadAfter(index, asset);
        return;
      }
      set({ index, error: null, previewTried: false });
      if (device) {
        presentDevice(index, alive);
        return;
      }
      try {
        let asset = await listed(index);
        // The asset the main window named is shown first, even when it moved in the list meanwhile.
        if (params.assetId !== null && index === params.index && asset?.id !== params.assetId)
          asset = (await api.assetData(params.assetId)) ?? asset;
        if (!alive()) return;
        if (!asset) {
          set({ asset: null, src: null, error: loadFailed });
          show();
          return;
        }
        present(asset, alive);
        aheadAfter(index, asset);
      } catch (error) {
        if (!alive()) return;
        fail(error);
        show();
      }
    },

    // The shown picture is painted: now its neighbours.
    pictureShown() {
      const index = aheadPending;
      aheadPending = null;
      if (index !== null && index === state.get().index) fetchAhead(index);
    },

    navigate(direction: 1 | -1) {
      const next = state.get().index + direction;
      if (next >= 0 && next < state.get().count) void fullWindow.load(next);
    },

    // The first failure of the image tries its preview; a second one is the error.
    imageFailed() {
      const s = state.get();
      if (!s.asset || device) {
        set({ error: noPreview });
        show();
        return;
      }
      if (s.previewTried) {
        set({ error: noPreview });
        show();
        return;
      }
      set({ previewTried: true });
      const mine = generation;
      void d.media.preview(s.asset.id).then((url) => {
        if (mine !== generation) return;
        if (url) set({ src: url });
        else {
          set({ error: noPreview });
          show();
        }
      });
    },

    async skipToVideo(direction: 1 | -1) {
      const s = state.get();
      if (!s.asset) return;
      const before = s.asset.id;
      const lister = device
        ? (offset: number, limit: number) => Promise.resolve(d.iphoneItems.slice(offset, offset + limit))
        : (offset: number, limit: number) =>
            api.listAssets(offset, limit, params.query, scope, params.sortOrder) as Promise<AssetRecord[]>;
      try {
        const found = await findNextVideoIndex(s.index, s.count, direction, lister);
        if (found !== null && state.get().asset?.id === before) await fullWindow.load(found);
      } catch (error) {
        fail(error);
      }
    },

    // After a removal: the sequence anew, the position kept within it; empty closes the window.
    async reload() {
      const mine = ++generation;
      dropAhead();
      const ids = (await api.listAssetIds(params.query, scope, params.sortOrder)) as number[];
      if (mine !== generation) return;
      if (!Array.isArray(ids) || ids.length === 0) return fullWindow.closeWithState();
      const index = Math.min(state.get().index, ids.length - 1);
      set({ count: ids.length, index });
      const asset = await listed(index);
      if (mine !== generation) return;
      if (!asset) return fullWindow.closeWithState();
      present(asset, () => mine === generation);
    },

    async remove(fromCollection = params.removeCollectionId !== null) {
      const a = state.get().asset;
      if (!a || device) return;
      try {
        if (fromCollection && params.removeCollectionId !== null)
          await api.removeAssetsFromCollection(params.removeCollectionId, [a.id]);
        else await api.removeAssetsFromCatalog([a.id]);
        await platform.emit('catalog-changed', {});
        await fullWindow.reload();
      } catch (error) {
        fail(error);
      }
    },

    askTrash: () => !device && state.get().asset && set({ trashQuestion: true }),
    cancelTrash: () => set({ trashQuestion: false }),
    async confirmTrash() {
      const a = state.get().asset;
      set({ trashQuestion: false });
      if (!a) return;
      try {
        await api.trashAssets([a.id]);
      } catch (error) {
        fail(error);
        return;
      }
      try {
        await platform.emit('catalog-changed', {});
        await fullWindow.reload();
      } catch (error) {
        fail(error);
      }
    },

    async restore() {
      const a = state.get().asset;
      if (!a) return;
      try {
        await api.restoreTrashedAssets([a.id]);
        await platform.emit('catalog-changed', {});
        await fullWindow.closeWithState();
      } catch (error) {
        fail(error);
      }
    },

    async rotate(direction: 'left' | 'right') {
      const s = state.get();
      const a = s.asset;
      if (!a || device || !s.caps.rotate || s.rotating || mediaKind(a.extension) !== 'image') return;
      set({ rotating: true });
      try {
        await api.rotateAsset(a.id, direction);
        d.dropThumbnail(a.id);
        set({ error: null, previewTried: false });
        const preview = await d.media.preview(a.id);
        set({
          src: preview ?? cacheBustedMediaUrl(a.path, platform.assetUrl, a.id, a.modified_at, Date.now()),
          loads: state.get().loads + 1,
        });
        const fresh = await listed(state.get().index);
        if (fresh && fresh.id === a.id) set({ asset: fresh });
      } catch (error) {
        set({ rotating: false });
        fail(error);
      }
    },
    rotated: () => state.get().rotating && set({ rotating: false }),

    async maps(which: 'normalMaps' | 'specularMap') {
      const a = state.get().asset;
      if (!a || device || state.get()[which]) return;
      set({ [which]: true });
      try {
        if (which === 'normalMaps') await api.generateNormalMaps([a.id]);
        else await api.generateSpecularMaps([a.id]);
        await platform.emit('catalog-changed', {});
      } catch (error) {
        fail(error);
      } finally {
        set({ [which]: false });
      }
    },

    // The menu's own commands on the shown asset; a failure is the window's error.
    command(task: (id: number) => Promise<unknown>) {
      const a = state.get().asset;
      if (a && !device) task(a.id).catch(fail);
    },
    openWith: (app: string) =>
      fullWindow.command((id) => api.openAssetWith(id, app, params.scope.collectionId)),
    share: (destination: 'email' | 'whatsapp') =>
      fullWindow.command((id) => api.shareAssetWith(id, destination)),
    prepareEditorData: () => fullWindow.command((id) => api.prepareEditorData([id])),
    copyFile: () => fullWindow.command((id) => api.copyAssetFile(id)),
    reveal: () => fullWindow.command((id) => api.revealAssetInFinder(id)),
    refreshPreview: () =>
      fullWindow.command(async (id) => {
        await api.refreshAssetPreview(id);
        d.dropThumbnail(id);
        await platform.emit('catalog-changed', {});
      }),
    // The main window shows the folder; this window goes without telling where it stopped.
    showInFolder: () =>
      fullWindow.command(async () => {
        await fullWindow.action('show-source-folder');
        await fullWindow.closeQuietly();
      }),

    action(action: string) {
      const a = state.get().asset;
      if (!a || device) return Promise.resolve();
      return platform.emit('full-window-action', { assetId: a.id, action });
    },

    audioAction(action: 'toggle' | 'seek' | 'set-time', value = 0) {
      void platform.emit('full-window-audio-action', { action, value });
    },

    mainAudioState: (mainAudio: MediaPlaybackState) => set({ mainAudio }),

    async closeWithState() {
      if (closing) return;
      closing = true;
      const s = state.get();
      const played = d.playback();
      const assetId = s.asset && !isIPhonePath(s.asset.path) ? s.asset.id : null;
      await platform
        .emit('full-window-close', {
          index: s.index,
          assetId: assetId ?? (device ? null : params.assetId),
          mediaTime: params.externalAudio ? s.mainAudio.currentTime : played.time,
          mediaPlaying: params.externalAudio ? s.mainAudio.playing : played.playing,
          externalAudio: params.externalAudio,
        })
        .catch(() => undefined);
      await platform.closeWindow().catch(() => undefined);
    },

    async closeToGrid() {
      if (closing) return;
      closing = true;
      await platform.emit('full-window-close-grid', {}).catch(() => undefined);
      await platform.closeWindow().catch(() => undefined);
    },

    async closeQuietly() {
      closing = true;
      await platform.closeWindow().catch(() => undefined);
    },

    iphoneItemId: () => {
      const a = state.get().asset;
      return a ? iphoneItemId(a.path) : null;
    },

    mpgText: mpgMessage,
    focus: () => platform.focusWindow().catch(() => undefined),
    emitChanged: () => platform.emit('catalog-changed', {}),
    mediaFailed(text: string) {
      set({ error: text });
      show();
    },
  };
  return fullWindow;
}

export type FullWindowModel = ReturnType<typeof createFullWindow>;

// The hand-over entries of this opening, read and removed at once: they are for this window only, and
// left behind they would pile up in local storage with every opening.
export function takeHandOver(
  params: FullParams,
  storage: { read: (key: string) => string | null; remove: (key: string) => void },
): { assetIds: number[] | null; iphoneItems: FullIPhoneItem[] } {
  const take = (key: string) => {
    const text = storage.read(key);
    if (text !== null) storage.remove(key);
    return text;
  };
  const assetIds = params.scopeToken ? readScopeHandOver(take(fullScopePrefix + params.scopeToken)) : null;
  const iphoneItems = params.iphoneScopeToken
    ? readIPhoneHandOver(take(fullIPhonePrefix + params.iphoneScopeToken))
    : [];
  return { assetIds, iphoneItems };
}
