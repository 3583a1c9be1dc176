// The viewer's keys on the document, before the window's own (the key table decides, this runs it),
// and its rating of the shown asset.
import { useLayoutEffect, useState, type RefObject } from 'react';
import type { AssetRecord } from '../../platform/commands';
import type { ViewerMedia } from '../../state/media/viewerMedia';
import { isPrimaryModifier } from '../../platform/texts';
import type { CropSession } from '../../model/cropSession';
import type { MediaKind } from '../../model/mediaKinds';
import type { StepRequestQueue } from '../../model/stepQueue';
import { isTypingTarget, viewerKey, type ViewerKeyCommand } from '../../model/viewerKeys';
import { zoomStep } from '../../model/zoom';
import { useDocumentKeys } from './mediaHooks';
import type { WindowTrack } from './useWindowTrack';
import type { ViewerProps } from './viewerProps';

export interface ViewerKeyTargets {
  p: ViewerProps;
  kind: MediaKind;
  device: boolean;
  menuOpen: boolean;
  crop: {
    crop: CropSession | null;
    setCrop: (c: CropSession | null) => void;
    start: () => void;
    end: () => void;
  };
  stepper: RefObject<StepRequestQueue<number> | null>;
  videoRef: RefObject<HTMLVideoElement | null>;
  audioRef: RefObject<HTMLAudioElement | null>;
  // The window's player while it holds the shown audio file.
  track: WindowTrack | null;
  fullscreen: { on: boolean; set: (on: boolean) => Promise<void> };
  closeMenu: () => void;
  saveSnapshot: () => void;
  zoomBy: (delta: number) => void;
  resetZoom: () => void;
  toggleFullscreen: () => void;
  chooseRating: (value: number) => void;
  rotate: (direction: 'left' | 'right') => void;
}

function run(t: ViewerKeyTargets, c: ViewerKeyCommand, repeat: boolean) {
  const { p, crop, stepper, device } = t;
  const session = crop.crop;
  const element = () => t.videoRef.current ?? t.audioRef.current;
  switch (c.type) {
    case 'skipVideo':
      stepper.current?.cancel();
      if (!repeat) p.onSkipVideo(c.direction);
      return;
    case 'closeMenu':
      return t.closeMenu();
    case 'snapshot':
      if (!repeat) t.saveSnapshot();
      return;
    case 'crop':
      // The same key cuts a video or an audio file in the editor.
      if (t.kind === 'video' || t.kind === 'audio') p.menu.editMedia();
      else if (!session) crop.start();
      return;
    case 'moveCrop':
      if (session)
        crop.setCrop({ ...session, offsetX: session.offsetX + c.dx, offsetY: session.offsetY + c.dy });
      return;
    case 'zoom':
      return t.zoomBy(c.direction * zoomStep);
    case 'resetZoom':
      if (session) crop.setCrop({ ...session, zoom: 1, offsetX: 0, offsetY: 0, rotation: 0 });
      else t.resetZoom();
      return;
    case 'seek': {
      stepper.current?.cancel();
      const el = element();
      if (t.track) t.track.seekBy(c.direction * p.seekStep);
      else if (el) el.currentTime = Math.max(0, el.currentTime + c.direction * p.seekStep);
      return;
    }
    case 'frameStep': {
      const v = t.videoRef.current;
      if (v && v.readyState >= 1) {
        v.pause();
        stepper.current?.request(c.direction);
      }
      return;
    }
    case 'rotate':
      if (!device && !repeat) t.rotate(c.direction);
      return;
    case 'trash':
      if (!device) p.onTrash();
      return;
    case 'remove':
      if (!device) p.onRemove();
      return;
    case 'space': {
      stepper.current?.cancel();
      if (repeat) return;
      const el = element();
      if (t.track) t.track.toggle();
      else if (!el) p.onClose();
      else if (el.paused) void el.play().catch(() => undefined);
      else el.pause();
      return;
    }
    case 'escape':
      if (session) crop.end();
      else if (t.fullscreen.on) void t.fullscreen.set(false);
      else p.onClose();
      return;
    case 'fullscreen':
      return t.toggleFullscreen();
    case 'navigate': {
      const next = p.index + c.direction;
      if (next >= 0 && next < p.count) p.onNavigate(next);
      return;
    }
    case 'rate':
      if (!repeat && !device) t.chooseRating(c.value);
      return;
    case 'swallow':
      return;
  }
}

export function useViewerKeys(t: ViewerKeyTargets) {
  useDocumentKeys(
    (e) => {
      const outcome = viewerKey(e, {
        kind: t.kind,
        primary: isPrimaryModifier(e),
        typing: isTypingTarget(e.target),
        dialogOpen: !!document.querySelector('.confirm-dialog-backdrop, .share-dialog'),
        menuOpen: t.menuOpen,
        cropping: !!t.crop.crop,
      });
      // A key typed into a field belongs to the field: stopping it here, on its way down, would keep
      // it from the field's own handlers (Enter commits a crop value, ↑ and ↓ step it).
      if (outcome === 'ignore' || outcome === 'pass') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      run(t, outcome, e.repeat);
    },
    () => t.stepper.current?.release(),
  );
}

// The stars shown at once; a refused rating goes back and says why.
export function useViewerRating(
  media: Pick<ViewerMedia, 'setRating'>,
  asset: AssetRecord,
  device: boolean,
  onRated: (asset: AssetRecord, old: number, value: number) => void,
  showStatus: (text: string, kind?: 'error') => void,
) {
  const [rating, setRating] = useState(asset.rating);
  useLayoutEffect(() => setRating(asset.rating), [asset.id, asset.rating]);
  const choose = (value: number) => {
    if (device || value === rating) return;
    const old = rating;
    setRating(value);
    media.setRating(asset.id, value).then(
      () => onRated(asset, old, value),
      (e) => {
        setRating(old);
        showStatus(typeof e === 'string' ? e : String(e), 'error');
      },
    );
  };
  return { rating, choose };
}
