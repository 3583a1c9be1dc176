// The window's side of the slideshow: the editor in the grid's place, its options in the source
// pane's place and the full-screen player, fed from the window model.
import { useEffect, useMemo, type RefObject } from 'react';
import type { AssetRecord } from '../../platform/records';
import { errorText } from '../../model/errors';
import { isSlideshowAudio } from '../../model/slideshow';
import type { MainWindow } from '../../state/mainWindow';
import type { SlideshowState } from '../../state/editors/slideshow';
import { ThumbnailSource } from '../grid/GridThumbnail';
import { askFirstScreen } from '../editors/slideshow/firstScreen';
import { SlideshowEditor, type EditorMenuActions } from '../editors/slideshow/SlideshowEditor';
import { SlideshowOptions } from '../editors/slideshow/SlideshowOptions';
import { SlideshowPlayer } from '../editors/slideshow/SlideshowPlayer';
import { copyText } from './clipboard';
import { useStore, useStorePart } from './useStore';

// True while the slideshow editor stands in the grid's place. The window's frame reads only this, so a
// new audio summary or setting draws the editor and its options, not the whole window again.
const isOpen = (s: SlideshowState) => s.data !== null;
export const useSlideshowOpen = (w: MainWindow) => useStorePart(w.slideshow.state, isOpen);

// The first pictures of an opening editor are asked for the moment the show is read, not once the
// editor is drawn: the editor takes the box of the grid it replaces, which is still on screen then.
export function useFirstScreenAhead(w: MainWindow, workspace: RefObject<HTMLElement | null>) {
  useEffect(() => {
    let open = w.slideshow.state.get().data !== null;
    return w.slideshow.state.subscribe(() => {
      const data = w.slideshow.state.get().data;
      const opening = !open && data !== null;
      open = data !== null;
      const area = opening ? workspace.current?.querySelector('.content-area') : null;
      if (data && area)
        askFirstScreen(w.pictures, { width: area.clientWidth, height: area.clientHeight }, data);
    });
  }, [w, workspace]);
}

function menuActions(w: MainWindow): EditorMenuActions {
  // A search of the grid needs the grid: the editor makes room for it.
  const leaving = (action: (asset: AssetRecord) => void) => (asset: AssetRecord) => {
    w.targetPane.setMode('collections');
    action(asset);
  };
  return {
    copyFile: (asset) => void w.assetMenu.copyFile(asset.id),
    reveal: (asset) => void w.assetMenu.reveal(asset.id),
    refreshPreview: (asset) => void w.previewRefresh.start([asset.id]),
    copyText: (text, done) =>
      void copyText(text).then(
        () => w.status.show(done),
        (error) => w.status.show(errorText(error), 'error'),
      ),
    rename: (asset) => void w.actions.rename(asset),
    findVariants: leaving((asset) => w.nav.findNameVariants(asset)),
    findSimilar: leaving((asset) => void w.nav.findSimilar(asset)),
    normalMaps: (asset) => void w.textureMaps.run('normal', asset),
    specularMaps: (asset) => void w.textureMaps.run('specular', asset),
  };
}

// The editor draws again only when what it shows changes: not for the audio summary, a setting or the
// export, nor for changes of the grid it stands in for.
const collectionOf = (s: SlideshowState) => s.data?.collection.id ?? null;
const none: never[] = [];
const assetsOf = (s: SlideshowState) => s.data?.assets ?? none;
const orderOf = (s: SlideshowState) => s.data?.activeIds ?? none;
const playing = (s: SlideshowState) => s.player !== null;

export function SlideshowEditorHost({ w }: { w: MainWindow }) {
  const collectionId = useStorePart(w.slideshow.state, collectionOf);
  const assets = useStorePart(w.slideshow.state, assetsOf);
  const activeIds = useStorePart(w.slideshow.state, orderOf);
  const playerOpen = useStorePart(w.slideshow.state, playing);
  const viewing = useStorePart(w.opening.state, (s) => s.viewer !== null);
  const reloadRevision = useStorePart(w.catalog.state, (s) => s.reloadRevision);
  const gridRefresh = useStorePart(w.view.state, (s) => s.gridRefresh);
  const actions = useMemo(() => menuActions(w), [w]);
  if (collectionId === null) return null;
  return (
    <div className="content-area">
      <ThumbnailSource.Provider value={w.pictures}>
        <SlideshowEditor
          key={collectionId}
          assets={assets}
          activeIds={activeIds}
          keysPaused={viewing || playerOpen}
          refreshToken={reloadRevision + gridRefresh}
          menuActions={actions}
          editor={w.slideshowEditor}
          onOpen={(asset, sequence) => w.opening.openSequence(asset, sequence ?? [asset])}
          onSelectionCountChange={w.slideshow.setCheckedCount}
        />
      </ThumbnailSource.Provider>
    </div>
  );
}

export function SlideshowOptionsHost({ w }: { w: MainWindow }) {
  const { data } = useStore(w.slideshow.state);
  if (!data) return null;
  const byId = new Map(data.assets.map((a) => [a.id, a]));
  const imageCount = data.activeIds.filter((id) => {
    const a = byId.get(id);
    return a && !isSlideshowAudio(a);
  }).length;
  return (
    <SlideshowOptions
      name={data.collection.name}
      imageCount={imageCount}
      settings={data.settings}
      audioSummary={data.audioSummary}
      audioLoading={data.audioLoading}
      exporting={data.exporting}
      onChange={(settings) => void w.slideshow.changeSettings(settings)}
      onStart={() => w.slideshow.start(false)}
      onPreviewEnd={() => w.slideshow.start(true)}
      onExport={() => void w.slideshow.exportShow(false)}
      onSync={() => void w.slideshow.exportShow(true)}
    />
  );
}

export function SlideshowPlayerHost({ w }: { w: MainWindow }) {
  const { player } = useStore(w.slideshow.state);
  if (!player) return null;
  return (
    <SlideshowPlayer
      {...player}
      sourceOf={w.mediaSource}
      previewOf={w.viewerMedia.preview}
      setFullscreen={w.setFullscreen}
      onClose={() => {
        w.slideshow.closePlayer();
        w.opening.close();
      }}
    />
  );
}
