// The window's side of the slideshow: the editor in the grid's place, its options in the source
// pane's place and the full-screen player, fed from the window model.
import { useMemo } from 'react';
import type { AssetRecord } from '../../platform/records';
import { mediaUrl } from '../../platform/media';
import { errorText } from '../../model/errors';
import { isSlideshowAudio } from '../../model/slideshow';
import type { MainWindow } from '../../state/mainWindow';
import { ThumbnailSource } from '../grid/GridThumbnail';
import { SlideshowEditor, type EditorMenuActions } from '../editors/slideshow/SlideshowEditor';
import { SlideshowOptions } from '../editors/slideshow/SlideshowOptions';
import { SlideshowPlayer } from '../editors/slideshow/SlideshowPlayer';
import { copyText } from './clipboard';
import { useStore } from './useStore';

// True while the slideshow editor stands in the grid's place.
export const useSlideshowOpen = (w: MainWindow) => useStore(w.slideshow.state).data !== null;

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

export function SlideshowEditorHost({ w }: { w: MainWindow }) {
  const { data, player } = useStore(w.slideshow.state);
  const viewing = useStore(w.opening.state).viewer !== null;
  const { reloadRevision } = useStore(w.catalog.state);
  const { gridRefresh } = useStore(w.view.state);
  const actions = useMemo(() => menuActions(w), [w]);
  if (!data) return null;
  return (
    <div className="content-area">
      <ThumbnailSource.Provider value={w.pictures}>
        <SlideshowEditor
          key={data.collection.id}
          assets={data.assets}
          activeIds={data.activeIds}
          keysPaused={viewing || player !== null}
          refreshToken={reloadRevision + gridRefresh}
          menuActions={actions}
          onChange={w.slideshow.writeOrder}
          onOpen={(asset, sequence) => w.opening.openSequence(asset, sequence ?? [asset])}
          onAdvanceAfterRemoval={(next, remaining) => {
            const viewer = w.opening.state.get().viewer;
            if (!viewer?.sequence || remaining.some((a) => a.id === viewer.asset.id)) return;
            if (next) w.opening.openSequence(next, remaining);
            else w.opening.close();
          }}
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
  const sourceOf = (asset: AssetRecord) =>
    `${mediaUrl(asset.path, w.platform.assetUrl)}?asset=${asset.id}&modified=${asset.modified_at}`;
  return (
    <SlideshowPlayer
      {...player}
      sourceOf={sourceOf}
      previewOf={w.viewerMedia.preview}
      setFullscreen={(on) => void w.platform.setFullscreen(on).catch(() => undefined)}
      onClose={() => {
        w.slideshow.closePlayer();
        w.opening.close();
      }}
    />
  );
}
