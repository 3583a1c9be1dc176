// The main window's viewer: shown while the opening state names an item, with the window's actions
// for that one item.
import { useEffect, useMemo, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { readSeekSeconds, readSnapshotSettings } from '../../platform/storage';
import { errorText } from '../../model/errors';
import type { MainWindow } from '../../state/mainWindow';
import type { ViewerState } from '../../state/media/opening';
import { Viewer } from '../viewer/Viewer';
import { CutEditorHost } from './CutEditorHost';
import type { ViewerMenuActions } from '../viewer/ViewerMenu';
import { copyText } from './clipboard';
import { useStore, useWindowQuery } from './useStore';

function useMenuActions(w: MainWindow, asset: AssetRecord, inCollection: boolean): ViewerMenuActions {
  const apps = useStore(w.assetMenu.installedApps);
  const { caps } = useStore(w.startup.state);
  const { scope } = useWindowQuery(w);
  useEffect(() => void w.assetMenu.readInstalledApps(), [w]);
  const { status, assetMenu, nav, actions } = w;
  const only = { asset, onlyThis: true };
  return {
    apps,
    inCollection,
    editorData: caps.editorData,
    copyText: (text, notice) =>
      copyText(text).then(
        () => status.show(notice),
        (error) => status.show(errorText(error), 'error'),
      ),
    openWith: (app) => void assetMenu.openWith([asset.id], app, scope.collectionId),
    shareByEmail: () => void assetMenu.shareByEmail(asset.id),
    shareByWhatsApp: () => assetMenu.askShare(asset),
    copyFile: () => void w.viewerMedia.copyFile(asset.id),
    reveal: () => void assetMenu.reveal(asset.id),
    revealTrashed: () => void assetMenu.revealTrashed(asset.id),
    restore: () => void actions.restoreFromTrash(asset),
    showInFolder: () => {
      w.opening.close();
      nav.showInSourceFolder(asset);
    },
    refreshPreview: () => void w.refreshPreview(asset.id),
    findNameVariants: () => {
      w.opening.close();
      nav.findNameVariants(asset);
    },
    findSimilar: () => {
      w.opening.close();
      void nav.findSimilar(asset);
    },
    textureMaps: () => void w.textureMaps.run('texture', asset),
    prepareEditorData: () => void w.viewerMedia.prepareEditorData(asset.id),
    editMedia: () => {
      // The playback the viewer had hands over to the editor: the window's player's, else the viewer's.
      const held = w.party.handToEditor(asset.id);
      const el = document.querySelector<HTMLMediaElement>('.viewer video, .viewer audio');
      if (held) w.cutEditing.enter(asset, held.position, held.playing);
      else w.cutEditing.enter(asset, el?.currentTime ?? 0, el ? !el.paused && !el.ended : false);
    },
    removeFromCollection: () => void actions.removeFromCollection(only),
    removeFromCatalog: () => void actions.removeFromCatalog(only, false),
    iphoneDownload: () => void w.iphone.download([asset]),
    iphoneDelete: () => void w.iphone.remove([asset]),
  };
}

function ShownViewer({ w, v }: { w: MainWindow; v: ViewerState }) {
  const { opening } = w;
  const o = useStore(opening.state);
  const q = useWindowQuery(w);
  const { caps } = useStore(w.startup.state);
  useStore(w.view.state);
  useStore(w.iphone.state);
  const count = opening.count();
  const inCollection =
    q.browse.viewMode === 'collection' &&
    q.browse.activeCollectionId !== null &&
    !q.browse.collectionUnionIds;
  const menu = useMenuActions(w, v.asset, inCollection);
  const [seekStep] = useState(readSeekSeconds);
  const [snapshotSettings] = useState(readSnapshotSettings);
  // The list's length before a removal tells whether the item went.
  const removal = (task: () => Promise<unknown>) => () => {
    const before = count;
    void task().then(() => opening.afterRemoval(before, v));
  };
  const only = { asset: v.asset, onlyThis: true };
  return (
    <Viewer
      asset={v.asset}
      index={v.index}
      count={count}
      seekStep={seekStep}
      snapshotSettings={snapshotSettings}
      mediaStart={o.mediaStart}
      cropRequested={o.cropRequest === v.asset.id}
      cropKey={o.cropKey}
      cropAvailable={caps.crop}
      media={w.viewerMedia}
      audio={w.party}
      menu={{
        ...menu,
        removeFromCollection: removal(() => w.actions.removeFromCollection(only)),
        removeFromCatalog: removal(() => w.actions.removeFromCatalog(only, false)),
      }}
      showStatus={w.status.show}
      onClose={opening.close}
      onNavigate={(index) => void opening.navigate(index, v)}
      onSkipVideo={(direction) => void opening.skipVideo(direction, v)}
      onPlayNextVideo={() => undefined}
      // The relay knows whether the window's player holds the shown song.
      onOpenFull={(time, playing) => void w.fullRelay.openFromViewer(time, playing)}
      onRatingChanged={(asset, old, value) => {
        opening.refreshShown({ ...asset, rating: value });
        w.viewerRated(asset.id, old, value);
      }}
      onRemove={removal(() =>
        inCollection ? w.actions.removeFromCollection(only) : w.actions.removeFromCatalog(only, false),
      )}
      onTrash={removal(() => w.actions.trash(only))}
      onRotate={(direction) => w.rotateShown(direction, v)}
      onFrameSaved={() => w.catalog.load()}
      onCropSaved={(id) => void w.showCropOutput(id, v)}
      onCropAcknowledged={opening.acknowledgeCrop}
    />
  );
}

export function ViewerHost({ w }: { w: MainWindow }) {
  const { viewer, cropRequest } = useStore(w.opening.state);
  const edit = useStore(w.cutEditing.state);
  useEffect(() => w.followViewerPreloads(), [w]);
  const shown = useMemo(() => viewer, [viewer]);
  const editing = edit !== null && shown !== null && edit.assetId === shown.asset.id;
  // Edit mode belongs to the asset it was entered for; the grid's "Video bearbeiten …" asks for it.
  useEffect(() => {
    if (edit && !editing) w.cutEditing.leave();
    if (shown && cropRequest === shown.asset.id && w.cutEditing.canEdit(shown.asset)) {
      w.opening.acknowledgeCrop();
      const held = w.party.handToEditor(shown.asset.id);
      w.cutEditing.enter(shown.asset, held?.position ?? 0, held?.playing ?? false);
    }
  }, [w, edit, editing, shown, cropRequest]);
  if (!shown) return null;
  if (editing) return <CutEditorHost w={w} asset={shown.asset} edit={edit} />;
  return <ShownViewer w={w} v={shown} />;
}
