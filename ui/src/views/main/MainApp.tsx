// The main window: browsing state, catalogue loading, and the layout of panes, toolbar, grid and
// status line.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type {
  AssetRecord,
  CatalogStats,
  FolderEntry,
  LocationBucket,
  ManualLocation,
  TimeBucket,
} from '../../platform/commands';
import { errorText, isCommandNotFound } from '../../model/errors';
import { useApi, usePlatform } from '../../platform/context';
import { readClamped, readText, storageKeys, writeText } from '../../platform/storage';
import { isPrimaryModifier } from '../../platform/texts';
import { clampZoom, type DisplayMode } from '../../model/gridGeometry';
import { formatCount } from '../../model/format';
import { shownWidths, type Pane } from '../../model/layout';
import { paletteProperties } from '../../model/palette';
import {
  readPalette,
  readStoredWidths,
  rememberSort,
  rememberedSort,
  resetPaneWidth,
  setPaneWidth,
} from '../../state/preferences';
import { aspectRatioChips, type ChipState } from '../../model/mediaKinds';
import {
  allScope,
  deriveScope,
  isSelectable,
  aspectFilterAllowed,
  mediaTypeFilterAllowed,
  scopeKey,
  type BrowseState,
} from '../../model/scope';
import {
  forcedSort,
  offeredGroups,
  pickGroup,
  reverseSort,
  type SortKey,
  type SourceMode,
} from '../../model/sort';
import { AssetGrid } from '../grid/AssetGrid';
import { AssetMenu, useShareDialog } from '../grid/AssetMenu';
import { ContextMenu, MenuItem } from '../grid/ContextMenu';
import { thumbnailCache } from '../grid/thumbnails';
import { AffinityOpeningOverlay, BusyOverlay, MessageDialog } from '../dialogs/MessageDialog';
import { FfmpegSetupDialog } from '../dialogs/FfmpegSetupDialog';
import { useWindowDialogs } from '../dialogs/ConfirmDialog';
import { UninstallDialog } from '../dialogs/UninstallDialog';
import { useCatalogActions } from './catalogActions';
import { useCatalogChecks } from './catalogChecks';
import { PreferencesDialog, type PreferencesTab } from '../dialogs/PreferencesDialog';
import { useFolderActions } from './folderActions';
import { useCollectionTransfer } from './collectionTransfer';
import type { FolderWatch } from '../../model/folderOps';
import { StatusLine, Toolbar } from './chrome';
import { ProgressPanels, useJobProgress } from './progress';
import { Divider, TargetPane } from './panes';
import { SourcePane } from '../panes/SourcePane';
import { dayKey, folderOfFile, revealedCollapse, trashFolderKey } from '../../model/trees';
import { assetPlaceKey, revealedPlaceCollapse } from '../../model/places';
import { readScrollPositions, rememberScroll, scopeHash } from './scrollMemory';
import { useIPhoneSource } from './iphone';
import { dropQuestion, useFileMoves } from './fileMoves';
import { usePreviewRefresh } from './previewRefresh';
import { nameVariantStem } from '../../model/assetNames';
import { mediaKind } from '../../model/mediaKinds';
import { useUndoHistory } from './undo';
import { createSelection, type SelectMode } from '../../state/selection';
import { createSourcePane } from '../../state/sourcePane';
import { useFocusedAsset } from './focusedAsset';
import { createAssetList } from '../../state/assetList';
import { usePresentationRevision } from './presentation';
import { recordWindowState } from './windowDiagnostics';

const zeroStats: CatalogStats = {
  asset_count: 0,
  collection_count: 0,
  total_bytes: 0,
  total_duration_seconds: 0,
};
const statusMs = 4000;
const queryDebounceMs = 180;
const timeBucketDelayMs = 200;
const timeTreeFailure = (error: unknown) => `Zeitbaum konnte nicht geladen werden: ${errorText(error)}`;
const scrollMemoryMs = 250;

// A command of a feature that is not built yet answers "not found": that step is skipped.
async function unlessMissing<T>(command: string, p: Promise<T>): Promise<T | undefined> {
  try {
    return await p;
  } catch (error) {
    if (isCommandNotFound(error, command)) return undefined;
    throw error;
  }
}

function catalogDisplayName(name: string | undefined, savedPath: string | null | undefined): string {
  const file = (savedPath ?? '').split('/').pop() ?? '';
  const stem = file.replace(/\.sqlite3?$/i, '').trim();
  return stem || name || 'Hauptkatalog';
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // The clipboard API needs a secure context; fall back to a hidden field.
  }
  const field = document.createElement('textarea');
  field.value = text;
  field.style.cssText = 'position:fixed;left:-1000px;top:0;opacity:0';
  document.body.appendChild(field);
  field.select();
  const ok = document.execCommand('copy');
  field.remove();
  if (!ok) throw 'Kopieren in die Zwischenablage ist fehlgeschlagen';
}

export function MainApp() {
  const api = useApi();
  const platform = usePlatform();

  // Layout
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  const [storedWidths, setStoredWidths] = useState(readStoredWidths);
  const palette = useMemo(readPalette, []);
  const widths = shownWidths(windowWidth, storedWidths);
  useEffect(() => {
    const onResize = () => setWindowWidth(window.innerWidth);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const sourceFont = readClamped(storageKeys.sourceFolderFontSize, 12, 24, 16);
  const targetFont = readClamped(storageKeys.targetFolderFontSize, 12, 24, 16);

  // What the back-end offers beyond the browsing core.
  const [caps, setCaps] = useState({ addFolder: false, time: false, fileMoves: false });

  // Browsing state
  // The source pane: the shown tree, what is active in each, what is folded or hidden.
  const [pane] = useState(() => createSourcePane());
  const {
    sourceMode,
    activeFolderPath,
    includeSubfolders,
    activeTimeKey,
    activeLocationKey,
    collapsedFolders,
    hiddenFolders,
    collapsedTimeKeys,
    collapsedLocationKeys,
    folderRevealToken,
  } = useSyncExternalStore(pane.state.subscribe, pane.state.get);
  const {
    sourceMode: setSourceMode,
    activeFolderPath: setActiveFolderPath,
    includeSubfolders: setIncludeSubfolders,
    activeTimeKey: setActiveTimeKey,
    activeLocationKey: setActiveLocationKey,
    collapsedFolders: setCollapsedFolders,
    hiddenFolders: setHiddenFolders,
    collapsedLocationKeys: setCollapsedLocationKeys,
  } = pane.set;
  useEffect(() => pane.persist(), [pane]);
  const [folders, setFolders] = useState<FolderEntry[]>([]);
  const [timeBuckets, setTimeBuckets] = useState<TimeBucket[]>([]);
  const [locationBuckets, setLocationBuckets] = useState<LocationBucket[]>([]);
  const [savedPlaces, setSavedPlaces] = useState<ManualLocation[]>([]);
  const [watches, setWatches] = useState<FolderWatch[]>([]);
  const [watchError, setWatchError] = useState<string | null>(null);
  // The ids a search of the window found (missing files), shown in search mode under their title.
  const [searchResult, setSearchResult] = useState<{ ids: number[]; title: string } | null>(null);
  const [knownMissing, setKnownMissing] = useState<ReadonlySet<number>>(new Set());
  const [previewFailureCount, setPreviewFailureCount] = useState(0);
  const [searchVisible, setSearchVisible] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [query, setQuery] = useState('');
  const [sortOrder, setSortOrder] = useState<SortKey>(() =>
    forcedSort(rememberedSort('source', null), 'source', 'folders', false),
  );
  const [mediaTypeStates, setMediaTypeStates] = useState<Partial<Record<string, ChipState>>>({});
  const [aspectRatioStates, setAspectRatioStates] = useState<Partial<Record<string, ChipState>>>({});
  const [similarReference, setSimilarReference] = useState<AssetRecord | null>(null);
  const [similarThreshold, setSimilarThreshold] = useState(() =>
    readClamped(storageKeys.similarDistance, 8, 48, 26),
  );
  const [zoom, setZoom] = useState(() => readClamped(storageKeys.gridZoom, 0.65, 1.8, 1, 2));
  const [displayMode, setDisplayMode] = useState<DisplayMode>(() =>
    readText(storageKeys.gridDisplay) === 'list' ? 'list' : 'grid',
  );
  const audioListLabel = readText(storageKeys.audioListLabel) === 'tags' ? 'tags' : 'filename';
  const [reloadRevision, setReloadRevision] = useState(0);
  // Raised by actions that change previews only: the grid draws again without reloading the window.
  const [gridRefresh, setGridRefresh] = useState(0);
  const [revealToken, setRevealToken] = useState(0);

  // Catalogue and totals
  const [displayName, setDisplayName] = useState('Hauptkatalog');
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [catalogStats, setCatalogStats] = useState<CatalogStats>(zeroStats);
  const [totalCount, setTotalCount] = useState(0);
  const [scopeStats, setScopeStats] = useState<CatalogStats>(zeroStats);
  const [statsLoaded, setStatsLoaded] = useState(false);
  const [mediaToolMessages, setMediaToolMessages] = useState<string[]>([]);
  const mediaToolsChosen = useRef(false);
  const choosingMediaTools = useRef(false);

  // Messages
  const [status, setStatusText] = useState('');
  const statusTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const showStatus = useCallback((text: string) => {
    setStatusText(text);
    clearTimeout(statusTimer.current);
    statusTimer.current = setTimeout(() => setStatusText(''), statusMs);
  }, []);
  useEffect(() => () => clearTimeout(statusTimer.current), []);
  const [message, setMessage] = useState<string | null>(null);
  // A failure that matters for the whole catalogue: in the status line and in the message box.
  const showFailure = useCallback(
    (text: string) => {
      showStatus(text);
      setMessage(text);
    },
    [showStatus],
  );
  // Undo is refused while files move or the catalogue is being switched.
  const history = useUndoHistory({
    showStatus,
    blocked: () => fileMoves.isRunning() || catalogActions.switching(),
  });
  // The selection, its focus and its anchor.
  const [sel] = useState(() => createSelection(history));
  const { selection, focusedIndex } = useSyncExternalStore(sel.state.subscribe, sel.state.get);
  const { set: setSelection, setFocus: setFocusedIndex, setAnchor: setRangeAnchor } = sel;
  const remembered = sel.remembered;
  const [menu, setMenu] = useState<{ asset: AssetRecord; index: number; x: number; y: number } | null>(null);
  const [shield, setShield] = useState<{ x: number; y: number } | null>(null);

  const browse: BrowseState = {
    viewMode: 'source',
    sourceMode,
    activeCollectionId: null,
    activeFolderPath,
    activeTimeKey,
    activeLocationKey,
    includeSubfolders,
    includeCollectionSubfolders: true,
    selection,
    selectionInHitOrder: similarReference !== null,
    searchResultIds: searchResult?.ids ?? null,
    collectionUnionIds: null,
    aspectRatioStates,
    mediaTypeStates,
  };
  const derived = deriveScope(browse);
  const derivedJson = JSON.stringify(derived);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the scope changes when its text does, not with every new object of the same values
  const scope = useMemo(() => derived, [derivedJson]);
  const key = scopeKey(browse, scope, sortOrder, query);
  // The shown list follows the query of this render; the same key keeps its pages.
  const [assetList] = useState(() => createAssetList(api));
  assetList.setQuery({ query, scope, sortOrder });
  // Nothing is open in a viewer in this window yet.
  const presentation = usePresentationRevision(key, null, selection);

  // Persisted state
  useEffect(() => writeText(storageKeys.viewMode, 'source'), []);
  useEffect(() => rememberSort('source', null, sortOrder), [sortOrder]);
  useEffect(() => writeText(storageKeys.gridZoom, String(zoom)), [zoom]);
  useEffect(() => writeText(storageKeys.gridDisplay, displayMode), [displayMode]);
  useEffect(() => writeText(storageKeys.similarDistance, String(similarThreshold)), [similarThreshold]);
  useEffect(() => writeText(storageKeys.searchVisible, String(searchVisible)), [searchVisible]);
  useEffect(() => sel.persist(), [sel]);

  // The query follows the search text 180 ms after its last change.
  const changeSearchText = (text: string) => {
    setSearchText(text);
    writeText(storageKeys.query, text);
  };
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchText), queryDebounceMs);
    return () => clearTimeout(timer);
  }, [searchText]);

  // Remember where the user was before the list changes, so the same asset is found again.
  const rememberPosition = () => {
    remembered.restoreId = remembered.assetId ?? selection.values().next().value ?? null;
    setRevealToken((t) => t + 1);
  };

  // A new list clears the cursor; a pending restore then finds the remembered asset again.
  const listIdentity = `${query}\u0000${JSON.stringify(scope)}\u0000${sortOrder}`;
  // A search result sets its cursor after the new list has cleared the old one.
  const pendingCursor = useRef<number | null | undefined>(undefined);
  useEffect(() => {
    const cursor = pendingCursor.current;
    pendingCursor.current = undefined;
    setFocusedIndex(cursor ?? null);
    setRangeAnchor(cursor ?? null);
  }, [listIdentity, setFocusedIndex, setRangeAnchor]);
  const restoreRequest = useRef(0);
  useEffect(() => {
    const id = remembered.restoreId;
    if (id === null) return;
    remembered.restoreId = null;
    const request = ++restoreRequest.current;
    assetList.ids().then(
      (ids) => {
        if (request !== restoreRequest.current) return;
        let index = ids.indexOf(id);
        if (index < 0) index = ids.findIndex((x) => selection.has(x));
        if (index < 0) {
          setFocusedIndex(null);
          return;
        }
        remembered.assetId = ids[index];
        setTotalCount(ids.length);
        setFocusedIndex(index);
        setRangeAnchor(index);
        setRevealToken((t) => t + 1);
      },
      (error) => showStatus(errorText(error)),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- restores the focus once per list or reveal; the selection of that moment is what it looks for
  }, [listIdentity, revealToken]);

  // Totals of the list shown (the iPhone's come from its listing).
  useEffect(() => {
    if (sourceMode === 'iphone') return;
    let current = true;
    api.assetStats(query, scope).then(
      (s) => {
        if (!current) return;
        setTotalCount(s.asset_count);
        setScopeStats(s);
        setStatsLoaded(true);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [api, query, scope, reloadRevision, sourceMode]);

  // Loading the catalogue: header, statistics, preview failures; then every list is read again.
  const loadGeneration = useRef(0);
  const loadCatalog = useCallback(async () => {
    const generation = ++loadGeneration.current;
    const [info, stats, failures] = await Promise.all([
      unlessMissing('catalog_info', api.catalogInfo()),
      unlessMissing('catalog_stats', api.stats()),
      unlessMissing('catalog_cleanup', api.catalogCleanup('failures')),
    ]);
    setPreviewFailureCount(failures?.assetIds.length ?? 0);
    if (info) {
      setDisplayName(catalogDisplayName(info.name, info.saved_path));
      setSavedPath(info.saved_path ?? null);
    }
    setCatalogStats(stats ?? (await api.assetStats('', allScope)));
    setReloadRevision((r) => r + 1);
    // The saved places follow without being waited for; a failed list leaves the old one.
    api.listManualLocations().then(
      (places) => generation === loadGeneration.current && setSavedPlaces(places),
      () => undefined,
    );
    // The statistics bring a first folder tree; the navigation (or, until it is built, the folder list)
    // replaces it with the counted one.
    try {
      if (stats?.navigation?.folders) setFolders(stats.navigation.folders);
      const navigation = await unlessMissing('catalog_navigation', api.catalogNavigation());
      const list = navigation?.folders ?? (await unlessMissing('list_folders', api.listFolders()));
      // A later load may have answered first: its folders are the newer ones.
      if (list && generation === loadGeneration.current) setFolders(list);
    } catch (error) {
      showFailure(`Ordner und Sammlungen konnten nicht geladen werden: ${errorText(error)}`);
    }
  }, [api, showFailure]);

  // The first folder list collapses every folder but the way to the active one, once per profile;
  // afterwards the way to the active folder is always kept open.
  useEffect(() => pane.foldersArrived(folders), [pane, folders, activeFolderPath]);

  // Time buckets are read 200 ms after the time tree is shown, again after every reload; an answer
  // that comes after the mode was left is dropped.
  useEffect(() => {
    if (sourceMode !== 'time') return;
    let current = true;
    const timer = setTimeout(() => {
      api.listTimeBuckets().then(
        (buckets) => current && setTimeBuckets(buckets),
        (error) => current && showStatus(timeTreeFailure(error)),
      );
    }, timeBucketDelayMs);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [api, sourceMode, reloadRevision, showStatus]);
  // Place buckets likewise while the place tree is shown, so its counts follow imports.
  useEffect(() => {
    if (sourceMode !== 'places') return;
    let current = true;
    api.listLocationBuckets().then(
      (buckets) => current && setLocationBuckets(buckets),
      (error) => current && showStatus(errorText(error)),
    );
    return () => {
      current = false;
    };
  }, [api, sourceMode, reloadRevision, showStatus]);
  // The active day, month or year stays opened (and every other one closed) while time mode is shown.
  useEffect(() => pane.keepActiveTimeOpen(timeBuckets), [pane, sourceMode, activeTimeKey, timeBuckets]);

  // Background jobs: a finished job brings the catalogue up to date; finished thumbnails start the
  // image analysis unless they were cancelled.
  const { records: jobRecords, apply: applyJob } = useJobProgress({
    onEnded: (job, record) => {
      if (job !== 'import' && job !== 'thumbnails' && job !== 'addresses') return;
      loadCatalog().catch((error) => showStatus(errorText(error)));
      if (job === 'thumbnails' && !record.cancelled) {
        unlessMissing('start_analysis_backfill', api.startAnalysisBackfill())
          .then(() => unlessMissing('analysis_progress', api.analysisProgress()))
          .then(
            (p) => p && applyJob('analysis', p),
            () => undefined,
          );
      }
    },
  });

  // Start-up: four attempts 400 ms apart; the progress panels' first state at the same time.
  useEffect(() => {
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async (left: number) => {
      try {
        await loadCatalog();
        await unlessMissing('start_thumbnail_backfill', api.startThumbnailBackfill());
        const thumbs = await unlessMissing('thumbnail_progress', api.thumbnailProgress());
        if (alive && thumbs) applyJob('thumbnails', thumbs);
        await unlessMissing('start_metadata_backfill', api.startMetadataBackfill());
        const imports = await unlessMissing('import_progress', api.importProgress());
        if (alive && imports) applyJob('import', imports);
      } catch (error) {
        if (!alive) return;
        if (left > 0) timer = setTimeout(() => void attempt(left - 1), 400);
        else {
          showFailure(`Katalog konnte nicht geladen werden: ${errorText(error)}`);
        }
      }
    };
    void attempt(3);
    Promise.all([
      api.importProgress(),
      api.thumbnailProgress(),
      api.analysisProgress(),
      api.locationAddressProgress(),
      api.partySilenceProgress(),
      api.loudnessProgress(),
    ]).then(
      ([imports, thumbs, analysis, addresses, partySilence, loudness]) => {
        if (!alive) return;
        applyJob('import', imports);
        applyJob('thumbnails', thumbs);
        applyJob('analysis', analysis);
        applyJob('addresses', addresses);
        applyJob('partySilence', partySilence);
        applyJob('loudness', loudness);
      },
      () => undefined,
    );
    // Missing media tools: the set-up dialog, unless a folder was chosen meanwhile.
    api.missingMediaComponents().then(
      (messages) => {
        if (alive && !mediaToolsChosen.current && Array.isArray(messages))
          setMediaToolMessages(messages.map(String));
      },
      () => undefined,
    );
    // Only with both halves of an import can a folder be added from the window.
    Promise.all([
      platform.invoke('choose_folder', { initialDirectory: 0 as unknown as null }).then(
        () => true,
        (e) => !isCommandNotFound(e, 'choose_folder'),
      ),
      platform.invoke('start_import', { path: 0 as unknown as string }).then(
        () => true,
        (e) => !isCommandNotFound(e, 'start_import'),
      ),
    ]).then(([choose, start]) => alive && setCaps((c) => ({ ...c, addFolder: choose && start })));
    platform.invoke('move_file_to_folder_resolved', { targetFolder: 0 } as never).then(
      () => alive && setCaps((c) => ({ ...c, fileMoves: true })),
      (e) =>
        alive &&
        !isCommandNotFound(e, 'move_file_to_folder_resolved') &&
        setCaps((c) => ({ ...c, fileMoves: true })),
    );
    unlessMissing('list_time_buckets', api.listTimeBuckets()).then(
      (buckets) => alive && buckets !== undefined && setCaps((c) => ({ ...c, time: true })),
      () => alive && setCaps((c) => ({ ...c, time: true })),
    );
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [api, platform, loadCatalog, showStatus, showFailure, applyJob]);

  // The watched folders as the current subfolder choice sees them.
  useEffect(() => {
    let current = true;
    unlessMissing('manual_folder_watch_scope', api.setManualFolderWatchScope(includeSubfolders)).then(
      (list) => current && Array.isArray(list) && setWatches(list as unknown as FolderWatch[]),
      (error) => current && setWatchError(errorText(error)),
    );
    return () => {
      current = false;
    };
  }, [api, includeSubfolders, reloadRevision]);
  useEffect(() => {
    const off = platform.listen('folder-watch-state-changed', () => {
      api.manualFolderWatches().then(
        (list) => Array.isArray(list) && setWatches(list as unknown as FolderWatch[]),
        (error) => setWatchError(errorText(error)),
      );
    });
    const offError = platform.listen('folder-watch-error', (payload) => {
      const text = (payload as { message?: unknown } | null)?.message;
      if (typeof text === 'string') setWatchError(text);
    });
    return () => {
      void off.then((f) => f());
      void offError.then((f) => f());
    };
  }, [api, platform]);
  // What a recorded watch change needs beyond the reload; read through a ref so the listener stays.
  const watchUpdate = useRef<(previews: boolean) => boolean>(() => true);

  // Back-end events.
  useEffect(() => {
    const unlisten: Promise<() => void>[] = [];
    // Only the thumbnails of the ids an event names are dropped; an event naming none drops them all.
    const dropThumbs = (ids: number[] | undefined) =>
      thumbnailCache.invalidate(ids?.length ? ids : undefined);
    unlisten.push(
      platform.listen('catalog-changed', (payload) => {
        dropThumbs(payload?.asset_ids);
        loadCatalog().catch((error) => showStatus(errorText(error)));
      }),
      platform.listen('folder-watch-updated', (payload) => {
        if (!watchUpdate.current(payload?.previews === true)) return;
        dropThumbs(payload?.ids);
        loadCatalog().catch((error) => showStatus(errorText(error)));
      }),
    );
    return () => unlisten.forEach((p) => void p.then((off) => off()));
  }, [platform, loadCatalog, showStatus]);

  // Catalogue-file actions and the window's questions.
  const dialogs = useWindowDialogs();
  const catalogActions = useCatalogActions({
    api,
    platform,
    displayName,
    savedPath,
    reloadRevision,
    dialogOpen: dialogs.open || message !== null,
    ask: dialogs.ask,
    askText: dialogs.askText,
    showStatus,
    showMessage: showFailure,
    loadCatalog,
    reloadAfterSwitch: async () => {
      await loadCatalog();
      await unlessMissing('start_thumbnail_backfill', api.startThumbnailBackfill());
      const thumbs = await unlessMissing('thumbnail_progress', api.thumbnailProgress());
      if (thumbs) applyJob('thumbnails', thumbs);
      await unlessMissing('start_metadata_backfill', api.startMetadataBackfill());
      const imports = await unlessMissing('import_progress', api.importProgress());
      if (imports) applyJob('import', imports);
      await unlessMissing('start_analysis_backfill', api.startAnalysisBackfill());
      const analysis = await unlessMissing('analysis_progress', api.analysisProgress());
      if (analysis) applyJob('analysis', analysis);
    },
    resetAfterSwitch: () => {
      // The entries name ids and paths of the catalogue that was open.
      history.clear();
      sel.reset();
      setSimilarReference(null);
      setMenu(null);
      setSearchText('');
      setQuery('');
      setSourceMode('folders');
      setActiveFolderPath(null);
      setSearchResult(null);
      setKnownMissing(new Set());
      checks.clearFailureErrors();
      setPreviewFailureCount(0);
    },
    bumpRevision: () => setReloadRevision((r) => r + 1),
  });
  // The window has no collection pane yet: no collection is ever selected.
  useCollectionTransfer(platform, {
    api,
    selectedCollectionId: () => browse.activeCollectionId,
    collections: () => [],
    askText: dialogs.askText,
    showStatus,
    reloadCollections: loadCatalog,
  });

  // During a catalogue switch a watch change belongs to the catalogue being left.
  watchUpdate.current = (previews) => {
    if (catalogActions.switching()) return false;
    setWatchError(null);
    if (previews) {
      api
        .startThumbnailBackfill()
        .then(() => api.thumbnailProgress())
        .then(
          (p) => applyJob('thumbnails', p),
          (error) => setWatchError(errorText(error)),
        );
    }
    return true;
  };
  const iphoneRatios = useMemo(
    () => aspectRatioChips.filter((r) => aspectRatioStates[r] === 'filter'),
    [aspectRatioStates],
  );
  const iphone = useIPhoneSource({
    api,
    query,
    aspectRatios: iphoneRatios,
    selection,
    folders,
    deselect: (ids) =>
      setSelection((s) => {
        const next = new Set(s);
        ids.forEach((id) => next.delete(id));
        return next;
      }),
    showStatus,
    ask: dialogs.ask,
    clearSelection: () => setSelection(new Set()),
    applyImport: (p) => applyJob('import', p),
  });
  const inIPhone = sourceMode === 'iphone';
  // Leaving the iPhone ends its listing; its items cannot stay selected in a catalogue view.
  const stopIPhone = iphone.stop;
  useEffect(() => {
    if (inIPhone) return;
    stopIPhone();
    setSelection((s) => ([...s].some((id) => id < 0) ? new Set([...s].filter((id) => id >= 0)) : s));
  }, [inIPhone, stopIPhone, setSelection]);
  const shownCount = inIPhone ? iphone.shown.length : totalCount;
  const focusedAsset = useFocusedAsset({
    list: assetList,
    focusedIndex,
    totalCount,
    query,
    scope,
    sortOrder,
    reloadRevision,
    virtualAssets: inIPhone ? iphone.shown : undefined,
  });
  useEffect(
    () =>
      recordWindowState({
        focusedAssetId: focusedAsset?.id ?? null,
        presentationRevision: presentation.revision,
        savedPlaces: savedPlaces.map((p) => p.name),
      }),
    [focusedAsset, presentation.revision, savedPlaces],
  );
  const shownStats = inIPhone ? iphone.totals : scopeStats;
  const downloadSelected = () => void iphone.download(iphone.selected);
  // The menu's download and delete act on the selection, else on the item the menu was opened on.
  const iphoneTargets = (asset: AssetRecord) => (iphone.selected.length > 0 ? iphone.selected : [asset]);
  const iphoneMenu = useRef({ inIPhone, iphone });
  iphoneMenu.current = { inIPhone, iphone };
  useEffect(() => {
    const run = (action: 'download' | 'remove') => () => {
      const { inIPhone: active, iphone: source } = iphoneMenu.current;
      if (active) void source[action](source.selected);
    };
    const offs = [
      platform.listen('iphone-download-selection', run('download')),
      platform.listen('iphone-delete-selection', run('remove')),
    ];
    return () => offs.forEach((off) => void off.then((f) => f()));
  }, [platform]);

  // Files moved into a source folder, one at a time with the conflict question.
  const fileMoves = useFileMoves({
    api,
    ask: dialogs.ask,
    showStatus,
    showMessage: (text) => {
      showStatus(text);
      setMessage(text);
    },
    switching: () => catalogActions.switching(),
    reload: loadCatalog,
    deselect: (id) =>
      setSelection((s) => {
        if (!s.has(id)) return s;
        const next = new Set(s);
        next.delete(id);
        return next;
      }),
    showMoved: (ids, folder) => {
      activateFolder(folder, true);
      setSelection(new Set(ids));
    },
    // A replaced file cannot be brought back, so nothing before it can be undone either.
    clearUndo: () => history.clear(),
  });
  // While files move, no key reaches the window.
  useEffect(() => {
    if (!fileMoves.running) return;
    const swallow = (e: KeyboardEvent) => {
      // The conflict question is answered by keyboard too.
      if (document.querySelector('.confirm-dialog-backdrop')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', swallow, { capture: true });
    return () => window.removeEventListener('keydown', swallow, { capture: true });
  }, [fileMoves.running]);

  // Files dragged in from the file manager go into the open folder when they are let go over the grid.
  const [externalDropActive, setExternalDropActive] = useState(false);
  const contentArea = useRef<HTMLDivElement>(null);
  const dropFolder =
    sourceMode === 'folders' && activeFolderPath !== null && activeFolderPath !== trashFolderKey
      ? activeFolderPath
      : null;
  useEffect(() => {
    if (!caps.fileMoves) return;
    const targetAt = (position: { x: number; y: number } | undefined) => {
      const grid = contentArea.current?.querySelector('.asset-grid');
      if (!dropFolder || !grid || !position) return null;
      const ratio = window.devicePixelRatio || 1;
      const r = grid.getBoundingClientRect();
      const x = position.x / ratio;
      const y = position.y / ratio;
      return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom ? dropFolder : null;
    };
    // The handler goes away only after its promise settles: this one answers nothing after cleanup.
    let alive = true;
    const registered = platform.onFileDrag((event) => {
      if (!alive) return;
      if (event.type === 'leave') {
        setExternalDropActive(false);
        return;
      }
      const target = targetAt(event.position);
      if (event.type !== 'drop') {
        setExternalDropActive(target !== null);
        return;
      }
      setExternalDropActive(false);
      if (!target) {
        showStatus(
          'Zum Verschieben bitte einen einzelnen Source-Ordner öffnen und die Datei ins Grid ziehen.',
        );
        return;
      }
      const paths = [...new Set(event.paths ?? [])];
      if (paths.length === 0) return;
      const name = folders.find((f) => f.path === target)?.name ?? target.split('/').pop() ?? target;
      void dialogs
        .ask({
          title: 'Dateien in Ordner verschieben',
          message: dropQuestion(paths.length, name),
          confirmLabel: 'Verschieben und importieren',
          danger: true,
        })
        .then((answer) => {
          if (answer === 'confirm')
            void fileMoves.move(
              paths.map((sourcePath) => ({ sourcePath })),
              target,
            );
        });
    });
    if (!registered) {
      console.warn('Dateimanager-Drop konnte nicht aktiviert werden.');
      return;
    }
    return () => {
      alive = false;
      void registered.then(
        (off) => off(),
        () => undefined,
      );
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- registers again only when the drop target can change; registering anew on every render would leave gaps in which a drop is missed
  }, [platform, caps.fileMoves, dropFolder, folders, sourceMode]);

  // Cards dragged onto a folder row of the tree move their files into that folder.
  const [assetDrag, setAssetDrag] = useState<{
    count: number;
    x: number;
    y: number;
    target: string | null;
  } | null>(null);
  const folderRowAt = (x: number, y: number): string | null => {
    const row = document.elementFromPoint(x, y)?.closest<HTMLElement>('.folder-tree .tree-row[data-key]');
    const folder = row ? folders.find((f) => f.path === row.dataset.key) : undefined;
    return folder && !folder.is_trash ? folder.path : null;
  };
  const gridDrag = caps.fileMoves
    ? {
        onImageDrag: (ids: number[], x: number, y: number) =>
          setAssetDrag({ count: ids.length, x, y, target: folderRowAt(x, y) }),
        onImageDrop: (ids: number[], x: number, y: number) => {
          setAssetDrag(null);
          const target = folderRowAt(x, y);
          if (target)
            void fileMoves.move(
              ids.map((assetId) => ({ assetId })),
              target,
            );
        },
        onImageDragCancel: () => setAssetDrag(null),
      }
    : {};

  const importRunning = !!jobRecords.import?.running;
  const generating = importRunning || !!jobRecords.thumbnails?.running;
  const anyJobRunning = Object.values(jobRecords).some((r) => r?.running);
  const jobRunningNow = useRef(anyJobRunning);
  jobRunningNow.current = anyJobRunning;

  // Uninstalling is offered only while nothing runs.
  const [uninstallOpen, setUninstallOpen] = useState(false);
  useEffect(() => {
    const off = platform.listen('uninstall', () => {
      if (jobRunningNow.current)
        showStatus(
          'Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.',
        );
      else setUninstallOpen(true);
    });
    return () => void off.then((f) => f());
  }, [platform, showStatus]);

  const chooseMediaToolFolder = async () => {
    if (choosingMediaTools.current) return;
    choosingMediaTools.current = true;
    try {
      const folder = await api.selectFfmpegFolder();
      if (typeof folder !== 'string') return;
      mediaToolsChosen.current = true;
      setMediaToolMessages([]);
      setMessage(
        `FFmpeg und FFprobe sind eingerichtet.\n\nSpeicherort: ${folder}\n\nLassen Sie den ausgewählten Ordner an seinem Platz, damit Lumora die Programme weiterhin findet.`,
      );
    } finally {
      choosingMediaTools.current = false;
    }
  };

  const addFolder = async () => {
    if (importRunning) {
      showStatus('Ordner hinzufügen ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.');
      return;
    }
    try {
      const path = await api.chooseFolder(null);
      if (!path) return;
      await api.startImport(path);
      applyJob('import', await api.importProgress());
    } catch (error) {
      showStatus(errorText(error));
    }
  };

  // Selection
  // The clicked or focused file is checked quietly: its missing mark follows what the disk says now.
  const checkExists = (id: number) => {
    if (inIPhone) return;
    api.findMissingAssets([id]).then(
      (missing) =>
        setKnownMissing((known) => {
          const gone = missing.includes(id);
          if (gone === known.has(id)) return known;
          const next = new Set(known);
          if (gone) next.add(id);
          else next.delete(id);
          return next;
        }),
      () => undefined,
    );
  };
  const onSelect = (id: number, index: number, mode: SelectMode) => {
    checkExists(id);
    setSimilarReference(null);
    sel.click(id, index, mode, {
      selectable: isSelectable(browse),
      rangeIds: (first, count) =>
        inIPhone
          ? iphone.shown.slice(first, first + count).map((a) => a.id)
          : assetList.items(first, count).then((assets) => assets.map((a) => a.id)),
      showStatus,
    });
  };
  const onKeyboardSelect = (index: number) => {
    setFocusedIndex(index);
    if (inIPhone) {
      remembered.assetId = iphone.shown[index]?.id ?? null;
      return;
    }
    assetList.item(index).then(
      (asset) => {
        if (!asset) return;
        checkExists(asset.id);
        remembered.assetId = asset.id;
      },
      () => undefined,
    );
  };
  const selectAll = () =>
    sel
      .selectAll(inIPhone ? Promise.resolve(iphone.shown.map((a) => a.id)) : assetList.ids(false), showStatus)
      .then((done) => done && setSimilarReference(null));
  const invertSelection = () => sel.invert(assetList.ids(false), showStatus);
  const clearSelection = () => {
    sel.clear();
    setSimilarReference(null);
  };

  // Sorting, modes, chips, display
  const chooseSort = (next: SortKey) => {
    rememberPosition();
    setSortOrder(forcedSort(next, 'source', sourceMode, similarReference !== null));
  };
  // The asset a change of mode follows: the one at the focused index, else the remembered focus, else
  // the first selected.
  const followedAsset = async (): Promise<AssetRecord | null> => {
    if (focusedIndex !== null) {
      const asset = await assetList.item(focusedIndex);
      if (asset) return asset;
    }
    const id = remembered.assetId ?? selection.values().next().value ?? null;
    return id === null ? null : api.assetData(id);
  };
  const singleAsset = async (): Promise<AssetRecord | null> =>
    selection.size === 1 ? api.assetData([...selection][0]) : null;
  const storedSourceSort = (mode: SourceMode) =>
    forcedSort(rememberedSort('source', null), 'source', mode, similarReference !== null);

  // A switch is dropped when another one started while it was loading.
  const modeRequest = useRef(0);
  const chooseMode = async (mode: SourceMode) => {
    const request = ++modeRequest.current;
    setSearchResult(null);
    const stale = () => request !== modeRequest.current;
    try {
      if (mode === 'iphone') {
        setSelection(new Set());
        setFocusedIndex(null);
        setRangeAnchor(null);
        setSourceMode('iphone');
        iphone.start();
        return;
      }
      if (mode === 'time') {
        if (sourceMode === 'time') {
          try {
            const buckets = await api.listTimeBuckets();
            if (!stale()) setTimeBuckets(buckets);
          } catch (error) {
            if (!stale()) showStatus(timeTreeFailure(error));
          }
          return;
        }
        if (sourceMode === 'folders') {
          const asset = await followedAsset();
          const day = asset && !asset.is_trashed ? dayKey(asset.captured_at, asset.modified_at) : null;
          if (stale()) return;
          if (asset && day) {
            const ids = new Set(await api.listAssetIds(query, { ...allScope, timeKey: day }, 'captured_asc'));
            if (stale()) return;
            setSelection((current) => new Set([...current].filter((id) => ids.has(id))));
            setActiveTimeKey(day);
            remembered.assetId = asset.id;
            rememberPosition();
          } else {
            setSelection(new Set());
            remembered.assetId = null;
            setFocusedIndex(null);
          }
        } else {
          const single = await singleAsset();
          if (stale()) return;
          rememberPosition();
          setSelection(new Set());
          const day = single ? dayKey(single.captured_at, single.modified_at) : null;
          if (day) setActiveTimeKey(day);
        }
        setSourceMode('time');
        setSortOrder('captured_asc');
        return;
      }
      if (mode === 'places') {
        const [buckets, single] = await Promise.all([api.listLocationBuckets(), singleAsset()]);
        if (stale()) return;
        rememberPosition();
        setLocationBuckets(buckets);
        if (single) {
          const key = assetPlaceKey(single);
          if (!key) setActiveLocationKey(null);
          else if (buckets.some((b) => b.key === key)) {
            setActiveLocationKey(key);
            setCollapsedLocationKeys(revealedPlaceCollapse(buckets, key));
          }
        }
      }
      if (mode === 'folders') {
        const asset = await followedAsset();
        if (stale()) return;
        const folder = asset ? folderOfFile(folders, asset.path) : null;
        if (folder) {
          setCollapsedFolders(revealedCollapse(folders, folder.path));
          setActiveFolderPath(folder.path);
          pane.revealFolder();
          rememberPosition();
        }
      }
      setSourceMode(mode);
      setSortOrder(storedSourceSort(mode));
    } catch (error) {
      if (!stale()) showStatus(errorText(error));
    }
  };

  const activateFolder = (path: string | null, keepSelection = false) => {
    ++modeRequest.current;
    setSearchResult(null);
    rememberPosition();
    if (!keepSelection && (path !== activeFolderPath || sourceMode !== 'folders')) {
      setSelection(new Set());
      setFocusedIndex(null);
      setRangeAnchor(null);
    }
    setSourceMode('folders');
    setActiveFolderPath(path);
    setSortOrder(storedSourceSort('folders'));
    if (path === null || path === trashFolderKey) return;
    unlessMissing('folder_is_available', api.folderIsAvailable(path)).then(
      (available) => {
        if (typeof available !== 'boolean') return;
        setFolders((list) =>
          list.map((f) =>
            f.path === path && f.is_missing === available ? { ...f, is_missing: !available } : f,
          ),
        );
      },
      () => undefined,
    );
  };

  // The selection stays: a place narrows the view without forgetting what was picked.
  const activatePlace = (key: string | null) => {
    ++modeRequest.current;
    setSearchResult(null);
    rememberPosition();
    setSourceMode('places');
    setActiveLocationKey(key);
    setSortOrder(storedSourceSort('places'));
  };

  const activateTime = (key: string | null) => {
    ++modeRequest.current;
    setSearchResult(null);
    rememberPosition();
    if (!(sourceMode === 'time' && key === activeTimeKey)) {
      setSelection(new Set());
      setRangeAnchor(null);
    }
    setSourceMode('time');
    setActiveTimeKey(key);
    setSortOrder('captured_asc');
  };

  // The asset's folder in the source tree, opened to it, with the asset selected and focused there.
  const showInSourceFolder = (asset: AssetRecord) => {
    const folder = folderOfFile(folders, asset.path);
    if (!folder) {
      showStatus('Ordner ist nicht im Source-Baum');
      return;
    }
    ++modeRequest.current;
    setCollapsedFolders(revealedCollapse(folders, folder.path));
    setSortOrder(forcedSort(sortOrder, 'source', 'folders', false));
    setSourceMode('folders');
    setActiveFolderPath(folder.path);
    setActiveTimeKey(null);
    setSimilarReference(null);
    setSearchResult(null);
    changeSearchText('');
    setQuery('');
    setSelection(new Set([asset.id]));
    // The position restore finds the asset in the folder's list and focuses it there.
    remembered.assetId = asset.id;
    remembered.restoreId = asset.id;
    setRevealToken((t) => t + 1);
    pane.revealFolder();
    showStatus(`Im Source-Ordner ausgewählt: ${folder.name}`);
  };

  const findNameVariants = (asset: AssetRecord) => {
    const stem = nameVariantStem(asset.filename);
    ++modeRequest.current;
    setSourceMode('search');
    setSortOrder(forcedSort(sortOrder, 'source', 'search', false));
    setSearchVisible(true);
    changeSearchText(stem);
    setQuery(stem);
    showStatus(`Namensvarianten suchen: ${stem}`);
  };

  // The similar images of an asset become the selection, the asset first and the hits best first.
  const similarRequest = useRef(0);
  const findSimilar = async (asset: AssetRecord, keepPosition = false) => {
    setSimilarReference(asset);
    const request = ++similarRequest.current;
    const threshold = similarThreshold;
    try {
      const hits = await api.findSimilarAssets(asset.id, threshold, 1000);
      if (request !== similarRequest.current) return;
      if (hits.length === 0) {
        showStatus(`Keine ähnlichen Bilder gefunden (Schwelle ${threshold})`);
        return;
      }
      const ids = [asset.id, ...hits.map((h) => h.asset.id).filter((id) => id !== asset.id)];
      ++modeRequest.current;
      // The cursor is handed to the new list; an unchanged list keeps its cursor anyway.
      const unchanged =
        sourceMode === 'selection' &&
        query === '' &&
        sortOrder === 'selection_order' &&
        ids.length === selection.size &&
        [...selection].every((id, i) => id === ids[i]);
      if (!unchanged) pendingCursor.current = keepPosition ? focusedIndex : 0;
      if (!keepPosition) setFocusedIndex(0);
      setSelection(new Set(ids));
      setSearchResult(null);
      setSourceMode('selection');
      changeSearchText('');
      setQuery('');
      setSortOrder('selection_order');
      showStatus(`${formatCount(ids.length - 1)} ähnliche Bilder gefunden (Schwelle ${threshold})`);
    } catch (error) {
      if (request === similarRequest.current) showStatus(errorText(error));
    }
  };
  // While a reference exists, a new threshold searches again once it has stayed for 220 ms, and a
  // reference that left the selection is searched again at once; both keep the position.
  const similarAgain = useRef(findSimilar);
  similarAgain.current = findSimilar;
  const similarReferenceNow = useRef(similarReference);
  similarReferenceNow.current = similarReference;
  const thresholdSeen = useRef(similarThreshold);
  useEffect(() => {
    if (thresholdSeen.current === similarThreshold) return;
    thresholdSeen.current = similarThreshold;
    const timer = setTimeout(() => {
      if (similarReferenceNow.current) void similarAgain.current(similarReferenceNow.current, true);
    }, 220);
    return () => clearTimeout(timer);
  }, [similarThreshold]);
  useEffect(() => {
    if (similarReference && sourceMode === 'selection' && !selection.has(similarReference.id))
      void similarAgain.current(similarReference, true);
  }, [similarReference, sourceMode, selection]);

  // The file of the focused item goes to the clipboard (Ctrl+C in the grid).
  const copyCurrentMedium = async () => {
    try {
      const asset = focusedIndex === null || inIPhone ? null : await assetList.item(focusedIndex);
      if (!asset) {
        showStatus('Kein aktuelles Medium zum Kopieren vorhanden.');
        return;
      }
      await api.copyAssetFile(asset.id);
      showStatus(mediaKind(asset.extension) === 'audio' ? 'Audio kopiert' : 'Medium kopiert');
    } catch (error) {
      showStatus(errorText(error));
    }
  };

  const previewRefresh = usePreviewRefresh({
    api,
    showStatus,
    refreshed: (id) => {
      thumbnailCache.invalidate([id]);
      setGridRefresh((r) => r + 1);
    },
  });

  const refreshFolder = async (folder: FolderEntry) => {
    if (importRunning) {
      showStatus('Aktualisieren ist verfügbar, sobald der laufende Import beendet oder abgebrochen ist.');
      return;
    }
    try {
      await loadCatalog();
      if (folder.path === trashFolderKey) {
        showStatus('Papierkorb aktualisiert');
        return;
      }
      await api.refreshFolder(folder.path);
      applyJob('import', await api.importProgress());
    } catch (error) {
      showStatus(errorText(error));
    }
  };

  const folderActions = useFolderActions({
    api,
    platform,
    folders,
    activeFolderPath,
    includeSubfolders,
    watches,
    setWatches,
    setActiveFolderPath,
    setCollapsedFolders,
    setHiddenFolders,
    activateFolder: (path) => activateFolder(path),
    refreshFolder,
    loadCatalog,
    ask: dialogs.ask,
    askText: dialogs.askText,
    showStatus,
    showMessage: showFailure,
    isSwitching: catalogActions.switching,
    history,
    visibleIds: () => assetList.ids(),
    showMissing: (ids, whole) => {
      ++modeRequest.current;
      setSelection(new Set(ids));
      setSimilarReference(null);
      pendingCursor.current = 0;
      setRangeAnchor(0);
      setFocusedIndex(0);
      if (whole) {
        setMediaTypeStates({});
        setAspectRatioStates({});
      }
      setSourceMode('search');
      setSearchResult({ ids, title: 'Nicht mehr vorhandene Dateien' });
      setKnownMissing(new Set(ids));
      changeSearchText('');
      setQuery('');
      setSortOrder('name_asc');
    },
    forgetMissing: (ids) => {
      const gone = new Set(ids);
      setSearchResult((r) => r && { ...r, ids: r.ids.filter((id) => !gone.has(id)) });
      setKnownMissing((known) => new Set([...known].filter((id) => !gone.has(id))));
    },
  });

  // The catalogue checks of the preferences; their hits become a search result of the grid.
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const [preferencesTab, setPreferencesTab] = useState<PreferencesTab>('cleanup');
  useEffect(() => {
    const off = platform.listen('open-preferences', () => setPreferencesOpen(true));
    return () => void off.then((f) => f());
  }, [platform]);
  const checks = useCatalogChecks({
    api,
    showStatus,
    showMessage: (text) => setMessage(text),
    closePreferences: () => setPreferencesOpen(false),
    searchMissing: folderActions.searchMissingInCatalog,
    missingSearchRuns: folderActions.missingSearch !== null,
    showResult: ({ ids, title }) => {
      ++modeRequest.current;
      setMenu(null);
      setSimilarReference(null);
      const cursor = ids.length > 0 ? 0 : null;
      pendingCursor.current = cursor;
      setFocusedIndex(cursor);
      setRangeAnchor(null);
      setSelection(new Set());
      setSourceMode('search');
      setSearchResult({ ids, title });
      changeSearchText('');
      setQuery('');
      setMediaTypeStates({});
      setAspectRatioStates({});
      setSortOrder('name_asc');
    },
  });
  // A running check or preview refresh counts as work that uninstalling waits for.
  if (checks.busy || previewRefresh.progress) jobRunningNow.current = true;
  const share = useShareDialog(showStatus);

  const folderMenu = {
    refresh: (f: FolderEntry) => void refreshFolder(f),
    toggleWatch: folderActions.toggleWatch,
    searchMissing: folderActions.searchMissing,
    reveal: folderActions.reveal,
    searchRelocated: folderActions.searchRelocated,
    reassign: folderActions.reassign,
    rename: folderActions.rename,
    createSubfolder: folderActions.createSubfolder,
    showExcluded: folderActions.showExcluded,
    remove: folderActions.remove,
    move: folderActions.move,
    copyPath: (f: FolderEntry) =>
      copyText(f.path).then(
        () => showStatus('Ordnerpfad kopiert'),
        (error) => showStatus(errorText(error)),
      ),
    hideOthers: (f: FolderEntry) => showStatus(pane.hideOtherFolders(folders, f.path)),
    showAll: (f: FolderEntry) => {
      const text = pane.showAllFolders(folders, f.path);
      activateFolder(f.path);
      pane.revealFolder();
      showStatus(text);
    },
    collapseChildren: (f: FolderEntry) => showStatus(pane.collapseChildren(folders, f)),
    collapseAll: () => showStatus(pane.collapseAllFolders(folders)),
  };

  const onChip = (kind: 'media' | 'ratio', chip: string, filter: boolean) => {
    const setStates = kind === 'media' ? setMediaTypeStates : setAspectRatioStates;
    const states = kind === 'media' ? mediaTypeStates : aspectRatioStates;
    const state = states[chip];
    if (!filter) {
      setStates({ ...states, [chip]: state ? undefined : 'mark' });
      return;
    }
    if (kind === 'media' ? !mediaTypeFilterAllowed(browse) : !aspectFilterAllowed(browse)) return;
    rememberPosition();
    setStates({ ...states, [chip]: state === 'filter' ? undefined : 'filter' });
  };
  const highlighted = (states: Partial<Record<string, ChipState>>) =>
    Object.keys(states).filter((k) => states[k]);

  // Window keys of the browsing state.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (
        message ||
        menu ||
        dialogs.open ||
        catalogActions.comparisonOpen ||
        uninstallOpen ||
        folderActions.open ||
        preferencesOpen ||
        share.isOpen
      )
        return;
      const target = e.target as HTMLElement | null;
      const typing =
        target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable);
      // Device items cannot be inverted, rotated, undone or removed.
      if (inIPhone && !typing && !e.altKey) {
        const k = e.key.toLowerCase();
        const swallowed = isPrimaryModifier(e)
          ? ['i', 'l', 'r', 'z'].includes(k)
          : !e.ctrlKey && !e.metaKey && (k === 'j' || e.key === 'Delete' || e.key === 'Backspace');
        if (swallowed) {
          e.preventDefault();
          return;
        }
      }
      if (isPrimaryModifier(e) && !e.altKey) {
        const k = e.key.toLowerCase();
        if (k === 'f' && !e.shiftKey && !e.repeat) {
          e.preventDefault();
          setSearchVisible((v) => !v);
        } else if (typing) {
          return;
        } else if (k === 'c' && !e.shiftKey) {
          // Only from the grid: elsewhere Ctrl+C keeps copying selected text.
          if (!(target instanceof Element && target.closest('.asset-grid'))) return;
          e.preventDefault();
          void copyCurrentMedium();
        } else if (k === 'a' && !e.shiftKey) {
          e.preventDefault();
          void selectAll();
        } else if (k === 'i' && !e.shiftKey) {
          e.preventDefault();
          void invertSelection();
        } else if (k === 'z') {
          e.preventDefault();
          void (e.shiftKey ? history.redo() : history.undo());
        } else if (k === '+' || k === '=') {
          e.preventDefault();
          setZoom((z) => clampZoom(z + 0.12));
        } else if (k === '-') {
          e.preventDefault();
          setZoom((z) => clampZoom(z - 0.12));
        } else if (k === '0') {
          e.preventDefault();
          setZoom(1);
        }
      } else if (e.key === 'Escape' && !typing) {
        clearSelection();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  // Scroll memory: the latest offset of a burst is stored 250 ms after its first report.
  const scrollPositions = useRef<Map<string, number>>(readScrollPositions());
  const scrollPending = useRef<{ key: string; offset: number } | null>(null);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onScrollMemory = useCallback(
    (offset: number) => {
      scrollPending.current = { key, offset };
      if (scrollTimer.current) return;
      scrollTimer.current = setTimeout(() => {
        scrollTimer.current = undefined;
        const p = scrollPending.current;
        if (p) rememberScroll(scrollPositions.current, p.key, p.offset);
      }, scrollMemoryMs);
    },
    [key],
  );

  // Dividers
  // Widths change from the latest stored state, so quick key repeats add up.
  const adjustPane = (pane: Pane, next: (current: number) => number) =>
    setStoredWidths((stored) => {
      const shown = shownWidths(windowWidth, stored);
      const other = pane === 'source' ? shown.target : shown.source;
      return { ...stored, [pane]: setPaneWidth(pane, next(shown[pane]), windowWidth, other) };
    });
  const resetPane = (pane: Pane) => {
    resetPaneWidth(pane);
    setStoredWidths((s) => ({ ...s, [pane]: null }));
  };

  const closeMenuWithShield = () => {
    if (menu) setShield({ x: menu.x, y: menu.y });
    setMenu(null);
  };
  useEffect(() => {
    if (!shield) return;
    const timer = setTimeout(() => setShield(null), 10000);
    return () => clearTimeout(timer);
  }, [shield]);
  const copyFromMenu = (text: string, notice: string) => {
    closeMenuWithShield();
    copyText(text).then(
      () => showStatus(notice),
      (error) => showStatus(errorText(error)),
    );
  };

  const title = inIPhone
    ? (iphone.deviceName ?? 'iPhone')
    : sourceMode === 'selection'
      ? 'Auswahl'
      : sourceMode === 'search'
        ? (searchResult?.title ?? 'Suche')
        : sourceMode === 'places'
          ? activeLocationKey
            ? (locationBuckets.find((b) => b.key === activeLocationKey)?.label ?? 'Orte')
            : 'Alle Orte'
          : sourceMode === 'time'
            ? activeTimeKey
              ? (timeBuckets.find((b) => b.key === activeTimeKey)?.label ?? activeTimeKey)
              : 'Alle Zeiten'
            : activeFolderPath
              ? (folders.find((f) => f.path === activeFolderPath)?.name ?? activeFolderPath)
              : 'Alle Ordner';
  const rootStyle = {
    ...paletteProperties(palette),
    '--source-pane-width': `${widths.source}px`,
    '--target-pane-width': `${widths.target}px`,
    '--source-folder-font-size': `${sourceFont}px`,
    '--target-folder-font-size': `${targetFont}px`,
  } as React.CSSProperties;

  const emptyState = (inIPhone || statsLoaded) && shownCount === 0 && !importRunning;
  // The device is still being read: nothing to show yet, or only part of its catalogue is there.
  const iphoneWaiting =
    inIPhone && !iphone.error && (iphone.loading || (iphone.shown.length === 0 && iphone.percent < 100));

  return (
    <div className="app-shell" style={rootStyle} data-ready="true">
      <AffinityOpeningOverlay />
      <SourcePane
        assetDropTarget={assetDrag?.target ?? null}
        catalogName={displayName}
        sourceMode={sourceMode}
        searchVisible={searchVisible}
        query={query}
        selectionCount={selection.size}
        totalCount={catalogStats.asset_count}
        timeAvailable={caps.time}
        folders={folders}
        activeFolderPath={activeFolderPath}
        includeSubfolders={includeSubfolders}
        collapsedFolders={collapsedFolders}
        hiddenFolders={hiddenFolders}
        folderRevealToken={folderRevealToken}
        watches={watches}
        timeBuckets={timeBuckets}
        activeTimeKey={activeTimeKey}
        collapsedTimeKeys={collapsedTimeKeys}
        locationBuckets={locationBuckets}
        activeLocationKey={activeLocationKey}
        collapsedLocationKeys={collapsedLocationKeys}
        onMode={(mode) => void chooseMode(mode)}
        onToggleSearch={() => setSearchVisible((v) => !v)}
        onActivateFolder={(path) => activateFolder(path)}
        onToggleFolder={pane.toggleFolder}
        onToggleSubfolders={() => {
          rememberPosition();
          setIncludeSubfolders((v) => !v);
        }}
        onActivateTime={activateTime}
        onToggleTime={pane.toggleTime}
        onCollapseTimes={pane.collapseTimes}
        onActivatePlace={activatePlace}
        onTogglePlace={pane.togglePlace}
        onCollapsePlaces={pane.collapsePlaces}
        folderMenu={folderMenu}
        iphone={{
          years: iphone.years,
          months: iphone.months,
          year: iphone.year,
          month: iphone.month,
          hideDownloaded: iphone.hideDownloaded,
          selectedCount: iphone.selected.length,
          progress: iphone.progress,
          downloading: iphone.downloading,
          onYear: iphone.setYear,
          onMonth: iphone.setMonth,
          onToggleHideDownloaded: iphone.toggleHideDownloaded,
          onDownload: downloadSelected,
        }}
      />
      <Divider
        pane="source"
        onDragStart={() => widths.source}
        onDrag={(dx, start) => adjustPane('source', () => start + dx)}
        onKey={(delta) => adjustPane('source', (w) => w + delta)}
        onReset={() => resetPane('source')}
      />
      <section className="workspace">
        <Toolbar
          title={title}
          totalCount={shownCount}
          scopeStats={shownStats}
          searchVisible={searchVisible}
          searchText={searchText}
          onSearchText={changeSearchText}
          displayMode={displayMode}
          onToggleDisplay={() => {
            rememberPosition();
            setDisplayMode((m) => (m === 'grid' ? 'list' : 'grid'));
          }}
          sortOrder={sortOrder}
          groups={offeredGroups('source', sourceMode)}
          onPickGroup={(g) => chooseSort(pickGroup(g, sortOrder))}
          onReverse={() => chooseSort(reverseSort(sortOrder))}
          addFolder={{ available: caps.addFolder, importRunning, onAdd: () => void addFolder() }}
          watchWarning={watchError}
        />
        <div className="progress-stack">
          <ProgressPanels
            records={jobRecords}
            onStatus={showStatus}
            onShowAsset={(id) =>
              api.assetData(id).then(
                (asset) => asset && showInSourceFolder(asset),
                (error) => showStatus(errorText(error)),
              )
            }
            relink={
              folderActions.relinkText
                ? { text: folderActions.relinkText, onCancel: folderActions.cancelRelink }
                : null
            }
            missingSearch={
              folderActions.missingSearch
                ? { progress: folderActions.missingSearch, onCancel: folderActions.cancelMissing }
                : null
            }
            previewRefresh={
              previewRefresh.progress
                ? { progress: previewRefresh.progress, onStop: previewRefresh.stop }
                : null
            }
          />
        </div>
        <div ref={contentArea} className={`content-area${externalDropActive ? ' external-drop' : ''}`}>
          {iphoneWaiting ? (
            <div className="empty-state">
              <div className="empty-sign" aria-hidden="true">
                ⌁
              </div>
              <h2>iPhone wird eingelesen …</h2>
              <p>
                {iphone.listing?.files
                  ? `${Math.round(iphone.percent)} % des Geräte-Katalogs sind verfügbar.`
                  : 'Verbindung zum iPhone wird hergestellt. Der Katalog wird danach schrittweise angezeigt.'}
              </p>
            </div>
          ) : inIPhone && iphone.error ? (
            <div className="empty-state">
              <div className="empty-sign" aria-hidden="true">
                !
              </div>
              <h2>iPhone konnte nicht gelesen werden</h2>
              <p>{iphone.error}</p>
            </div>
          ) : emptyState ? (
            <div className="empty-state">
              <div className="empty-sign" aria-hidden="true">
                ▧
              </div>
              {query.trim() ? (
                <>
                  <h2>Keine Treffer</h2>
                  <p>Versuche einen anderen Suchbegriff.</p>
                </>
              ) : sourceMode === 'selection' ? (
                <>
                  <h2>Keine Auswahl</h2>
                  <p>
                    Im Raster über den runden Knopf einer Kachel Medien auswählen; sie erscheinen dann hier.
                  </p>
                </>
              ) : catalogStats.asset_count > 0 ? (
                // An empty folder of a filled catalogue must not claim the catalogue is empty.
                <>
                  <h2>Keine Dateien</h2>
                  <p>In dieser Ansicht liegen keine Medien.</p>
                </>
              ) : (
                <>
                  <h2>Der Katalog ist noch leer</h2>
                  <p>
                    Wähle einen vorhandenen Medienordner. Die Originaldateien werden nur gelesen und bleiben
                    an ihrem Platz.
                  </p>
                  {caps.addFolder && (
                    <button type="button" className="primary" onClick={() => void addFolder()}>
                      Ersten Medienordner auswählen
                    </button>
                  )}
                </>
              )}
            </div>
          ) : (
            <AssetGrid
              {...(inIPhone ? {} : gridDrag)}
              key={`${key}|${displayMode}${inIPhone ? `|${iphone.shown.length}` : ''}`}
              count={shownCount}
              virtualAssets={inIPhone ? iphone.shown : undefined}
              query={query}
              scope={scope}
              sortOrder={sortOrder}
              list={assetList}
              selected={selection}
              focusedIndex={focusedIndex}
              refreshToken={reloadRevision + gridRefresh}
              revealToken={revealToken}
              highlightedAspectRatios={highlighted(aspectRatioStates)}
              highlightedMediaTypes={highlighted(mediaTypeStates)}
              knownMissingIds={knownMissing}
              initialScrollTop={scrollPositions.current.get(scopeHash(key)) ?? 0}
              zoom={zoom}
              displayMode={displayMode}
              audioListLabelMode={audioListLabel}
              generating={generating}
              onScrollMemory={onScrollMemory}
              onSelect={onSelect}
              onKeyboardSelect={onKeyboardSelect}
              onKeyboardOpen={() => undefined}
              onOpen={() => undefined}
              onContextMenu={(asset, index, x, y) => setMenu({ asset, index, x, y })}
            />
          )}
        </div>
        <StatusLine
          catalogCount={catalogStats.asset_count}
          selectionCount={selection.size}
          status={status}
          similarThreshold={similarThreshold}
          similarAvailable
          onSimilarThreshold={setSimilarThreshold}
          mediaTypeStates={mediaTypeStates}
          aspectRatioStates={aspectRatioStates}
          onChip={onChip}
          previewFailureCount={previewFailureCount}
          onPreviewFailures={() => {
            setPreferencesTab('cleanup');
            setPreferencesOpen(true);
          }}
        />
      </section>
      <Divider
        pane="target"
        onDragStart={() => widths.target}
        onDrag={(dx, start) => adjustPane('target', () => start - dx)}
        onKey={(delta) => adjustPane('target', (w) => w + delta)}
        onReset={() => resetPane('target')}
      />
      <TargetPane catalogName={displayName} />
      {menu &&
        (inIPhone ? (
          <ContextMenu
            x={menu.x}
            y={menu.y}
            label="Medium"
            openLeft={menu.x + 410 > window.innerWidth}
            onClose={() => setMenu(null)}
          >
            <MenuItem
              label="Auswahl laden …"
              onSelect={() => {
                closeMenuWithShield();
                void iphone.download(iphoneTargets(menu.asset));
              }}
            />
            <MenuItem
              label="Auswahl löschen …"
              danger
              onSelect={() => {
                closeMenuWithShield();
                void iphone.remove(iphoneTargets(menu.asset));
              }}
            />
            <MenuItem
              label="Dateiname kopieren"
              onSelect={() => copyFromMenu(menu.asset.filename, 'Dateiname kopiert')}
            />
          </ContextMenu>
        ) : (
          <AssetMenu
            asset={menu.asset}
            x={menu.x}
            y={menu.y}
            selection={selection}
            collectionId={scope.collectionId}
            onClose={closeMenuWithShield}
            onDismiss={() => setMenu(null)}
            onInvertSelection={() => void invertSelection()}
            onCopyText={copyFromMenu}
            onStatus={showStatus}
            onShareWhatsApp={share.open}
            onShowInFolder={showInSourceFolder}
            onRefreshPreviews={(ids) => void previewRefresh.start(ids)}
            onFindNameVariants={findNameVariants}
            onFindSimilar={(asset) => void findSimilar(asset)}
          />
        ))}
      {share.element}
      {shield && (
        <div
          className="context-menu-shield"
          style={{ left: shield.x, top: shield.y }}
          onPointerDown={(e) => {
            e.preventDefault();
            e.stopPropagation();
            setShield(null);
          }}
        />
      )}
      {mediaToolMessages.length > 0 && (
        <FfmpegSetupDialog
          messages={mediaToolMessages}
          onOpenDownload={() => api.openFfmpegDownload()}
          onSelectFolder={chooseMediaToolFolder}
          onClose={() => setMediaToolMessages([])}
        />
      )}
      {/* The conflict question needs the whole window; the overlay waits behind it. */}
      {assetDrag && (
        <div
          className="asset-drag-badge"
          style={{ left: assetDrag.x + 14, top: assetDrag.y + 14 }}
          aria-hidden="true"
        >
          {assetDrag.count} {assetDrag.count === 1 ? 'Datei' : 'Dateien'}
        </div>
      )}
      {fileMoves.progress && !dialogs.open && (
        <BusyOverlay
          label={`Verschieben: Datei ${fileMoves.progress.index} von ${fileMoves.progress.total}`}
          delayMs={500}
        />
      )}
      {dialogs.element}
      {catalogActions.element}
      {folderActions.element}
      {preferencesOpen && (
        <PreferencesDialog
          tab={preferencesTab}
          onTab={setPreferencesTab}
          onClose={() => setPreferencesOpen(false)}
          checkBusy={checks.busy}
          onCheck={(kind) => void checks.runCheck(kind)}
          failureErrors={checks.failureErrors}
        />
      )}
      {uninstallOpen && (
        <UninstallDialog onClose={() => setUninstallOpen(false)} isBusy={() => jobRunningNow.current} />
      )}
      {message && <MessageDialog message={message} onClose={() => setMessage(null)} />}
    </div>
  );
}
