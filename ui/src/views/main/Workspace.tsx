// The middle of the window: toolbar, the progress panels, the grid and the status line.
import { narrowWorkspaceWidth, workspaceWidth } from '../../model/layout';
import { offeredGroups, pickGroup, reverseSort } from '../../model/sort';
import { listTitle } from '../../state/browse/browse';
import { shownStatus } from '../../state/window/status';
import type { MainWindow } from '../../state/mainWindow';
import { paneWidths } from '../../state/window/paneLayout';
import { useRef, useState, type ComponentProps } from 'react';
import { mediaKind } from '../../model/mediaKinds';
import { readSeekSeconds } from '../../platform/storage';
import { StatusLine, Toolbar } from './chrome';
import { useWindowFocusedAsset } from './focusedAsset';
import { PartyButtons, PartyTransport } from './PartyControls';
import { usePartyPlayback } from './usePartyPlayback';
import { GridArea } from './GridArea';
import { SlideshowEditorHost, useFirstScreenAhead, useSlideshowOpen } from './SlideshowHost';
import { ProgressPanels } from './progress';
import { useDevice, useSelection, useStore, useStorePart } from './useStore';

// The status line with the compact player of the focused audio file: a leaf of its own, so that a step
// of the cursor draws the status line and not the whole workspace.
function FocusedStatusLine({
  w,
  inDevice,
  ...props
}: Omit<ComponentProps<typeof StatusLine>, 'player'> & { w: MainWindow; inDevice: boolean }) {
  const focused = useWindowFocusedAsset(w);
  const focusedIndex = useStorePart(w.sel.state, (s) => s.focusedIndex);
  const [seekStep] = useState(readSeekSeconds);
  const player =
    focused && !inDevice && mediaKind(focused.extension) === 'audio' && focusedIndex !== null ? (
      <PartyTransport party={w.party} asset={focused} position={focusedIndex} seekStep={seekStep} />
    ) : null;
  return <StatusLine {...props} player={player} />;
}

export function Workspace({ w }: { w: MainWindow }) {
  const pane = useStore(w.pane.state);
  const view = useStore(w.view.state);
  const catalog = useStore(w.catalog.state);
  const selection = useSelection(w);
  const { caps } = useStore(w.startup.state);
  const status = shownStatus(useStore(w.status.state));
  const layout = useStore(w.layout.state);
  const narrow = workspaceWidth(layout.windowWidth, paneWidths(layout)) <= narrowWorkspaceWidth;
  const { error: watchError } = useStore(w.watches.state);
  const records = useStore(w.jobs.records);
  const preparing = useStore(w.preparation.record);
  const { relinkText, missingSearch } = useStore(w.folderActions.state);
  const refreshing = useStore(w.previewRefresh.progress);
  const catalogWork = useStore(w.catalogActions.working);
  const device = useDevice(w);
  const { nav } = w;
  const side = useStore(w.side.state);
  const inCollection = side.viewMode === 'collection';
  const inDevice = pane.sourceMode === 'iphone' && !inCollection;
  const collectionTitle = side.unionIds
    ? `${side.selected.size} Sammlungen`
    : (w.side.nodeById(side.activeCollectionId)?.name ?? 'Alle Sammlungen');
  const importRunning = !!records.import?.running;
  usePartyPlayback(w);
  const slideshowOpen = useSlideshowOpen(w);
  const slideshowChecked = useStore(w.slideshow.checkedCount);
  const workspace = useRef<HTMLElement>(null);
  useFirstScreenAhead(w, workspace);

  return (
    <section ref={workspace} className={`workspace${narrow ? ' narrow' : ''}`}>
      <Toolbar
        title={inCollection ? collectionTitle : listTitle(pane, view, catalog, device.deviceName)}
        totalCount={inDevice ? device.shown.length : view.totalCount}
        scopeStats={inDevice ? device.totals : view.scopeStats}
        searchVisible={view.searchVisible}
        searchText={view.searchText}
        onSearchText={w.view.changeSearchText}
        displayMode={view.displayMode}
        onToggleDisplay={nav.toggleDisplay}
        sortOrder={view.sortOrder}
        groups={offeredGroups(side.viewMode, pane.sourceMode)}
        onPickGroup={(g) => nav.chooseSort(pickGroup(g, view.sortOrder))}
        onReverse={() => nav.chooseSort(reverseSort(view.sortOrder))}
        addFolder={{ available: caps.addFolder, importRunning, onAdd: () => void w.addFolder() }}
        watchWarning={watchError}
        party={<PartyButtons party={w.party} />}
      />
      <div className="progress-stack">
        <ProgressPanels
          records={records}
          onShowAsset={w.showAsset}
          onCancel={(key) => void w.jobs.cancel(key, w.status.show)}
          preparation={
            preparing ? { record: preparing, onControl: (a) => void w.preparation.control(a) } : null
          }
          catalogWork={
            catalogWork ? { title: catalogWork, onCancel: () => void w.catalogActions.cancelWork() } : null
          }
          relink={relinkText ? { text: relinkText, onCancel: w.folderActions.cancelRelink } : null}
          missingSearch={
            missingSearch ? { progress: missingSearch, onCancel: w.folderActions.cancelMissing } : null
          }
          previewRefresh={refreshing ? { progress: refreshing, onStop: w.previewRefresh.stop } : null}
        />
      </div>
      {slideshowOpen ? <SlideshowEditorHost w={w} /> : <GridArea w={w} />}
      <FocusedStatusLine
        w={w}
        inDevice={inDevice}
        catalogCount={catalog.stats.asset_count}
        selectionCount={slideshowOpen ? slideshowChecked : selection.size}
        status={status.text}
        statusIsError={status.error}
        onDismissStatus={w.status.dismissError}
        similarThreshold={view.similarThreshold}
        similarAvailable
        onSimilarThreshold={w.view.set.similarThreshold}
        mediaTypeStates={view.mediaTypeStates}
        aspectRatioStates={view.aspectRatioStates}
        onChip={nav.chip}
        previewFailureCount={catalog.previewFailureCount}
        onPreviewFailures={() => w.overlays.openPreferences('cleanup')}
        showCurrentInEditor={slideshowOpen}
        onShowCurrent={() => (slideshowOpen ? w.slideshowEditor.reveal() : void w.currentMedium.show())}
      />
    </section>
  );
}
