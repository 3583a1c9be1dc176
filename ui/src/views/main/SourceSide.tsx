// The source pane as the window feeds it: its state, the catalogue's trees, the folder menu's actions
// and the iPhone block.
import { useMemo } from 'react';
import type { FolderEntry } from '../../platform/commands';
import { errorText } from '../../model/errors';
import { unnamedPlacesText } from '../../model/places';
import type { MainWindow } from '../../state/mainWindow';
import { SourcePane } from '../panes/SourcePane';
import type { FolderMenuActions } from '../panes/sourcePaneProps';
import { copyText } from './clipboard';
import { useDevice, useSelection, useStore } from './useStore';

function folderMenu(w: MainWindow, editorData: boolean): FolderMenuActions {
  const { folderActions: f, pane, status } = w;
  const folders = () => w.catalog.state.get().folders;
  return {
    refresh: (folder) => void w.refreshFolder(folder),
    toggleWatch: (folder) => void f.toggleWatch(folder),
    searchMissing: () => void f.searchMissing(),
    reveal: (folder) => void f.reveal(folder),
    searchRelocated: (folder) => void f.searchRelocated(folder),
    reassign: (folder) => void f.reassign(folder),
    rename: (folder, name) => void f.rename(folder, name),
    createSubfolder: (folder) => void f.createSubfolder(folder),
    showExcluded: (folder) => void f.showExcluded(folder),
    remove: (folder) => void f.remove(folder),
    move: (folder, target) => void f.move(folder, target),
    copyPath: (folder: FolderEntry) =>
      copyText(folder.path).then(
        () => status.show('Ordnerpfad kopiert'),
        (error) => status.show(errorText(error), 'error'),
      ),
    hideOthers: (folder) => status.show(pane.hideOtherFolders(folders(), folder.path)),
    showAll: (folder) => {
      const text = pane.showAllFolders(folders(), folder.path);
      w.nav.activateFolder(folder.path);
      pane.revealFolder();
      status.show(text);
    },
    collapseChildren: (folder) => status.show(pane.collapseChildren(folders(), folder)),
    collapseAll: () => status.show(pane.collapseAllFolders(folders())),
    analyseAudio: (folder, kind) => void f.analyseAudio(folder, kind),
    analyseVideos: editorData ? (folder) => void f.analyseVideos(folder) : undefined,
  };
}

export function SourceSide({ w }: { w: MainWindow }) {
  const p = useStore(w.pane.state);
  const { viewMode } = useStore(w.side.state);
  const catalog = useStore(w.catalog.state);
  const { searchVisible, query } = useStore(w.view.state);
  const selection = useSelection(w);
  const { caps } = useStore(w.startup.state);
  const { watches } = useStore(w.watches.state);
  const { assetDrag } = useStore(w.overlays.state);
  const iphone = useStore(w.iphone.state);
  const placeNames = useStore(w.placeNames.state);
  const addresses = useStore(w.jobs.records).addresses;
  const device = useDevice(w);
  const menu = useMemo(() => folderMenu(w, caps.editorData), [w, caps.editorData]);
  const { nav, pane } = w;
  return (
    <SourcePane
      dimmed={viewMode === 'collection'}
      assetDropTarget={assetDrag?.target ?? null}
      catalogName={catalog.displayName}
      sourceMode={p.sourceMode}
      searchVisible={searchVisible}
      query={query}
      selectionCount={selection.size}
      totalCount={catalog.stats.asset_count}
      timeAvailable={caps.time}
      folders={catalog.folders}
      activeFolderPath={p.activeFolderPath}
      includeSubfolders={p.includeSubfolders}
      collapsedFolders={p.collapsedFolders}
      hiddenFolders={p.hiddenFolders}
      folderRevealToken={p.folderRevealToken}
      watches={watches}
      timeBuckets={catalog.timeBuckets}
      activeTimeKey={p.activeTimeKey}
      collapsedTimeKeys={p.collapsedTimeKeys}
      locationBuckets={catalog.locationBuckets}
      activeLocationKey={p.activeLocationKey}
      collapsedLocationKeys={p.collapsedLocationKeys}
      onMode={(mode) => void nav.chooseMode(mode)}
      onToggleSearch={() => w.view.set.searchVisible((v) => !v)}
      onActivateFolder={(path) => nav.activateFolder(path)}
      onToggleFolder={pane.toggleFolder}
      onToggleSubfolders={nav.toggleSubfolders}
      onActivateTime={nav.activateTime}
      onToggleTime={pane.toggleTime}
      onCollapseTimes={pane.collapseTimes}
      onActivatePlace={nav.activatePlace}
      onTogglePlace={pane.togglePlace}
      onCollapsePlaces={pane.collapsePlaces}
      folderMenu={menu}
      placeNames={{
        text: unnamedPlacesText(placeNames.unnamedCount, placeNames.problem),
        running: addresses?.running ? addresses.message : null,
        failed: placeNames.problem !== null,
        onLookUp: () => void w.placeNames.lookUp(),
      }}
      iphone={{
        years: device.years,
        months: device.months,
        year: iphone.year,
        month: iphone.month,
        hideDownloaded: iphone.hideDownloaded,
        selectedCount: device.selected.length,
        progress: iphone.progress,
        downloading: iphone.downloading,
        onYear: w.iphone.setYear,
        onMonth: w.iphone.setMonth,
        onToggleHideDownloaded: w.iphone.toggleHideDownloaded,
        onDownload: () => void w.iphone.download(device.selected),
      }}
    />
  );
}
