// Opening items of the shown list: what the viewer shows (`viewerState`), how it moves through the list
// and skips to videos, the images it loads ahead, and the full-screen window that takes the same list
// over. A request from a viewer that has been replaced meanwhile changes nothing.
import type { AssetRecord } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import type { FullWindowClose } from '../../platform/events';
import type { Platform, WindowOptions } from '../../platform/platform';
import { cacheBustedMediaUrl } from '../../platform/media';
import { errorText } from '../../model/errors';
import { isIPhonePath } from '../../model/iphone';
import { mediaKind } from '../../model/mediaKinds';
import { findNextVideoIndex } from '../../model/nextVideo';
import {
  fullToken,
  fullWindowArea,
  fullWindowPlan,
  isMpg,
  mpgMessage,
  staleHandOverKeys,
} from '../../model/viewerOpening';
import type { AssetList } from '../browse/assetList';
import type { WindowQuery } from '../browse/browse';
import type { Selection } from '../browse/selection';
import { createStore, follow, type Store } from '../store';

export interface ViewerState {
  asset: AssetRecord;
  index: number;
  sequence?: readonly AssetRecord[];
}

export interface MediaStart {
  assetId: number;
  time: number;
  playing: boolean;
}

export interface OpeningState {
  viewer: ViewerState | null;
  openTarget: 'viewer' | 'full';
  cropRequest: number | null;
  mediaStart: MediaStart | null;
  // Counts the menu's crop requests; the viewer starts crop (or edit) mode on each.
  cropKey: number;
}

export interface OpeningDeps {
  api: BackendApi;
  platform: Platform;
  list: AssetList;
  sel: Selection;
  // The shown list as it stands, and its length.
  query: () => WindowQuery;
  total: () => number;
  // The device's shown items in iPhone mode, else null.
  deviceItems: () => readonly AssetRecord[] | null;
  showStatus: (text: string, kind?: 'error') => void;
  // Gives the grid the keyboard focus again (after the viewer closed).
  focusGrid: () => void;
  // Local storage as a list of keys and a remover, for the hand-over clean-up.
  storage: {
    keys: () => string[];
    write: (key: string, value: unknown) => void;
    remove: (key: string) => void;
  };
  now?: () => number;
  screen?: () => { width: number; height: number };
}

const preloadCount = 4;

export function createOpening(d: OpeningDeps) {
  const state: Store<OpeningState> = createStore<OpeningState>({
    viewer: null,
    openTarget: 'viewer',
    cropRequest: null,
    mediaStart: null,
    cropKey: 0,
  });
  const now = d.now ?? Date.now;
  const set = (change: Partial<OpeningState>) => state.update((s) => ({ ...s, ...change }));
  const show = (asset: AssetRecord, index: number, sequence?: readonly AssetRecord[]) =>
    set({ viewer: sequence ? { asset, index, sequence } : { asset, index }, openTarget: 'viewer' });
  const count = () => {
    const v = state.get().viewer;
    if (v?.sequence) return v.sequence.length;
    return d.deviceItems()?.length ?? d.total();
  };
  const fetchItem = async (index: number): Promise<AssetRecord | null> => {
    const device = d.deviceItems();
    if (device) return device[index] ?? null;
    return d.list.item(index);
  };
  const fail = (error: unknown) => d.showStatus(errorText(error), 'error');

  const opening = {
    state,
    count,

    gridOpen(asset: AssetRecord, index: number) {
      if (isMpg(asset)) {
        d.showStatus(mpgMessage);
        return;
      }
      d.sel.remembered.assetId = asset.id;
      d.sel.setFocus(index);
      set({ cropRequest: null });
      show(asset, index);
    },

    // "Transformieren …" and its kin: the viewer opens in crop or edit mode.
    gridTransform(asset: AssetRecord, index: number) {
      d.sel.setFocus(index);
      set({ cropRequest: asset.id });
      show(asset, index);
    },

    async keyboardOpen(index: number) {
      if (index < 0 || index >= (d.deviceItems()?.length ?? d.total())) return;
      try {
        const asset = await fetchItem(index);
        if (!asset) return;
        if (isMpg(asset)) {
          d.showStatus(mpgMessage);
          return;
        }
        // While the full window is the target, an image goes there again; a video back to the viewer.
        if (state.get().openTarget === 'full' && !isIPhonePath(asset.path)) {
          const kind = mediaKind(asset.extension);
          if (kind === 'image') {
            d.sel.remembered.assetId = asset.id;
            await opening.createFullWindow(asset, index);
            return;
          }
          if (kind === 'video') set({ openTarget: 'viewer' });
        }
        d.sel.remembered.assetId = asset.id;
        set({ cropRequest: null });
        show(asset, index);
      } catch (error) {
        fail(error);
      }
    },

    // An item of a list of its own (the slideshow's images): the viewer walks through that list.
    openSequence(asset: AssetRecord, sequence: readonly AssetRecord[]) {
      const index = sequence.findIndex((a) => a.id === asset.id);
      set({ cropRequest: null });
      show(asset, Math.max(0, index), sequence);
    },

    // The list changed under the viewer: it keeps its asset while that is part of it, else shows the
    // one that took its place, and closes when the list is empty.
    replaceSequence(sequence: readonly AssetRecord[]) {
      const current = state.get().viewer;
      if (!current?.sequence) return;
      const kept = sequence.findIndex((a) => a.id === current.asset.id);
      if (sequence.length === 0) opening.close();
      else if (kept >= 0) set({ viewer: { asset: sequence[kept], index: kept, sequence } });
      else {
        const index = Math.min(current.index, sequence.length - 1);
        set({ viewer: { asset: sequence[index], index, sequence }, cropRequest: null, mediaStart: null });
      }
    },

    // The full window closed where it stopped: the viewer continues at that asset (found by its id in
    // the list as it is now, else at the index, kept inside the list), unless the window's own audio
    // played meanwhile.
    async fullClosed(c: FullWindowClose, crop = false) {
      set({ openTarget: 'viewer' });
      if (c.externalAudio) return;
      const device = d.deviceItems();
      const total = device?.length ?? d.total();
      let index = Math.min(Math.max(0, Math.floor(c.index) || 0), Math.max(0, total - 1));
      try {
        if (c.assetId !== null && !device) {
          const q = d.query();
          const ids = (await d.api.listAssetIds(q.query, q.scope, q.sortOrder)) as number[];
          const found = Array.isArray(ids) ? ids.indexOf(c.assetId) : -1;
          if (found >= 0) index = found;
          else if (Array.isArray(ids)) index = Math.min(index, Math.max(0, ids.length - 1));
        }
        const asset = await fetchItem(index);
        if (!asset) return;
        d.sel.remembered.assetId = asset.id;
        d.sel.setFocus(index);
        set({
          cropRequest: null,
          mediaStart: { assetId: asset.id, time: Math.max(0, c.mediaTime || 0), playing: !!c.mediaPlaying },
        });
        show(asset, index);
        // As the viewer's own Ctrl+Shift+A, once the viewer shows the asset.
        if (crop) requestAnimationFrame(() => opening.menuCrop());
      } catch (error) {
        fail(error);
      }
      void d.platform.focusWindow().catch(() => undefined);
    },

    // A move the viewer asked for; dropped when the viewer has changed since.
    async navigate(index: number, asked: ViewerState | null) {
      const current = state.get().viewer;
      if (current !== asked || !current) return;
      if (current.sequence) {
        const record = current.sequence[index];
        if (record) set({ viewer: { asset: record, index, sequence: current.sequence } });
        return;
      }
      if (index < 0 || index >= count()) return;
      let asset: AssetRecord | null;
      try {
        asset = await fetchItem(index);
      } catch (error) {
        fail(error);
        return;
      }
      if (!asset || state.get().viewer !== asked) return;
      if (isMpg(asset)) {
        d.showStatus(mpgMessage);
        return;
      }
      d.sel.remembered.assetId = asset.id;
      d.sel.setFocus(index);
      set({ viewer: { asset, index }, cropRequest: null });
    },

    async skipVideo(direction: 1 | -1, asked: ViewerState | null) {
      const current = state.get().viewer;
      if (!current || current !== asked) return;
      const items = current.sequence ?? d.deviceItems();
      const lister = items
        ? (offset: number, limit: number) => Promise.resolve(items.slice(offset, offset + limit))
        : (offset: number, limit: number) => d.list.items(offset, limit);
      let found: number | null;
      try {
        found = await findNextVideoIndex(current.index, count(), direction, lister);
      } catch (error) {
        fail(error);
        return;
      }
      if (found === null) {
        d.showStatus(
          direction < 0 ? 'Dies ist das erste Video der Liste.' : 'Dies ist das letzte Video der Liste.',
        );
        return;
      }
      await opening.navigate(found, asked);
    },

    close() {
      const current = state.get().viewer;
      if (!current) return;
      if (!current.sequence) d.sel.setFocus(current.index);
      set({ viewer: null, cropRequest: null, mediaStart: null });
      requestAnimationFrame(() => d.focusGrid());
    },

    acknowledgeCrop: () => set({ cropRequest: null }),

    menuCrop() {
      if (state.get().viewer) state.update((s) => ({ ...s, cropKey: s.cropKey + 1 }));
    },

    // A catalogue switch closes the viewer.
    reset: () => set({ viewer: null, cropRequest: null, mediaStart: null }),

    // After the viewer's item left the list (removed, trashed): the item now at its place, the new last
    // one, or nothing when the list is empty. Compared by the list's length, so a cancelled question
    // leaves the viewer where it is.
    async afterRemoval(before: number, asked: ViewerState) {
      const q = d.query();
      let after: number;
      try {
        after = await d.api.countAssets(q.query, q.scope);
      } catch (error) {
        fail(error);
        return;
      }
      if (state.get().viewer !== asked || after >= before) return;
      if (after === 0) {
        opening.close();
        return;
      }
      await opening.navigate(Math.min(asked.index, after - 1), asked);
    },

    // A newer record of the shown asset (a refreshed preview, a rating) takes its place.
    refreshShown(asset: AssetRecord) {
      const v = state.get().viewer;
      if (v && v.asset.id === asset.id) set({ viewer: { ...v, asset } });
    },

    async openFull(time = 0, playing = true, externalAudio = false) {
      const v = state.get().viewer;
      if (!v) return;
      set({ openTarget: 'full' });
      await opening.createFullWindow(v.asset, v.index, time, playing, externalAudio);
    },

    async createFullWindow(
      asset: AssetRecord,
      index: number,
      time = 0,
      playing = true,
      externalAudio = false,
    ) {
      const stamp = now();
      for (const key of staleHandOverKeys(d.storage.keys(), stamp)) d.storage.remove(key);
      try {
        await d.platform.closeWindowByLabel('full');
        const monitor = await d.platform.currentMonitor().catch(() => null);
        const area = fullWindowArea(monitor, d.screen?.() ?? { width: screen.width, height: screen.height });
        const q = d.query();
        const plan = fullWindowPlan({
          asset,
          index,
          count: count(),
          query: q.query,
          scope: q.scope,
          sortOrder: q.sortOrder,
          removeCollectionId:
            q.browse.viewMode === 'collection' && !q.browse.collectionUnionIds
              ? q.browse.activeCollectionId
              : null,
          mediaTime: time,
          mediaPlaying: playing,
          externalAudio,
          token: fullToken(stamp),
          iphoneItems: isIPhonePath(asset.path) ? d.deviceItems() : null,
        });
        for (const entry of plan.store) d.storage.write(entry.key, entry.value);
        const options: WindowOptions = {
          url: plan.url,
          title: 'Lumora full',
          ...area,
          decorations: false,
          resizable: false,
          alwaysOnTop: false,
          skipTaskbar: true,
          focus: false,
          visible: false,
        };
        await d.platform.createWindow('full', options);
      } catch {
        console.warn('Full-Fenster konnte nicht geöffnet werden.');
        void d.platform.focusWindow().catch(() => undefined);
      }
    },

    // Images next to the shown one are fetched ahead while the viewer is open; dropped when it closes
    // or moves on.
    followPreloads(assetUrl: (path: string) => string): () => void {
      return follow(
        [state],
        () => {
          const v = state.get().viewer;
          return [v?.asset.id ?? null, v?.index ?? null, v ? d.query().key : null] as const;
        },
        (id, index) => {
          if (id === null || index === null || d.deviceItems() || state.get().viewer?.sequence) return;
          let images: HTMLImageElement[] = [];
          let live = true;
          d.list.items(Math.max(0, index - 1), preloadCount).then(
            (items) => {
              if (!live) return;
              images = items
                .filter((a) => a.id !== id && mediaKind(a.extension) === 'image')
                .map((a) => {
                  const image = new Image();
                  image.onerror = () => (images = images.filter((i) => i !== image));
                  image.src = cacheBustedMediaUrl(a.path, assetUrl, a.id, a.modified_at, now());
                  return image;
                });
            },
            () => undefined,
          );
          return () => {
            live = false;
            for (const image of images) image.src = '';
            images = [];
          };
        },
      );
    },
  };
  return opening;
}

export type Opening = ReturnType<typeof createOpening>;
