// The info panel's model: what it reads beside the focused record (technical data, analysis, lyrics),
// the address field with its place search and the automatic address from the coordinates, and the
// edits of date, address, keywords and audio tags for the focused asset or the selection.
import type { BackendApi } from '../../platform/backendApi';
import type {
  AssetRecord,
  AudioAnalysis,
  AudioTechnicalMetadata,
  ResolvedLocation,
  VideoTechnicalMetadata,
} from '../../platform/commands';
import { errorText } from '../../model/errors';
import { formatCount, mediaCount } from '../../model/format';
import { keywordChange } from '../../model/keywords';
import { mediaKind } from '../../model/mediaKinds';
import { addressTarget, editTarget } from '../../model/targets';
import type { Geocoder } from './geocoder';
import { createStore } from '../store';
import type { UndoHistory } from '../window/undo';
import { keywordModifyEntry, keywordSetEntry, type UndoHooks } from '../window/undoEntries';

export interface InfoDetails {
  // The asset the records below belong to.
  assetId: number | null;
  audio: AudioTechnicalMetadata | null;
  video: VideoTechnicalMetadata | null;
  analysis: AudioAnalysis | null;
  textTrack: string | null;
}

export interface PlaceSearchState {
  open: boolean;
  loading: boolean;
  searched: boolean;
  error: string | null;
  results: ResolvedLocation[];
}

export interface AddressEdit {
  assetId: number;
  dirty: boolean;
  saved: string;
}

export interface InfoState {
  // The focused asset as the panel shows it: the grid's record, or the one read after an address save.
  asset: AssetRecord | null;
  details: InfoDetails;
  search: PlaceSearchState;
  addressText: string;
  edit: AddressEdit | null;
  saving: boolean;
  saveError: string | null;
}

export interface InfoPanelDeps {
  api: BackendApi;
  geocoder: Geocoder;
  history: UndoHistory;
  hooks: UndoHooks;
  selection: () => ReadonlySet<number>;
  refreshSavedPlaces: () => Promise<void>;
  showStatus: (text: string, kind?: 'error') => void;
}

export const addressSaveFailed = 'Die Adresse konnte nicht gespeichert werden. Bitte erneut versuchen.';
// Arrow-key browsing passes many assets by; only one that stays focused this long is looked up.
export const autoAddressDelayMs = 500;
export const placeCacheSize = 200;
export const audioTagFields = [
  'title',
  'artist',
  'album',
  'album_artist',
  'track',
  'disc',
  'date',
  'genre',
  'composer',
  'comment',
] as const;
export type AudioTagField = (typeof audioTagFields)[number];

const noDetails: InfoDetails = { assetId: null, audio: null, video: null, analysis: null, textTrack: null };
const closedSearch: PlaceSearchState = {
  open: false,
  loading: false,
  searched: false,
  error: null,
  results: [],
};

// What makes the technical data worth reading again.
const fileKey = (a: AssetRecord) => JSON.stringify([a.id, a.path, a.extension, a.file_size, a.modified_at]);

const hasCoordinates = (a: AssetRecord) =>
  typeof a.gps_latitude === 'number' && typeof a.gps_longitude === 'number';

export function createInfoPanel(d: InfoPanelDeps) {
  const state = createStore<InfoState>({
    asset: null,
    details: noDetails,
    search: closedSearch,
    addressText: '',
    edit: null,
    saving: false,
    saveError: null,
  });
  const patch = (change: Partial<InfoState>) => state.update((s) => ({ ...s, ...change }));
  const patchSearch = (change: Partial<PlaceSearchState>) =>
    state.update((s) => ({ ...s, search: { ...s.search, ...change } }));
  const fail = (error: unknown) => d.showStatus(errorText(error), 'error');

  // Grows whenever a running search stops mattering (typing, closing, another asset).
  let generation = 0;
  let loadedKey: string | null = null;
  let attached = 0;
  // Both live as long as the panel is shown.
  let tried = new Set<number>();
  let cache = new Map<string, ResolvedLocation[]>();
  let autoTimer: ReturnType<typeof setTimeout> | null = null;

  const focusedId = () => state.get().asset?.id ?? null;
  const targets = () => editTarget(d.selection(), focusedId());

  const remember = (query: string, results: ResolvedLocation[]) => {
    cache.delete(query);
    cache.set(query, results);
    if (cache.size > placeCacheSize) cache.delete(cache.keys().next().value as string);
  };

  const loadDetails = (asset: AssetRecord) => {
    const key = fileKey(asset);
    if (key === loadedKey) return;
    loadedKey = key;
    state.update((s) => ({
      ...s,
      details: s.details.assetId === asset.id ? s.details : { ...noDetails, assetId: asset.id },
    }));
    const put = <K extends keyof InfoDetails>(field: K, read: () => Promise<InfoDetails[K]>) =>
      read().then(
        (value) =>
          loadedKey === key &&
          state.update((s) => ({
            ...s,
            details: { ...s.details, assetId: asset.id, [field]: value ?? null },
          })),
        // A record that cannot be read stays empty.
        () =>
          loadedKey === key &&
          state.update((s) => ({ ...s, details: { ...s.details, assetId: asset.id, [field]: null } })),
      );
    const kind = mediaKind(asset.extension);
    if (kind === 'audio') {
      void put('audio', () => d.api.audioTechnicalMetadata(asset.id));
      void put('analysis', () => d.api.audioAnalysis(asset.id));
      void put('textTrack', () => d.api.audioTextTrack(asset.id));
    } else if (kind === 'video') void put('video', () => d.api.videoTechnicalMetadata(asset.id));
  };

  const autoAddress = async (asset: AssetRecord) => {
    const id = asset.id;
    tried.add(id);
    const life = attached;
    const stillHere = () => attached === life && focusedId() === id;
    try {
      const answer = await d.geocoder.resolve(
        '',
        { latitude: asset.gps_latitude as number, longitude: asset.gps_longitude as number },
        stillHere,
      );
      if (answer.kind === 'abandoned') {
        // Not asked at all: the asset may be tried again when it is focused again.
        tried.delete(id);
        return;
      }
      const first = answer.results[0];
      if (!first || !stillHere()) return;
      const s = state.get();
      if (!(s.edit?.dirty && s.edit.assetId === id)) patch({ addressText: first.label });
      await d.api.setAssetLocationAddress(id, first.label);
      d.hooks.reload();
      await d.refreshSavedPlaces();
    } catch (error) {
      tried.delete(id);
      fail(error);
    }
  };

  const planAutoAddress = (asset: AssetRecord | null) => {
    if (autoTimer !== null) clearTimeout(autoTimer);
    autoTimer = null;
    if (!asset || attached === 0 || tried.has(asset.id) || !hasCoordinates(asset)) return;
    if ((asset.location_address ?? '').trim() !== '') return;
    autoTimer = setTimeout(() => {
      autoTimer = null;
      if (focusedId() === asset.id && !tried.has(asset.id)) void autoAddress(asset);
    }, autoAddressDelayMs);
  };

  return {
    state,

    // The panel is drawn; the answer is what the panel calls when it goes away.
    attach(): () => void {
      const life = ++attached;
      planAutoAddress(state.get().asset);
      return () => {
        if (attached !== life) return;
        attached = 0;
        generation++;
        tried = new Set();
        cache = new Map();
        loadedKey = null;
        if (autoTimer !== null) clearTimeout(autoTimer);
        autoTimer = null;
        state.update((s) => ({ ...s, asset: null, details: noDetails, search: closedSearch }));
      };
    },

    // The focused asset as the window has it now (called whenever it was read again).
    show(asset: AssetRecord | null) {
      const before = state.get();
      if (asset === before.asset) return;
      const sameId = asset !== null && before.asset?.id === asset.id;
      const pending = asset !== null && before.edit?.dirty === true && before.edit.assetId === asset.id;
      // The same asset read again while its address is being edited: the search goes on.
      if (sameId && pending) {
        patch({ asset });
        loadDetails(asset);
        return;
      }
      generation++;
      state.update((s) => ({
        ...s,
        asset,
        search: sameId ? { ...s.search, loading: false, results: [] } : { ...closedSearch },
        addressText: pending ? s.addressText : (asset?.location_address ?? ''),
        edit: pending ? s.edit : null,
        saveError: pending ? s.saveError : null,
        details: asset ? s.details : noDetails,
      }));
      if (asset) loadDetails(asset);
      else loadedKey = null;
      planAutoAddress(asset);
    },

    // Typing in the address field: whatever was searched no longer matters.
    typeAddress(text: string) {
      const id = focusedId();
      if (id === null) return;
      generation++;
      state.update((s) => ({
        ...s,
        addressText: text,
        edit: { assetId: id, dirty: true, saved: s.edit?.assetId === id ? s.edit.saved : '' },
        saveError: null,
        search: { open: true, loading: false, searched: false, error: null, results: [] },
      }));
    },

    openSearch: () => patchSearch({ open: true }),

    closeSearch() {
      generation++;
      patchSearch({ open: false, loading: false });
    },

    async search(query: string) {
      const s = state.get();
      if (!s.asset || s.search.loading) return;
      const wanted = query.trim();
      if (wanted.length < 3) {
        patchSearch({ results: [] });
        return;
      }
      const mine = ++generation;
      patchSearch({ loading: true, open: true, searched: true, error: null });
      const cached = cache.get(wanted);
      if (cached) {
        patchSearch({ loading: false, results: cached });
        return;
      }
      try {
        const answer = await d.geocoder.resolve(wanted, null, () => mine === generation);
        if (answer.kind === 'abandoned') return;
        remember(wanted, answer.results);
        if (mine !== generation) return;
        patchSearch({ loading: false, results: answer.results });
      } catch (error) {
        if (mine !== generation) return;
        patchSearch({ loading: false, results: [], error: errorText(error) });
      }
    },

    // Saves the text as the address: for the given ids, else as the address target says.
    async saveAddress(text: string, ids: readonly number[] | null = null) {
      const asset = state.get().asset;
      if (!asset) return;
      const address = text.trim();
      generation++;
      patch({
        addressText: address,
        edit: { assetId: asset.id, dirty: true, saved: address },
        saving: true,
        saveError: null,
        search: closedSearch,
      });
      const target = addressTarget(ids, d.selection(), asset.id);
      try {
        await d.api.setAssetLocationAddresses(target, address);
        if (target.includes(asset.id)) {
          // The field says what was stored only once the record read back says it too.
          const reloaded = await d.api.assetData(asset.id);
          if (!reloaded || (reloaded.location_address ?? '').trim() !== address) throw addressSaveFailed;
          if (state.get().asset?.id === asset.id) patch({ asset: reloaded });
        }
        d.hooks.reload();
        await d.refreshSavedPlaces().catch(fail);
        d.showStatus(
          `${address === '' ? 'Adresse entfernt' : 'Adresse gespeichert'}: ${mediaCount(target.length)}`,
        );
        state.update((s) =>
          s.edit?.assetId === asset.id && s.addressText === address
            ? { ...s, edit: { ...s.edit, dirty: false }, saving: false }
            : { ...s, saving: false },
        );
      } catch (error) {
        const message = errorText(error);
        patch({ saving: false, saveError: message });
        d.showStatus(message, 'error');
      }
    },

    async setManualDate(text: string) {
      const ids = targets();
      if (ids.length === 0) return;
      try {
        await d.api.setAssetManualDate(ids, text);
        d.hooks.reload();
        d.showStatus(`Datum gespeichert: ${mediaCount(ids.length)}`);
      } catch (error) {
        fail(error);
      }
    },

    async replaceKeywords(text: string, append = false) {
      const ids = targets();
      if (ids.length === 0) return;
      try {
        const before = await d.api.assetKeywordSnapshots(ids);
        await d.api.setAssetKeywords(ids, text, append);
        const entry = keywordSetEntry(d.api, d.hooks, before, ids, text, append);
        d.history.record(entry);
        d.hooks.reload();
        d.showStatus(`${entry.label}: ${mediaCount(ids.length)}`);
      } catch (error) {
        fail(error);
      }
    },

    async modifyKeywords(text: string) {
      const asset = state.get().asset;
      const ids = targets();
      if (!asset || ids.length === 0) return;
      const change = keywordChange(asset.keywords, text);
      if (change.kind !== 'change') {
        d.showStatus(change.status, change.kind === 'refused' ? 'error' : undefined);
        return;
      }
      try {
        const before = await d.api.assetKeywordSnapshots(ids);
        await d.api.modifyAssetKeywords(ids, change.previous, change.replacement);
        const entry = keywordModifyEntry(
          d.api,
          d.hooks,
          before,
          ids,
          change.previous,
          change.replacement,
          change.label,
        );
        d.history.record(entry);
        d.hooks.reload();
        d.showStatus(`${change.label}: ${mediaCount(ids.length)}`);
      } catch (error) {
        fail(error);
      }
    },

    async setAudioTag(field: AudioTagField, value: string) {
      const ids = targets();
      if (ids.length === 0) return;
      try {
        await d.api.setAudioMetadata(ids, field, value);
        d.hooks.reload();
        d.showStatus(`Audio-Tag gespeichert: ${formatCount(ids.length)} Titel`);
      } catch (error) {
        fail(error);
      }
    },

    openMap(asset: AssetRecord) {
      if (!hasCoordinates(asset)) return;
      d.api.openMapCoordinates(asset.gps_latitude as number, asset.gps_longitude as number).catch(fail);
    },
  };
}

export type InfoPanel = ReturnType<typeof createInfoPanel>;
