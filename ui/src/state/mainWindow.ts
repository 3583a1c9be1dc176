// The main window's model: every slice of its state made once, wired to each other, and the actions
// the views call. Nothing here renders; the views read the stores and call these actions.
import type { BackendApi } from '../platform/backendApi';
import type { AssetRecord } from '../platform/commands';
import type { Platform } from '../platform/platform';
import { shortcutLabel } from '../platform/texts';
import { errorText } from '../model/errors';
import { aspectRatioChips } from '../model/mediaKinds';
import { createAssetActions } from './editing/assetActions';
import { createAssetList } from './browse/assetList';
import { createAssetMenuActions } from './editing/assetMenu';
import { createBrowseView } from './browse/browse';
import { createCatalog } from './catalogue/catalog';
import { createCatalogActions } from './catalogue/catalogActions';
import { createCatalogueWing } from './catalogue/catalogueWing';
import { createCollectionActions } from './editing/collectionActions';
import { createCollectionSide } from './editing/collectionSide';
import { createDialogs } from './window/dialogs';
import { createEditorsWing } from './editors/editorsWing';
import { createFileMoves } from './catalogue/fileMoves';
import { createGeocoder } from './catalogue/geocoder';
import { createGridPictures, dropCachedThumbnails } from './browse/gridPictures';
import { createInfoPanel } from './catalogue/infoPanel';
import { createIPhoneSource } from './browse/iphone';
import { createIPhoneView } from './browse/iphoneView';
import { createJobs } from './jobs/jobs';
import { createNavigation } from './browse/navigation';
import { createOverlays } from './window/overlays';
import { createMediaWing } from './media/mediaWing';
import { createPaneLayout } from './window/paneLayout';
import { createPanoramaMarking } from './editing/panoramaMarking';
import { createPlaceNames } from './catalogue/placeNames';
import { rememberedSort } from './window/preferences';
import { createSelection } from './browse/selection';
import { createSourcePane } from './browse/sourcePane';
import { createStartup } from './window/startup';
import { createStatus } from './window/status';
import { createTargetPane } from './window/targetPane';
import { createTextureMaps } from './editing/textureMaps';
import { UndoHistory } from './window/undo';
import { fileMovesEntry, type UndoHooks } from './window/undoEntries';
import { createUninstall } from './window/uninstall';
import { pairWithCode } from './media/trackloomSync';
import { createWatches } from './catalogue/watches';
import { createWindowQuery } from './browse/windowQuery';

export interface MainWindowOptions {
  windowWidth: number;
  // Drops cached thumbnails: of these ids, or every one. The page's caches unless a test watches.
  dropThumbnails?: (ids?: readonly number[]) => void;
  // Puts text on the clipboard, for what the full-screen window asks to copy.
  copyText?: (text: string) => Promise<void>;
}

const removeIds = (s: Set<number>, ids: readonly number[]) => {
  if (!ids.some((id) => s.has(id))) return s;
  const next = new Set(s);
  ids.forEach((id) => next.delete(id));
  return next;
};

export function createMainWindow(api: BackendApi, platform: Platform, windowOptions: MainWindowOptions) {
  const options = { ...windowOptions, dropThumbnails: windowOptions.dropThumbnails ?? dropCachedThumbnails };
  const status = createStatus();
  const showStatus = status.show;
  const showFailure = status.fail;
  const dialogs = createDialogs();
  const layout = createPaneLayout(options.windowWidth);
  // Whatever chooses a source tree takes the grid back from the collections.
  const pane = createSourcePane(undefined, () => side.showSource());
  const catalog = createCatalog(api, showStatus, showFailure);
  const view = createBrowseView(api, undefined, () => side.state.get());
  const watches = createWatches(api);
  const list = createAssetList(api);
  const pictures = createGridPictures(api);
  const overlays = createOverlays();
  const assetMenu = createAssetMenuActions(api, showStatus);
  const folders = () => catalog.state.get().folders;
  // The device's list is shown while its source is chosen and the grid is on the source side.
  const inDevice = () => pane.state.get().sourceMode === 'iphone' && side.state.get().viewMode === 'source';

  // Undo is refused while files move or the catalogue is being switched.
  const history = new UndoHistory({
    showStatus,
    blocked: () => fileMoves.isRunning() || catalogActions.switching(),
  });
  const sel = createSelection(history);
  const side = createCollectionSide({
    api,
    showStatus,
    reloadGrid: () => {
      catalog.bumpRevision();
      return catalog.state.get().reloadRevision;
    },
    revision: () => catalog.state.get().reloadRevision,
    beforeShow: (id) => {
      // Activating a collection, even the one the editor shows, first leaves the slideshow editor.
      if (targetPane.state.get().mode === 'slideshow') targetPane.setMode('collections');
      view.set.searchResult(null);
      view.set.sortOrder(rememberedSort('collection', id));
    },
    clearAssetSelection: () => {
      sel.set(new Set());
      sel.setFocus(null);
    },
  });
  const jobs = createJobs(platform, (key, record) => startup.jobEnded(key, record));
  const placeNames = createPlaceNames(api, showStatus, (record) => jobs.apply('addresses', record));
  const startup = createStartup({
    api,
    platform,
    load: catalog.load,
    applyJob: jobs.apply,
    showStatus,
    showFailure,
    showMessage: status.message,
  });

  const iphone = createIPhoneSource(() => ({
    api,
    folders: folders(),
    deselect: (ids) => sel.set((s) => removeIds(s, ids)),
    showStatus,
    ask: dialogs.ask,
    clearSelection: () => sel.set(new Set()),
    applyImport: (p) => jobs.apply('import', p),
  }));
  const iphoneView = createIPhoneView();
  const device = () => {
    const { aspectRatioStates, query } = view.state.get();
    const ratios = aspectRatioChips.filter((r) => aspectRatioStates[r] === 'filter');
    return iphoneView(iphone.state.get(), query, ratios, sel.state.get().selection);
  };

  const nav = createNavigation({
    api,
    pane,
    sel,
    view,
    catalog,
    list,
    history,
    showStatus,
    deviceItems: () => (inDevice() ? device().shown : null),
    startDevice: iphone.start,
    currentTrack: () => party.state.get().currentAsset,
    // A result list replaces the grid's contents: the list the tracks came from is gone.
    beforeResult: () => party.stopAll(),
  });

  // The shown list's query, derived once from the source, the search, the filters and the sort order.
  const windowQuery = createWindowQuery({
    view,
    pane: pane.state,
    selection: sel.state,
    side: side.state,
    reloadRevision: catalog.state,
    list,
    listChanged: () => nav.listChanged(),
    restoreFocus: () => nav.restoreFocus(),
    inDevice,
  });

  const catalogActions = createCatalogActions(() => ({
    api,
    platform,
    displayName: catalog.state.get().displayName,
    savedPath: catalog.state.get().savedPath,
    ask: dialogs.ask,
    askText: dialogs.askText,
    showStatus,
    showMessage: showFailure,
    loadCatalog: catalog.load,
    reloadAfterSwitch: startup.reloadAfterSwitch,
    resetAfterSwitch: () => {
      overlays.set.menu(null);
      opening.reset();
      nav.resetAfterSwitch();
      panorama.clear();
      checks.clearFailureErrors();
    },
    bumpRevision: catalog.bumpRevision,
    switchBlocker: () => cutEditing.switchBlocker(),
  }));

  // What the undo entries call after their steps. A load of the catalogue reads the collection tree
  // again too; the steps wait for both.
  const undoHooks: UndoHooks = {
    reload: catalog.bumpRevision,
    loadCatalog: async () => {
      await catalog.load();
      await side.refreshIfStale();
    },
    reloadCollections: () => side.refresh(side.state.get().viewMode === 'collection'),
    showAllCollections: () => side.activate(null),
    activateCollection: (id) => side.activate(id),
  };

  // The target pane's tabs and its info panel; one geocoder spaces every place lookup of the page.
  const targetPane = createTargetPane();
  const info = createInfoPanel({
    api,
    geocoder: createGeocoder(api),
    history,
    hooks: undoHooks,
    selection: () => sel.state.get().selection,
    refreshSavedPlaces: catalog.refreshSavedPlaces,
    showStatus,
  });

  const editors = createEditorsWing({
    api,
    platform,
    showStatus,
    collections: () => side.state.get().nodes,
    targetPane,
    opening: () => media.opening,
  });
  const { cutEditing, preparation } = editors;

  // Files moved into a source folder, one at a time with the conflict question.
  const fileMoves = createFileMoves(() => ({
    api,
    ask: dialogs.ask,
    showStatus,
    showMessage: showFailure,
    switching: () => catalogActions.switching(),
    reload: catalog.load,
    deselect: (id) => sel.set((s) => removeIds(s, [id])),
    showMoved: (ids, folder) => {
      nav.activateFolder(folder, true);
      sel.set(new Set(ids));
    },
    // A replaced file cannot be brought back, so nothing before it can be undone either.
    clearUndo: () => history.clear(),
    recordUndo: (label, moves) => history.record(fileMovesEntry(api, undoHooks, label, moves)),
  }));

  const actions = createAssetActions({
    api,
    list,
    sel,
    history,
    hooks: undoHooks,
    shown: () => {
      const q = windowQuery.state.get();
      const total = inDevice() ? device().shown.length : view.state.get().totalCount;
      return { ...q, total };
    },
    setSortOrder: (sort) => view.set.sortOrder(sort),
    includeCollectionSubfolders: (on) => side.set.includeSubcollections(on),
    reveal: view.reveal,
    refreshGrid: view.refreshGrid,
    dropThumbnails: options.dropThumbnails,
    setRotating: overlays.set.rotating,
    ask: dialogs.ask,
    askText: dialogs.askText,
    showStatus,
    showFailure,
    refreshSavedPlaces: catalog.refreshSavedPlaces,
  });

  // The grid's marking of a panorama's sources; only catalogued items can be panoramas.
  const panorama = createPanoramaMarking({
    api,
    showStatus,
    focusedItem: async () => {
      const index = sel.state.get().focusedIndex;
      return index === null || inDevice() ? null : list.item(index);
    },
  });

  const media = createMediaWing({
    api,
    platform,
    status,
    catalog,
    pane,
    view,
    windowQuery,
    list,
    sel,
    nav,
    actions,
    history,
    undoHooks,
    preparation,
    inDevice,
    deviceItems: () => device().shown,
    dropThumbnails: options.dropThumbnails,
    copyText: options.copyText,
  });
  const { opening, party } = media;
  const collections = createCollectionActions({
    api,
    side,
    history,
    hooks: undoHooks,
    ask: dialogs.ask,
    askText: dialogs.askText,
    showStatus,
    showFailure,
    assetSelection: () => [...sel.state.get().selection],
    applyJob: jobs.apply,
    undoKeyLabel: shortcutLabel('⌘Z'),
  });

  const textureMaps = createTextureMaps({
    api,
    selection: () => sel.state.get().selection,
    showStatus,
    showFailure,
    dropThumbnails: options.dropThumbnails,
    reload: catalog.load,
    reveal: (id) => {
      sel.remembered.restoreId = id;
      view.reveal();
    },
  });

  const catalogue = createCatalogueWing({
    api,
    platform,
    status,
    dialogs,
    overlays,
    catalog,
    watches,
    pane,
    side,
    list,
    nav,
    history,
    jobs,
    fileMoves,
    switching: () => catalogActions.switching(),
    prepareEditorData: preparation.prepare,
    dropThumbnails: options.dropThumbnails,
    refreshGrid: view.refreshGrid,
  });
  const { checks, folderActions, previewRefresh } = catalogue;

  // Work that uninstalling waits for: the back end's jobs, the editor preparation, a running check or
  // preview refresh.
  const busy = () =>
    Object.values(jobs.records.get()).some((r) => r?.running) ||
    !!preparation.record.get()?.running ||
    checks.state.get().running ||
    folderActions.state.get().missingSearch !== null ||
    previewRefresh.progress.get() !== null;
  const uninstall = createUninstall(platform, busy);

  return {
    api,
    platform,
    status,
    dialogs,
    layout,
    pane,
    catalog,
    view,
    windowQuery,
    watches,
    list,
    pictures,
    overlays,
    assetMenu,
    actions,
    panorama,
    placeNames,
    targetPane,
    info,
    uninstall,
    history,
    sel,
    side,
    collections,
    jobs,
    startup,
    iphone,
    device,
    nav,
    catalogActions,
    fileMoves,
    textureMaps,
    options,
    busy,

    ...media,
    ...editors,

    ...catalogue,

    pairTrackLoom: (code: string) => pairWithCode({ api, showStatus }, code),

    // The asset a progress panel names, shown in its source folder.
    showAsset: (id: number) =>
      api.assetData(id).then(
        (asset) => asset && nav.showInSourceFolder(asset),
        (error) => showStatus(errorText(error), 'error'),
      ),

    // The menu's download and delete act on the selection, else on the item the menu was opened on.
    deviceTargets(asset: AssetRecord) {
      const selected = device().selected;
      return selected.length > 0 ? selected : [asset];
    },
  };
}

export type MainWindow = ReturnType<typeof createMainWindow>;
