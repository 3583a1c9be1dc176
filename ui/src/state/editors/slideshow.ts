// The slideshow of the active collection while the target pane is in its slideshow mode: the show's
// order, its settings, the audio summary, the export and the player's request. The editor's own state
// (current items, checks, drag, undo) lives in `slideshowEditor.ts`.
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord, CollectionEntry } from '../../platform/commands';
import type { AssetScope } from '../../platform/records';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import {
  isSlideshowAudio,
  showOrder,
  slideshowDefaults,
  type AudioSummary,
  type SlideshowSettings,
} from '../../model/slideshow';
import { createStore } from '../store';

export interface SlideshowData {
  collection: CollectionEntry;
  assets: AssetRecord[];
  activeIds: number[];
  settings: SlideshowSettings;
  audioSummary: AudioSummary | null;
  audioLoading: boolean;
  exporting: boolean;
}

export interface PlayerRequest {
  images: AssetRecord[];
  audio: AssetRecord[];
  settings: SlideshowSettings;
  preview: boolean;
}

export interface SlideshowState {
  data: SlideshowData | null;
  player: PlayerRequest | null;
}

export interface SlideshowDeps {
  api: BackendApi;
  showStatus: (text: string, kind?: 'error') => void;
  collections: () => CollectionEntry[];
  // The stored defaults record (JSON-parsed), or undefined.
  readDefaults: () => unknown;
  // Switches the target pane into its slideshow mode, or out of it.
  setSlideshowMode: (on: boolean) => void;
}

export const collectionScope = (collectionId: number): AssetScope => ({
  collectionId,
  collectionAll: false,
  folderPath: null,
  includeSubfolders: false,
  timeKey: null,
  locationKey: null,
  assetIds: null,
  aspectRatios: [],
  mediaTypes: [],
});

export const slideshowExportText = (r: { assets: number; missing_assets: number }, sync: boolean) =>
  (sync
    ? `Diaschau synchronisiert: ${formatCount(r.assets)} Datei(en) übertragen`
    : `Diaschau exportiert: ${formatCount(r.assets)} Dateien in pic/mp3`) +
  (r.missing_assets ? `, ${formatCount(r.missing_assets)} fehlen` : '');

export function createSlideshow(d: SlideshowDeps) {
  const state = createStore<SlideshowState>({ data: null, player: null });
  // The editor's checked items of both sides, for the status line.
  const checkedCount = createStore(0);
  const fail = (error: unknown) => d.showStatus(errorText(error), 'error');
  // Each open gets a number: answers of an earlier open (or of one closed since) change nothing.
  let generation = 0;
  const setData = (change: (data: SlideshowData) => Partial<SlideshowData>, gen = generation) =>
    state.update((s) =>
      s.data && gen === generation ? { ...s, data: { ...s.data, ...change(s.data) } } : s,
    );
  const collectionId = () => state.get().data?.collection.id ?? null;

  const readAssets = (id: number, count: number) =>
    d.api.listAssets(0, count, '', collectionScope(id), 'manual');
  // The show's order as the editor keeps it, whatever the back end stored.
  const ordered = (ids: readonly number[], assets: readonly AssetRecord[]) => {
    const audio = new Set(assets.filter(isSlideshowAudio).map((a) => a.id));
    return showOrder(ids, (id) => audio.has(id));
  };

  const slideshow = {
    state,
    checkedCount,
    collectionId,
    setCheckedCount: (n: number) => checkedCount.update(() => n),

    async open(id: number): Promise<void> {
      const collection = d.collections().find((c) => c.id === id);
      // A failed first open leaves the pane where it was, not in an empty slideshow mode.
      const leave = () => {
        if (!state.get().data) d.setSlideshowMode(false);
      };
      if (!collection) {
        d.showStatus('Sammlung nicht gefunden');
        leave();
        return;
      }
      const gen = ++generation;
      try {
        // All four reads are sent at once: the back end answers them one after the other in the order
        // sent, so the question whether the project exists is answered before reading the order creates
        // it, and the settings are read after that. Waiting for each answer before sending the next
        // would add the page's round trips to the opening. The first failure is the one reported.
        const reads = [
          d.api.slideshowProjectExists(id),
          d.api.slideshowActiveAssetOrder(id),
          d.api.slideshowSettings(id),
          readAssets(id, collection.asset_count),
        ] as const;
        reads.forEach((r) => void r.catch(() => undefined));
        const exists = await reads[0];
        const activeIds = await reads[1];
        const stored = await reads[2];
        const assets = await reads[3];
        let settings = stored;
        if (!exists) {
          settings = slideshowDefaults(d.readDefaults());
          await d.api.setSlideshowSettings(id, settings);
        }
        if (gen !== generation) return;
        d.setSlideshowMode(true);
        state.update((s) => ({
          ...s,
          data: {
            collection,
            assets,
            activeIds: ordered(activeIds, assets),
            settings,
            audioSummary: null,
            audioLoading: true,
            exporting: false,
          },
        }));
      } catch (error) {
        if (gen !== generation) return;
        fail(error);
        leave();
        return;
      }
      void slideshow.refreshAudioSummary();
    },

    close() {
      generation++;
      state.update((s) => (s.data || s.player ? { data: null, player: null } : s));
    },

    async refreshAudioSummary(): Promise<void> {
      const id = collectionId();
      if (id === null) return;
      const gen = generation;
      setData(() => ({ audioLoading: true }));
      try {
        const summary = await d.api.slideshowAudioSummary(id);
        setData(() => ({ audioSummary: summary, audioLoading: false }), gen);
      } catch (error) {
        setData(() => ({ audioLoading: false }), gen);
        if (gen === generation) fail(error);
      }
    },

    // The host side of an order change: the shown order changes only once the write succeeded.
    async writeOrder(ids: number[]): Promise<boolean> {
      const id = collectionId();
      if (id === null) return false;
      const gen = generation;
      try {
        await d.api.setSlideshowActiveAssetOrder(id, ids);
      } catch (error) {
        if (gen === generation) fail(error);
        return false;
      }
      setData(() => ({ activeIds: ids }), gen);
      void slideshow.refreshAudioSummary();
      return true;
    },

    // A refused value returns the field to the settings stored before.
    async changeSettings(settings: SlideshowSettings): Promise<void> {
      const data = state.get().data;
      if (!data) return;
      const before = data.settings;
      const gen = generation;
      setData(() => ({ settings }));
      try {
        await d.api.setSlideshowSettings(data.collection.id, settings);
      } catch (error) {
        setData((now) => (now.settings === settings ? { settings: before } : {}), gen);
        if (gen === generation) fail(error);
      }
    },

    // The catalogue changed: the show's order and the collection's assets are read again.
    async reload(): Promise<void> {
      const id = collectionId();
      if (id === null) return;
      const gen = generation;
      try {
        const activeIds = await d.api.slideshowActiveAssetOrder(id);
        const count = await d.api.countAssets('', collectionScope(id));
        const assets = await readAssets(id, count);
        setData(() => ({ activeIds: ordered(activeIds, assets), assets }), gen);
      } catch (error) {
        if (gen === generation) fail(error);
      }
    },

    start(preview: boolean) {
      const data = state.get().data;
      if (!data) return;
      const byId = new Map(data.assets.map((a) => [a.id, a]));
      const items = data.activeIds.map((id) => byId.get(id)).filter((a): a is AssetRecord => !!a);
      const images = items.filter((a) => !isSlideshowAudio(a));
      if (images.length === 0) {
        d.showStatus('Bitte mindestens ein Bild zur Show hinzufügen.');
        return;
      }
      const audio = items.filter(isSlideshowAudio);
      state.update((s) => ({ ...s, player: { images, audio, settings: data.settings, preview } }));
    },

    closePlayer: () => state.update((s) => (s.player ? { ...s, player: null } : s)),

    async exportShow(sync: boolean): Promise<void> {
      const id = collectionId();
      if (id === null || state.get().data?.exporting) return;
      const gen = generation;
      setData(() => ({ exporting: true }));
      try {
        const result = await d.api.exportCollectionSlideshow(id, sync);
        if (gen === generation) d.showStatus(slideshowExportText(result, sync));
      } catch (error) {
        if (gen === generation) fail(error);
      } finally {
        setData(() => ({ exporting: false }), gen);
      }
    },
  };
  return slideshow;
}

export type Slideshow = ReturnType<typeof createSlideshow>;
