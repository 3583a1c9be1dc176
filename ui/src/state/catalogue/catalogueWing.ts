// The catalogue wing of the window: the source folders (adding, reading again, removing, their
// actions in the folder tree), files dropped from the file manager, the catalogue checks of the
// preferences and the preview refresh.
import type { BackendApi } from '../../platform/backendApi';
import type { Platform } from '../../platform/platform';
import type { AssetList } from '../browse/assetList';
import type { Navigation } from '../browse/navigation';
import type { SourcePane } from '../browse/sourcePane';
import type { CollectionSide } from '../editing/collectionSide';
import type { Jobs } from '../jobs/jobs';
import type { Dialogs } from '../window/dialogs';
import type { Overlays } from '../window/overlays';
import type { Status } from '../window/status';
import type { UndoHistory } from '../window/undo';
import type { Catalog } from './catalog';
import { createCatalogChecks } from './catalogChecks';
import { createFileDrops } from './fileDrops';
import type { FileMoves } from './fileMoves';
import { createFolderActions } from './folderActions';
import { createFolderWork } from './folderWork';
import { createPreviewRefresh } from './previewRefresh';
import type { Watches } from './watches';

export interface CatalogueWingDeps {
  api: BackendApi;
  platform: Platform;
  status: Status;
  dialogs: Dialogs;
  overlays: Overlays;
  catalog: Catalog;
  watches: Watches;
  pane: SourcePane;
  side: CollectionSide;
  list: AssetList;
  nav: Navigation;
  history: UndoHistory;
  jobs: Jobs;
  fileMoves: FileMoves;
  // True while the catalogue is being switched.
  switching: () => boolean;
  prepareEditorData: (ids: readonly number[]) => Promise<unknown>;
  dropThumbnails: (ids?: readonly number[]) => void;
  refreshGrid: () => void;
}

export function createCatalogueWing(d: CatalogueWingDeps) {
  const { api, catalog, pane, nav, jobs, dialogs, overlays, status } = d;
  const showStatus = status.show;

  const folderWork = createFolderWork({
    api,
    jobs,
    catalog,
    pane,
    showStatus,
    removeFolder: (entry) => void folderActions.remove(entry),
  });
  const folderActions = createFolderActions(() => {
    const p = pane.state.get();
    return {
      api,
      platform: d.platform,
      folders: catalog.state.get().folders,
      activeFolderPath: p.activeFolderPath,
      includeSubfolders: p.includeSubfolders,
      watches: d.watches.state.get().watches,
      setWatches: d.watches.setWatches,
      setActiveFolderPath: pane.set.activeFolderPath,
      setCollapsedFolders: pane.set.collapsedFolders,
      setHiddenFolders: pane.set.hiddenFolders,
      activateFolder: (path) => nav.activateFolder(path),
      refreshFolder: folderWork.refreshFolder,
      loadCatalog: catalog.load,
      ask: dialogs.ask,
      askText: dialogs.askText,
      showStatus,
      showMessage: status.fail,
      isSwitching: d.switching,
      history: d.history,
      visibleIds: () => d.list.ids(),
      showMissing: nav.showMissing,
      forgetMissing: nav.forgetMissing,
      prepareEditorData: d.prepareEditorData,
      applyLoudness: (record) => jobs.apply('loudness', record),
    };
  });

  // The catalogue checks of the preferences; their hits become a search result of the grid.
  const checks = createCatalogChecks(() => ({
    api,
    showStatus,
    showMessage: status.message,
    closePreferences: () => overlays.set.preferencesOpen(false),
    searchMissing: () => folderActions.searchMissing(true),
    missingSearchRuns: folderActions.state.get().missingSearch !== null,
    showResult: (result) => {
      overlays.set.menu(null);
      nav.showResult(result);
    },
  }));

  const previewRefresh = createPreviewRefresh(api, showStatus, (id) => {
    d.dropThumbnails([id]);
    d.refreshGrid();
  });

  const fileDrops = createFileDrops({
    platform: d.platform,
    pane,
    side: d.side,
    catalog,
    overlays,
    dialogs,
    fileMoves: d.fileMoves,
    showStatus,
  });

  return {
    folderActions,
    checks,
    previewRefresh,
    ...folderWork,
    ...fileDrops,
  };
}
