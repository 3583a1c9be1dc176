// The viewer's bar over a video in the cut editor: the editor's title as the name to copy, the
// editor's header line, the position in the list, the stars, full screen and close. While an export
// runs neither full screen nor closing is taken.
import type { AssetRecord } from '../../platform/commands';
import { isIPhonePath } from '../../model/iphone';
import { errorText } from '../../model/errors';
import type { MainWindow } from '../../state/mainWindow';
import { ViewerBar } from '../viewer/ViewerChrome';
import { useViewerRating } from '../viewer/useViewerKeys';
import { copyText } from './clipboard';
import { useStore } from './useStore';

export function CutEditorBar({
  w,
  asset,
  header,
  exporting,
  onFullscreen,
  onClose,
}: {
  w: MainWindow;
  asset: AssetRecord;
  header: string;
  exporting: boolean;
  onFullscreen: () => void;
  onClose: () => void;
}) {
  const { viewer } = useStore(w.opening.state);
  const device = isIPhonePath(asset.path);
  const rated = (a: AssetRecord, old: number, value: number) => {
    w.opening.refreshShown({ ...a, rating: value });
    w.viewerRated(a.id, old, value);
  };
  const { rating, choose } = useViewerRating(w.viewerMedia, asset, device, rated, w.status.show);
  return (
    <ViewerBar
      asset={asset}
      name={`Videobearbeitung · ${asset.filename}`}
      info={header}
      infoTitle="Abmessungen kopieren"
      index={viewer?.index ?? 0}
      count={w.opening.count()}
      rating={rating}
      showStars={!device}
      onCopy={(text, notice) =>
        void copyText(text).then(
          () => w.status.show(notice),
          (error) => w.status.show(errorText(error), 'error'),
        )
      }
      onRate={choose}
      onFullscreen={() => (exporting ? w.status.show('Bitte den Medienexport abwarten') : onFullscreen())}
      onClose={() => (exporting ? w.status.show('Bitte den Medienexport abschließen lassen') : onClose())}
    />
  );
}
