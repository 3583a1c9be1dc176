// The content area under the toolbar: the grid of the shown list, or what stands in its place (the
// device being read or unreadable, an empty list, an empty catalogue), and the mark of files dragged
// in from the file manager.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { readText, storageKeys } from '../../platform/storage';
import { trashFolderKey } from '../../model/trees';
import type { MainWindow } from '../../state/mainWindow';
import { AssetGrid, type AssetGridProps } from '../grid/AssetGrid';
import { useCardDrag } from './windowDrag';
import { readScrollPositions, rememberScroll, scopeHash } from './scrollMemory';
import type { PartyState } from '../../state/media/partyPlayback';
import { useDevice, useStore, useStorePart, useWindowQuery } from './useStore';

const scrollMemoryMs = 250;
const playingTrack = (s: PartyState) => (s.playing ? s.currentId : null);
const unplayableTracks = (s: PartyState) => s.unplayable;

function EmptyState({ sign, title, children }: { sign: string; title?: string; children: React.ReactNode }) {
  return (
    <div className="empty-state">
      <div className="empty-sign" aria-hidden="true">
        {sign}
      </div>
      {title && <h2>{title}</h2>}
      {children}
    </div>
  );
}

// The grid with the selection, the cursor and the player's marks, read here, so that a step of the
// cursor or a start of a track draws the grid and not the area around it.
function CursorGrid({
  w,
  ...props
}: Omit<AssetGridProps, 'selected' | 'focusedIndex' | 'audio'> & { w: MainWindow }) {
  const { selection, focusedIndex } = useStore(w.sel.state);
  // The cards show only which track plays and which failed: the player's time and list redraw no card.
  const playingId = useStorePart(w.party.state, playingTrack);
  const unplayable = useStorePart(w.party.state, unplayableTracks);
  const audio = useMemo(
    () => ({ playingId, unplayable, onPlay: w.party.playFromGrid }),
    [playingId, unplayable, w.party],
  );
  return <AssetGrid {...props} selected={selection} focusedIndex={focusedIndex} audio={audio} />;
}

export function GridArea({ w }: { w: MainWindow }) {
  const q = useWindowQuery(w);
  const { query, key } = q;
  const view = useStore(w.view.state);
  const { sourceMode } = useStore(w.pane.state);
  const { stats, reloadRevision } = useStore(w.catalog.state);
  const { caps } = useStore(w.startup.state);
  const jobs = useStore(w.jobs.records);
  const { externalDrop, assetDrag } = useStore(w.overlays.state);
  const iphoneState = useStore(w.iphone.state);
  const device = useDevice(w);
  const side = useStore(w.side.state);
  const panorama = useStore(w.panorama.state);
  const inDevice = sourceMode === 'iphone' && side.viewMode === 'source';
  const { activeFolderPath } = useStore(w.pane.state);
  const inCollection = side.viewMode === 'collection';
  // Only a concrete folder or collection keeps an order of its own that a drag can change.
  const reorderable = inCollection
    ? side.activeCollectionId !== null && side.unionIds === null
    : sourceMode === 'folders' && activeFolderPath !== null && activeFolderPath !== trashFolderKey;
  // The device's items are not in the catalogue: they can join no collection.
  const drag = useCardDrag(w, caps.fileMoves && !inDevice, reorderable, !inDevice);
  // While the grid is shown, the model runs the reactions of its list (after the grid asked for its
  // first pages).
  useEffect(() => w.windowQuery.followList(), [w]);

  const contentArea = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!caps.fileMoves) return;
    return w.followFileDrags((position) => {
      const grid = contentArea.current?.querySelector('.asset-grid');
      if (!grid || !position) return false;
      const ratio = window.devicePixelRatio || 1;
      const r = grid.getBoundingClientRect();
      const x = position.x / ratio;
      const y = position.y / ratio;
      return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    });
  }, [w, caps.fileMoves]);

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

  const importRunning = !!jobs.import?.running;
  const shownCount = inDevice ? device.shown.length : view.totalCount;
  const emptyState = (inDevice || view.statsLoaded) && shownCount === 0 && !importRunning;
  // The device is still being read: nothing to show yet, or only part of its catalogue is there.
  const deviceWaiting =
    inDevice &&
    !iphoneState.error &&
    (iphoneState.loading || (device.shown.length === 0 && device.percent < 100));
  const highlighted = (states: typeof view.mediaTypeStates) => Object.keys(states).filter((k) => states[k]);

  return (
    <div ref={contentArea} className={`content-area${externalDrop ? ' external-drop' : ''}`}>
      {deviceWaiting ? (
        <EmptyState sign="⌁" title="iPhone wird eingelesen …">
          <p>
            {device.listing?.files
              ? `${Math.round(device.percent)} % des Geräte-Katalogs sind verfügbar.`
              : 'Verbindung zum iPhone wird hergestellt. Der Katalog wird danach schrittweise angezeigt.'}
          </p>
        </EmptyState>
      ) : inDevice && iphoneState.error ? (
        <EmptyState sign="!" title="iPhone konnte nicht gelesen werden">
          <p>{iphoneState.error}</p>
        </EmptyState>
      ) : emptyState ? (
        <EmptyState sign="▧">
          {query.trim() ? (
            <>
              <h2>Keine Treffer</h2>
              <p>Versuche einen anderen Suchbegriff.</p>
            </>
          ) : sourceMode === 'selection' ? (
            <>
              <h2>Keine Auswahl</h2>
              <p>Im Raster über den runden Knopf einer Kachel Medien auswählen; sie erscheinen dann hier.</p>
            </>
          ) : stats.asset_count > 0 ? (
            // An empty folder of a filled catalogue must not claim the catalogue is empty.
            <>
              <h2>Keine Dateien</h2>
              <p>In dieser Ansicht liegen keine Medien.</p>
            </>
          ) : (
            <>
              <h2>Der Katalog ist noch leer</h2>
              <p>
                Wähle einen vorhandenen Medienordner. Die Originaldateien werden nur gelesen und bleiben an
                ihrem Platz.
              </p>
              {caps.addFolder && (
                <button type="button" className="primary" onClick={() => void w.addFolder()}>
                  Ersten Medienordner auswählen
                </button>
              )}
            </>
          )}
        </EmptyState>
      ) : (
        <CursorGrid
          {...drag}
          w={w}
          key={`${key}|${view.displayMode}${inDevice ? `|${device.shown.length}` : ''}`}
          count={shownCount}
          virtualAssets={inDevice ? device.shown : undefined}
          list={w.list}
          pictures={w.pictures}
          refreshToken={reloadRevision + view.gridRefresh}
          revealToken={view.revealToken}
          highlightedAspectRatios={highlighted(view.aspectRatioStates)}
          highlightedMediaTypes={highlighted(view.mediaTypeStates)}
          knownMissingIds={view.knownMissing}
          panoramaSourceIds={panorama.ids}
          reorderTarget={assetDrag?.reorder ?? null}
          initialScrollTop={scrollPositions.current.get(scopeHash(key)) ?? 0}
          zoom={view.zoom}
          displayMode={view.displayMode}
          audioListLabelMode={readText(storageKeys.audioListLabel) === 'tags' ? 'tags' : 'filename'}
          generating={importRunning || !!jobs.thumbnails?.running}
          onScrollMemory={onScrollMemory}
          onSelect={w.nav.select}
          onKeyboardSelect={w.nav.keyboardSelect}
          onKeyboardOpen={(index) => void w.opening.keyboardOpen(index)}
          onOpen={w.opening.gridOpen}
          onAssetClick={(asset) => void w.panorama.mark(asset)}
          onContextMenu={(asset, index, x, y) => w.overlays.set.menu({ asset, index, x, y })}
        />
      )}
    </div>
  );
}
