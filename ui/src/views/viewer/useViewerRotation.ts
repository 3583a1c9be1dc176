// Turning the shown picture: the window turns the file, then the picture is loaded anew from its
// fresh preview (or a new address of the file). The wait lasts until the new picture has loaded, or
// ends with the failure the window reports.
import { useEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import type { ViewerMedia } from '../../state/media/viewerMedia';

export function useViewerRotation(
  asset: AssetRecord,
  device: boolean,
  media: Pick<ViewerMedia, 'preview' | 'address'>,
  onRotate: (direction: 'left' | 'right') => Promise<boolean>,
  replaceSource: (id: number, url: string) => void,
  setOffset: (offset: { x: number; y: number }) => void,
) {
  const [rotating, setRotating] = useState(false);
  const running = useRef(false);
  const done = () => {
    running.current = false;
    setRotating(false);
  };
  // Another asset shown: its picture has nothing to wait for.
  useEffect(() => done, [asset.id]);

  const rotate = (direction: 'left' | 'right') => {
    if (device || running.current) return;
    running.current = true;
    setRotating(true);
    setOffset({ x: 0, y: 0 });
    const shown = asset;
    void onRotate(direction).then(
      async (turned) => {
        if (!turned) return done();
        const preview = await media.preview(shown.id);
        replaceSource(shown.id, preview ?? media.address(shown));
      },
      () => done(),
    );
  };
  // The picture loaded, or failed to: the wait is over either way, and the viewer's own handling
  // follows.
  const settledThen = (then: () => void) => () => {
    if (running.current) done();
    then();
  };
  return { rotating, rotate, settledThen };
}
