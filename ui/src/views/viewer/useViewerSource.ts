// What the viewer loads for its asset: the source (and the playable copy it waits for), the cover, the
// frame rate, the ready and error marks, and the preview tried once when a picture fails. All of it is
// set anew when the asset changes; the caller resets its own view state in `onChange`.
import { useLayoutEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { isIPhonePath } from '../../model/iphone';
import { mediaKind } from '../../model/mediaKinds';
import type { ViewerMedia } from '../../state/media/viewerMedia';

const noView = 'Für dieses Bild konnte keine Ansicht erzeugt werden.';

export function useViewerSource(media: ViewerMedia, asset: AssetRecord, onChange: () => void) {
  // The first source is known at once: the picture starts loading with the first render.
  const [firstSource] = useState(() => media.source(asset));
  const [src, setSrc] = useState<string | null>(firstSource.first);
  const [preparing, setPreparing] = useState(firstSource.preparing);
  const [cover, setCover] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fallbackTried, setFallbackTried] = useState(false);
  const [fps, setFps] = useState(25);
  const shownId = useRef<number | null>(null);
  const device = isIPhonePath(asset.path);

  useLayoutEffect(() => {
    const initial = shownId.current === null;
    shownId.current = asset.id;
    onChange();
    setReady(false);
    setFallbackTried(false);
    setError(null);
    setCover(null);
    setFps(25);
    let live = true;
    const source = initial ? firstSource : media.source(asset);
    setSrc(source.first);
    setPreparing(source.preparing);
    void source.final.then((r) => {
      if (!live) return;
      setPreparing(false);
      if (r.src) setSrc(r.src);
      if (r.error) setError(r.error);
    });
    if (mediaKind(asset.extension) === 'audio' && !device)
      void media.cover(asset.id).then((c) => live && setCover(c));
    if (mediaKind(asset.extension) === 'video' && !device)
      void media.frameRate(asset.id).then((f) => live && setFps(f));
    return () => {
      live = false;
    };
    // A fresh record of the same asset keeps what is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the asset's id and path name what is shown
  }, [asset.id, asset.path]);

  const onImageError = () => {
    if (device) return;
    if (fallbackTried) {
      setError(noView);
      return;
    }
    setFallbackTried(true);
    const id = asset.id;
    void media.preview(id).then((url) => {
      if (shownId.current !== id) return;
      if (url) setSrc(url);
      else setError(noView);
    });
  };

  // A new address for the same asset (its file changed): loaded as if it were the first.
  const replaceSource = (id: number, url: string) => {
    if (shownId.current !== id) return;
    setReady(false);
    setError(null);
    setFallbackTried(false);
    setSrc(url);
  };

  return { src, preparing, cover, ready, setReady, error, setError, fps, onImageError, replaceSource };
}
