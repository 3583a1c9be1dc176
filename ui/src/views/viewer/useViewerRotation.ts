// Turning the shown picture: the window turns the file, then the picture is loaded anew from its
// fresh preview (or a new address of the file). The wait lasts until the new picture has loaded, or
// ends with the failure the window reports.
import { useEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import type { ViewerMedia } from '../../state/viewerMedia';

export interface ViewerRotationDeps {
  asset: AssetRecord;
  device: boolean;
  media: Pick<ViewerMedia, 'preview' | 'address'>;
  onRotate: (direction: 'left' | 'right') => Promise<boolean>;
  replaceSource: (id: number, url: string) => void;
  resetOffset: () => void;
}

export function useViewerRotation(d: ViewerRotationDeps) {
  const [rotating, setRotating] = useState(false);
  const running = useRef(false);
  const done = () => {
    running.current = false;
    setRotating(false);
  };
  // Another asset shown: its picture has nothing to wait for.
  useEffect(() => done, [d.asset.id]);

  const rotate = (direction: 'left' | 'right') => {
    if (d.device || running.current) return;
    running.current = true;
    setRotating(true);
    d.resetOffset();
    const asset = d.asset;
    void d.onRotate(direction).then(
      async (turned) => {
        if (!turned) return done();
        const preview = await d.media.preview(asset.id);
        d.replaceSource(asset.id, preview ?? d.media.address(asset));
      },
      () => done(),
    );
  };
  // The picture loaded, or failed to: the wait is over either way.
  const settled = () => {
    if (running.current) done();
  };
  return { rotating, rotate, settled };
}
