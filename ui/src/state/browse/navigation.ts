// The window's ways through the catalogue: switching the source tree, opening a folder, day or place,
// choosing the sort order and the chips, the similar images, the search results of the window, and the
// gestures of the grid on the selection. A switch is dropped when another one started while it loaded;
// before the list changes the asset the user was at is remembered, and found and focused again after.
import type { AssetRecord } from '../../platform/commands';
import type { BackendApi } from '../../platform/backendApi';
import { errorText } from '../../model/errors';
import { formatCount } from '../../model/format';
import { nameVariantStem } from '../../model/assetNames';
import { allScope, aspectFilterAllowed, mediaTypeFilterAllowed } from '../../model/scope';
import { forcedSort, type SortKey, type SourceMode } from '../../model/sort';
import { dayKey, folderOfFile, revealedCollapse, trashFolderKey } from '../../model/trees';
import { assetPlaceKey, revealedPlaceCollapse } from '../../model/places';
import type { AssetList } from './assetList';
import type { BrowseView } from './browse';
import { timeTreeFailure, type Catalog } from '../catalogue/catalog';
import { rememberedSort } from '../window/preferences';
import type { Selection } from './selection';
import type { SourcePane } from './sourcePane';
import { follow } from '../store';
import type { UndoHistory } from '../window/undo';
import { createGestures } from './gestures';

export const similarAgainMs = 220;

export interface NavigationDeps {
  api: BackendApi;
  pane: SourcePane;
  sel: Selection;
  view: BrowseView;
  catalog: Catalog;
  list: AssetList;
  history: UndoHistory;
  showStatus: (text: string, kind?: 'error') => void;
  // The device's items while the iPhone is shown (its list is the window's own), else null.
  deviceItems: () => readonly AssetRecord[] | null;
  startDevice: () => void;
  // The song the window's player holds, which a copy of the current medium copies first.
  currentTrack?: () => AssetRecord | null;
  // Told before a result list replaces the grid's contents.
  beforeResult?: () => void;
}

export function createNavigation(d: NavigationDeps) {
  const gestures = createGestures(d);
  const { api, pane, sel, view, catalog, list, showStatus } = d;
  const remembered = sel.remembered;
  const paneNow = () => pane.state.get();
  const viewNow = () => view.state.get();
  const selectionNow = () => sel.state.get().selection;
  const folders = () => catalog.state.get().folders;
  let modeRequest = 0;
  let similarRequest = 0;
  let restoreRequest = 0;
  // A search result sets its cursor after the new list has cleared the old one.
  let pendingCursor: number | null | undefined;

  const rememberPosition = () => {
    remembered.restoreId = remembered.assetId ?? selectionNow().values().next().value ?? null;
    view.reveal();
  };
  const storedSourceSort = (mode: SourceMode) =>
    forcedSort(rememberedSort('source', null), 'source', mode, viewNow().similarReference !== null);
  const clearCursor = () => {
    sel.setFocus(null);
    sel.setAnchor(null);
  };
  // The asset a change of mode follows: the one at the focused index, else the remembered focus, else
  // the first selected.
  const followedAsset = async (): Promise<AssetRecord | null> => {
    const focused = sel.state.get().focusedIndex;
    if (focused !== null) {
      const asset = await list.item(focused);
      if (asset) return asset;
    }
    const id = remembered.assetId ?? selectionNow().values().next().value ?? null;
    return id === null ? null : api.assetData(id);
  };
  const singleAsset = async (): Promise<AssetRecord | null> => {
    const selection = selectionNow();
    return selection.size === 1 ? api.assetData([...selection][0]) : null;
  };

  const chooseTime = async (stale: () => boolean) => {
    const { sourceMode } = paneNow();
    if (sourceMode === 'time') {
      try {
        const buckets = await api.listTimeBuckets();
        if (!stale()) catalog.setTimeBuckets(buckets);
      } catch (error) {
        if (!stale()) showStatus(timeTreeFailure(error), 'error');
      }
      return;
    }
    if (sourceMode === 'folders') {
      const asset = await followedAsset();
      const day = asset && !asset.is_trashed ? dayKey(asset.captured_at, asset.modified_at) : null;
      if (stale()) return;
      if (asset && day) {
        const query = viewNow().query;
        const ids = new Set(await api.listAssetIds(query, { ...allScope, timeKey: day }, 'captured_asc'));
        if (stale()) return;
        sel.set((current) => new Set([...current].filter((id) => ids.has(id))));
        pane.set.activeTimeKey(day);
        remembered.assetId = asset.id;
        rememberPosition();
      } else {
        sel.set(new Set());
        remembered.assetId = null;
        sel.setFocus(null);
      }
    } else {
      const single = await singleAsset();
      if (stale()) return;
      rememberPosition();
      sel.set(new Set());
      const day = single ? dayKey(single.captured_at, single.modified_at) : null;
      if (day) pane.set.activeTimeKey(day);
    }
    pane.set.sourceMode('time');
    view.set.sortOrder('captured_asc');
  };

  const activateFolder = (path: string | null, keepSelection = false) => {
    ++modeRequest;
    view.set.searchResult(null);
    rememberPosition();
    const { activeFolderPath, sourceMode } = paneNow();
    if (!keepSelection && (path !== activeFolderPath || sourceMode !== 'folders')) {
      sel.set(new Set());
      clearCursor();
    }
    pane.set.sourceMode('folders');
    pane.set.activeFolderPath(path);
    view.set.sortOrder(storedSourceSort('folders'));
    if (path === null || path === trashFolderKey) return;
    catalog.checkFolder(path);
  };

  // The similar images of an asset become the selection, the asset first and the hits best first.
  const findSimilar = async (asset: AssetRecord, keepPosition = false) => {
    view.set.similarReference(asset);
    const request = ++similarRequest;
    const threshold = viewNow().similarThreshold;
    try {
      const hits = await api.findSimilarAssets(asset.id, threshold, 1000);
      if (request !== similarRequest) return;
      if (hits.length === 0) {
        showStatus(`Keine ähnlichen Bilder gefunden (Schwelle ${threshold})`);
        return;
      }
      const ids = [asset.id, ...hits.map((h) => h.asset.id).filter((id) => id !== asset.id)];
      ++modeRequest;
      // The cursor is handed to the new list; an unchanged list keeps its cursor anyway.
      const selection = selectionNow();
      const { query, sortOrder } = viewNow();
      const unchanged =
        paneNow().sourceMode === 'selection' &&
        query === '' &&
        sortOrder === 'selection_order' &&
        ids.length === selection.size &&
        [...selection].every((id, i) => id === ids[i]);
      if (!unchanged) pendingCursor = keepPosition ? sel.state.get().focusedIndex : 0;
      if (!keepPosition) sel.setFocus(0);
      sel.set(new Set(ids));
      view.set.searchResult(null);
      pane.set.sourceMode('selection');
      view.searchNow('');
      view.set.sortOrder('selection_order');
      showStatus(`${formatCount(ids.length - 1)} ähnliche Bilder gefunden (Schwelle ${threshold})`);
    } catch (error) {
      if (request === similarRequest) showStatus(errorText(error), 'error');
    }
  };

  // A list of ids found by the window, shown in search mode under its title.
  const showFound = (ids: number[], title: string, cursor: number | null) => {
    ++modeRequest;
    view.set.similarReference(null);
    pendingCursor = cursor;
    pane.set.sourceMode('search');
    view.set.searchResult({ ids, title });
    view.searchNow('');
    view.set.sortOrder('name_asc');
  };

  return {
    ...gestures,
    copyCurrentMedium: () => gestures.copyCurrentMedium(d.currentTrack?.() ?? null),
    rememberPosition,
    activateFolder,
    findSimilar,

    // A new list clears the cursor, or sets the one a search result handed to it.
    listChanged() {
      const cursor = pendingCursor;
      pendingCursor = undefined;
      sel.setFocus(cursor ?? null);
      sel.setAnchor(cursor ?? null);
    },
    // A pending restore finds the remembered asset (else the first selected one) in the new list.
    restoreFocus() {
      const id = remembered.restoreId;
      if (id === null) return;
      remembered.restoreId = null;
      const request = ++restoreRequest;
      const selection = selectionNow();
      list.ids().then(
        (ids) => {
          if (request !== restoreRequest) return;
          let index = ids.indexOf(id);
          if (index < 0) index = ids.findIndex((x) => selection.has(x));
          if (index < 0) {
            sel.setFocus(null);
            return;
          }
          remembered.assetId = ids[index];
          view.set.totalCount(ids.length);
          sel.setFocus(index);
          sel.setAnchor(index);
          view.reveal();
        },
        (error) => showStatus(errorText(error), 'error'),
      );
    },

    async chooseMode(mode: SourceMode) {
      const request = ++modeRequest;
      view.set.searchResult(null);
      const stale = () => request !== modeRequest;
      try {
        if (mode === 'iphone') {
          sel.set(new Set());
          clearCursor();
          pane.set.sourceMode('iphone');
          d.startDevice();
          return;
        }
        if (mode === 'time') return await chooseTime(stale);
        if (mode === 'places') {
          const [buckets, single] = await Promise.all([api.listLocationBuckets(), singleAsset()]);
          if (stale()) return;
          rememberPosition();
          catalog.setLocationBuckets(buckets);
          if (single) {
            const key = assetPlaceKey(single);
            if (!key) pane.set.activeLocationKey(null);
            else if (buckets.some((b) => b.key === key)) {
              pane.set.activeLocationKey(key);
              pane.set.collapsedLocationKeys(revealedPlaceCollapse(buckets, key));
            }
          }
        }
        if (mode === 'folders') {
          const asset = await followedAsset();
          if (stale()) return;
          const list = folders();
          const folder = asset ? folderOfFile(list, asset.path) : null;
          if (folder) {
            pane.set.collapsedFolders(revealedCollapse(list, folder.path));
            pane.set.activeFolderPath(folder.path);
            pane.revealFolder();
            rememberPosition();
          }
        }
        pane.set.sourceMode(mode);
        view.set.sortOrder(storedSourceSort(mode));
      } catch (error) {
        if (!stale()) showStatus(errorText(error), 'error');
      }
    },

    // The selection stays: a place narrows the view without forgetting what was picked.
    activatePlace(key: string | null) {
      ++modeRequest;
      view.set.searchResult(null);
      rememberPosition();
      pane.set.sourceMode('places');
      pane.set.activeLocationKey(key);
      view.set.sortOrder(storedSourceSort('places'));
    },

    activateTime(key: string | null) {
      ++modeRequest;
      view.set.searchResult(null);
      rememberPosition();
      const { sourceMode, activeTimeKey } = paneNow();
      if (!(sourceMode === 'time' && key === activeTimeKey)) {
        sel.set(new Set());
        sel.setAnchor(null);
      }
      pane.set.sourceMode('time');
      pane.set.activeTimeKey(key);
      view.set.sortOrder('captured_asc');
    },

    toggleSubfolders() {
      rememberPosition();
      pane.set.includeSubfolders((v) => !v);
    },

    toggleDisplay() {
      rememberPosition();
      view.set.displayMode((m) => (m === 'grid' ? 'list' : 'grid'));
    },

    chooseSort(next: SortKey) {
      rememberPosition();
      const { viewMode } = view.listQuery(paneNow(), selectionNow()).browse;
      view.set.sortOrder(
        forcedSort(next, viewMode, paneNow().sourceMode, viewNow().similarReference !== null),
      );
    },

    // A click marks a chip; with the filter key it filters the list, where this view allows it.
    chip(kind: 'media' | 'ratio', chip: string, filter: boolean) {
      const states = kind === 'media' ? viewNow().mediaTypeStates : viewNow().aspectRatioStates;
      const setStates = kind === 'media' ? view.set.mediaTypeStates : view.set.aspectRatioStates;
      const state = states[chip];
      if (!filter) {
        setStates({ ...states, [chip]: state ? undefined : 'mark' });
        return;
      }
      const browse = view.listQuery(paneNow(), selectionNow()).browse;
      if (kind === 'media' ? !mediaTypeFilterAllowed(browse) : !aspectFilterAllowed(browse)) return;
      rememberPosition();
      setStates({ ...states, [chip]: state === 'filter' ? undefined : 'filter' });
    },

    // The asset's folder in the source tree, opened to it, with the asset selected and focused there.
    showInSourceFolder(asset: AssetRecord) {
      const list = folders();
      const folder = folderOfFile(list, asset.path);
      if (!folder) {
        showStatus('Ordner ist nicht im Source-Baum');
        return;
      }
      ++modeRequest;
      pane.set.collapsedFolders(revealedCollapse(list, folder.path));
      view.set.sortOrder((s) => forcedSort(s, 'source', 'folders', false));
      pane.set.sourceMode('folders');
      pane.set.activeFolderPath(folder.path);
      pane.set.activeTimeKey(null);
      view.set.similarReference(null);
      view.set.searchResult(null);
      view.searchNow('');
      sel.set(new Set([asset.id]));
      // The position restore finds the asset in the folder's list and focuses it there.
      remembered.assetId = asset.id;
      remembered.restoreId = asset.id;
      view.reveal();
      pane.revealFolder();
      showStatus(`Im Source-Ordner ausgewählt: ${folder.name}`);
    },

    findNameVariants(asset: AssetRecord) {
      const stem = nameVariantStem(asset.filename);
      ++modeRequest;
      pane.set.sourceMode('search');
      view.set.sortOrder((s) => forcedSort(s, 'source', 'search', false));
      view.set.searchVisible(true);
      view.searchNow(stem);
      showStatus(`Namensvarianten suchen: ${stem}`);
    },

    // While a reference exists, a new threshold searches again once it has stayed for 220 ms, and a
    // reference that left the selection is searched again at once; both keep the position.
    followSimilar(): () => void {
      let threshold = viewNow().similarThreshold;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const offThreshold = follow(
        [view.state],
        () => [viewNow().similarThreshold] as const,
        (value) => {
          if (value === threshold) return;
          threshold = value;
          clearTimeout(timer);
          timer = setTimeout(() => {
            const reference = viewNow().similarReference;
            if (reference) void findSimilar(reference, true);
          }, similarAgainMs);
        },
      );
      const offReference = follow(
        [view.state, sel.state, pane.state],
        () => [viewNow().similarReference, paneNow().sourceMode, selectionNow()] as const,
        (reference, sourceMode, selection) => {
          if (reference && sourceMode === 'selection' && !selection.has(reference.id))
            void findSimilar(reference, true);
        },
      );
      return () => {
        clearTimeout(timer);
        offThreshold();
        offReference();
      };
    },

    // The missing files a search found; a search of the whole catalogue also clears the chips.
    showMissing(ids: number[], whole: boolean) {
      sel.set(new Set(ids));
      sel.setAnchor(0);
      sel.setFocus(0);
      if (whole) {
        view.set.mediaTypeStates({});
        view.set.aspectRatioStates({});
      }
      showFound(ids, 'Nicht mehr vorhandene Dateien', 0);
      view.set.knownMissing(new Set(ids));
    },
    forgetMissing(ids: number[]) {
      const gone = new Set(ids);
      view.set.searchResult((r) => r && { ...r, ids: r.ids.filter((id) => !gone.has(id)) });
      view.set.knownMissing((known) => new Set([...known].filter((id) => !gone.has(id))));
    },
    // The hits of a catalogue check, with the cursor on the first.
    showResult({ ids, title }: { ids: number[]; title: string }) {
      d.beforeResult?.();
      const cursor = ids.length > 0 ? 0 : null;
      sel.setFocus(cursor);
      sel.setAnchor(null);
      sel.set(new Set());
      view.set.mediaTypeStates({});
      view.set.aspectRatioStates({});
      showFound(ids, title, cursor);
    },

    // After a catalogue switch: the ids and paths named the catalogue that was open.
    resetAfterSwitch() {
      d.history.clear();
      sel.reset();
      view.set.similarReference(null);
      view.searchNow('');
      pane.set.sourceMode('folders');
      pane.set.activeFolderPath(null);
      view.set.searchResult(null);
      view.set.knownMissing(new Set());
      catalog.clearPreviewFailures();
    },
  };
}

export type Navigation = ReturnType<typeof createNavigation>;
