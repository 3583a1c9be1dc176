// The viewer's crop mode: started from the zoom and pan it was in, kept inside the stage that its
// controls leave, saved through the back end as a new file.
import { useCallback, useLayoutEffect, useState, type RefObject } from 'react';
import { cropOutput, cropRect, scaledFrame, startCrop, type CropSession } from '../../model/cropSession';
import type { ViewerMedia } from '../../state/media/viewerMedia';
import type { Offset } from './ViewerStage';

export function useCropMode(o: {
  media: Pick<ViewerMedia, 'crop'>;
  asset: { id: number; width: number | null; height: number | null };
  isImage: boolean;
  zoom: number;
  offset: Offset;
  stageRef: RefObject<HTMLElement | null>;
  win: { width: number; height: number };
  onStart: () => void;
  onEnd: () => void;
  onSaved: (made: { asset_id: number; width: number; height: number }) => void;
  onError: (text: string) => void;
}) {
  const [crop, setCrop] = useState<CropSession | null>(null);
  const [saving, setSaving] = useState(false);
  const { isImage, zoom, offset, onStart } = o;
  const width = o.asset.width;
  const height = o.asset.height;

  const start = useCallback(() => {
    if (!isImage || !width || !height) return;
    const stage = { width: window.innerWidth, height: window.innerHeight };
    onStart();
    setCrop(startCrop(width, height, stage, { zoom, offsetX: offset.x, offsetY: offset.y }));
  }, [isImage, width, height, zoom, offset, onStart]);

  // The frame stays inside the stage that the crop controls leave (they may take two rows).
  useLayoutEffect(() => {
    const el = o.stageRef.current;
    if (!crop || !el) return;
    const k = Math.min(
      1,
      (el.clientWidth - 24) / crop.frame.width,
      (el.clientHeight - 24) / crop.frame.height,
    );
    if (k < 0.999 && k > 0) setCrop(scaledFrame(crop, k));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the stage element is read, not followed
  }, [crop, o.win.width, o.win.height]);

  const end = () => {
    setCrop(null);
    o.onEnd();
  };

  const save = async () => {
    if (!crop) return;
    const rect = cropRect(crop);
    const out = cropOutput(crop, rect);
    if (!rect || !out) return;
    setSaving(true);
    try {
      const made = await o.media.crop(o.asset.id, rect, out, crop);
      end();
      o.onSaved(made);
    } catch (e) {
      o.onError(typeof e === 'string' ? e : String(e));
    } finally {
      setSaving(false);
    }
  };

  return { crop, setCrop, saving, start, end, save };
}
