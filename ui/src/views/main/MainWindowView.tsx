// The main window's layout: source pane, dividers, the workspace, the target pane and what lies over
// them. Every state cell and action lives in the window model; this only draws it.
import { useEffect, useState } from 'react';
import { readClamped, storageKeys } from '../../platform/storage';
import { paletteProperties } from '../../model/palette';
import type { MainWindow } from '../../state/mainWindow';
import { paneWidths } from '../../state/window/paneLayout';
import { readPalette } from '../../state/window/preferences';
import { AffinityOpeningOverlay } from '../dialogs/MessageDialog';
import { EditorActivityReporter } from './EditorActivityReporter';
import { useWindowFocusedAsset } from './focusedAsset';
import { TargetPane } from '../panes/TargetPane';
import { CollectionsTab, Divider } from './panes';
import { usePresentationRevision } from './presentation';
import { SlideshowOptionsHost, SlideshowPlayerHost, useSlideshowOpen } from './SlideshowHost';
import { SourceSide } from './SourceSide';
import { useSelection, useStore, useWindowQuery } from './useStore';
import { recordWindowState } from './windowDiagnostics';
import { useWindowKeys } from './windowKeys';
import { ViewerHost } from './ViewerHost';
import { WindowOverlays } from './WindowOverlays';
import { Workspace } from './Workspace';

// What the end-to-end scenarios read of the window without it being shown yet. A leaf of its own, so
// that a step of the cursor does not draw the whole window again.
function Diagnostics({ w }: { w: MainWindow }) {
  const { key } = useWindowQuery(w);
  const selection = useSelection(w);
  const { savedPlaces } = useStore(w.catalog.state);
  const focusedAsset = useWindowFocusedAsset(w);
  // Nothing is open in a viewer in this window yet.
  const presentation = usePresentationRevision(key, null, selection);
  useEffect(
    () =>
      recordWindowState({
        focusedAssetId: focusedAsset?.id ?? null,
        presentationRevision: presentation.revision,
        savedPlaces: savedPlaces.map((p) => p.name),
      }),
    [focusedAsset, presentation.revision, savedPlaces],
  );
  return null;
}

export function MainWindowView({ w }: { w: MainWindow }) {
  const layout = useStore(w.layout.state);
  const { displayName } = useStore(w.catalog.state);
  const { activeCollectionId } = useStore(w.side.state);
  const viewing = useStore(w.opening.state).viewer !== null;
  const moving = useStore(w.fileMoves.progress) !== null;
  const { caps } = useStore(w.startup.state);
  const { import: importing, thumbnails } = useStore(w.jobs.records);
  const mediaBusy = viewing || !!importing?.running || !!thumbnails?.running;
  const slideshowOpen = useSlideshowOpen(w);
  useWindowKeys(w, moving);
  const [palette] = useState(readPalette);
  const widths = paneWidths(layout);
  const shown = () => paneWidths(w.layout.state.get());
  const rootStyle = {
    ...paletteProperties(palette),
    '--source-pane-width': `${widths.source}px`,
    '--target-pane-width': `${widths.target}px`,
    '--source-folder-font-size': `${readClamped(storageKeys.sourceFolderFontSize, 12, 24, 16)}px`,
    '--target-folder-font-size': `${readClamped(storageKeys.targetFolderFontSize, 12, 24, 16)}px`,
  } as React.CSSProperties;

  return (
    <div className={`app-shell${viewing ? ' viewer-open' : ''}`} style={rootStyle} data-ready="true">
      <Diagnostics w={w} />
      <AffinityOpeningOverlay />
      {caps.editorData && <EditorActivityReporter busy={mediaBusy} send={w.reportEditorActivity} />}
      {slideshowOpen ? <SlideshowOptionsHost w={w} /> : <SourceSide w={w} />}
      <Divider
        pane="source"
        onDragStart={() => shown().source}
        onDrag={(dx, start) => w.layout.adjust('source', () => start + dx)}
        onKey={(delta) => w.layout.adjust('source', (width) => width + delta)}
        onReset={() => w.layout.reset('source')}
      />
      <Workspace w={w} />
      <Divider
        pane="target"
        onDragStart={() => shown().target}
        onDrag={(dx, start) => w.layout.adjust('target', () => start - dx)}
        onKey={(delta) => w.layout.adjust('target', (width) => width + delta)}
        onReset={() => w.layout.reset('target')}
      />
      <TargetPane
        w={w}
        activeCollectionId={activeCollectionId}
        collections={<CollectionsTab catalogName={displayName} w={w} />}
      />
      <ViewerHost w={w} />
      <WindowOverlays w={w} />
      <SlideshowPlayerHost w={w} />
    </div>
  );
}
