// Pieces the viewer and the full-screen window share around a shown video: its frame stepper, the
// snapshot's flash and frame capture, and keys taken on the document before the window's own.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { frameNumberAt } from '../../model/crop';
import type { StepRequestQueue } from '../../model/stepQueue';
import type { SnapshotSettings } from '../../platform/storage';
import type { ViewerMedia } from '../../state/media/viewerMedia';

const flashMs = 180;
const flashGapMs = 32;

// The frame stepper of the shown video; its queue goes with the asset.
export function useFrameStepper(
  media: Pick<ViewerMedia, 'frameStepper'>,
  assetId: number,
  active: boolean,
  videoRef: RefObject<HTMLVideoElement | null>,
): RefObject<StepRequestQueue<number> | null> {
  const stepper = useRef<StepRequestQueue<number> | null>(null);
  useEffect(() => {
    if (!active) return;
    const q = media.frameStepper(
      assetId,
      () => videoRef.current,
      () => ({
        apply: (t: number) => {
          const v = videoRef.current;
          if (!v) return;
          v.pause();
          v.currentTime = t;
        },
      }),
    );
    stepper.current = q;
    return () => {
      q.cancel();
      stepper.current = null;
    };
  }, [assetId, active, media, videoRef]);
  return stepper;
}

// A flash per snapshot; flashes asked for meanwhile follow each other.
export function useFlashes(): { flash: boolean; start: () => void } {
  const [flash, setFlash] = useState(false);
  const flashes = useRef(0);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const runFlash = useCallback(() => {
    if (flashTimer.current || flashes.current === 0) return;
    flashes.current--;
    setFlash(true);
    flashTimer.current = setTimeout(() => {
      setFlash(false);
      flashTimer.current = setTimeout(() => {
        flashTimer.current = undefined;
        runFlash();
      }, flashGapMs);
    }, flashMs);
  }, []);
  useEffect(() => () => clearTimeout(flashTimer.current), []);
  const start = useCallback(() => {
    flashes.current++;
    runFlash();
  }, [runFlash]);
  return { flash, start };
}

export const frameNotLoaded = 'Videobild ist noch nicht geladen';
const frameNotTaken = 'Videobild konnte nicht übernommen werden';

// Whether the element has its current frame to draw (HAVE_CURRENT_DATA).
export const hasCurrentFrame = (v: HTMLVideoElement | null): v is HTMLVideoElement =>
  !!v && v.readyState >= 2;

// The shown frame as base64 in the snapshot settings' format, or the text saying why not.
export function captureFrame(
  v: HTMLVideoElement,
  settings: SnapshotSettings,
): { base64: string } | { error: string } {
  if (v.videoWidth < 1 || v.videoHeight < 1) return { error: frameNotLoaded };
  const canvas = document.createElement('canvas');
  canvas.width = v.videoWidth;
  canvas.height = v.videoHeight;
  const context = canvas.getContext('2d');
  if (!context) return { error: frameNotTaken };
  try {
    context.drawImage(v, 0, 0, canvas.width, canvas.height);
    const url =
      settings.format === 'png'
        ? canvas.toDataURL('image/png')
        : canvas.toDataURL('image/jpeg', settings.jpegQuality / 100);
    return { base64: url.slice(url.indexOf(',') + 1) };
  } catch {
    return { error: frameNotTaken };
  }
}

// Keys on the document in the capture phase; the handler is read anew on every key. Releasing ← or →
// calls `onArrowUp`.
export function useDocumentKeys(handler: (e: KeyboardEvent) => void, onArrowUp: () => void) {
  const keyRef = useRef(handler);
  keyRef.current = handler;
  const upRef = useRef(onArrowUp);
  upRef.current = onArrowUp;
  useEffect(() => {
    const down = (e: KeyboardEvent) => keyRef.current(e);
    const up = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') upRef.current();
    };
    document.addEventListener('keydown', down, { capture: true });
    document.addEventListener('keyup', up, { capture: true });
    return () => {
      document.removeEventListener('keydown', down, { capture: true });
      document.removeEventListener('keyup', up, { capture: true });
    };
  }, []);
}

// Window full screen for a video, switched on by this viewer; it ends with the video or the viewer.
export function useWindowFullscreen(
  media: Pick<ViewerMedia, 'isFullscreen' | 'setFullscreen'>,
  isVideo: boolean,
  onError: (text: string) => void,
) {
  const [on, setOn] = useState(false);
  const switchedOn = useRef(false);
  const errorRef = useRef(onError);
  errorRef.current = onError;
  const set = useCallback(
    async (wanted: boolean) => {
      try {
        if (wanted && !(await media.isFullscreen())) {
          await media.setFullscreen(true);
          switchedOn.current = true;
        } else if (!wanted && switchedOn.current) {
          await media.setFullscreen(false);
          switchedOn.current = false;
        }
        setOn(wanted);
      } catch (e) {
        setOn(false);
        errorRef.current(String(e));
      }
    },
    [media],
  );
  useEffect(() => {
    if (!isVideo && switchedOn.current) void set(false);
  }, [isVideo, set]);
  useEffect(
    () => () => {
      if (switchedOn.current) void media.setFullscreen(false).catch(() => undefined);
    },
    [media],
  );
  return { on, set };
}

export interface SnapshotNoticeText {
  text: string;
  error: boolean;
}

// Takes the shown frame of a video into the page's save queue, with a flash per frame and a notice of
// how it went. `prepare` runs once a frame is there, before it is drawn.
export function useVideoSnapshot(o: {
  media: Pick<ViewerMedia, 'saveFrame'>;
  assetId: number;
  fps: number;
  settings: SnapshotSettings;
  videoRef: RefObject<HTMLVideoElement | null>;
  onNotice: (n: SnapshotNoticeText) => void;
  // Told the saved file (or the failure) as status text too.
  showStatus: (text: string, kind?: 'error') => void;
  afterSave: () => Promise<void>;
}) {
  const { flash, start } = useFlashes();
  const take = (prepare: (v: HTMLVideoElement) => void) => {
    const v = o.videoRef.current;
    if (!hasCurrentFrame(v)) {
      o.onNotice({ text: frameNotLoaded, error: true });
      return;
    }
    prepare(v);
    const frameNumber = frameNumberAt(v.currentTime, o.fps);
    const frame = captureFrame(v, o.settings);
    if ('error' in frame) {
      o.onNotice({ text: frame.error, error: true });
      return;
    }
    const saved = o.media.saveFrame(o.assetId, frame.base64, o.settings.format, frameNumber);
    if (!saved) return;
    start();
    saved.then(
      async (result) => {
        const name = result.path.split('/').pop() ?? result.path;
        const text = `Videobild gespeichert: ${name}`;
        o.onNotice({ text, error: false });
        o.showStatus(text);
        try {
          await o.afterSave();
        } catch (e) {
          o.onNotice({
            text: `${text} · Kataloganzeige konnte nicht aktualisiert werden: ${String(e)}`,
            error: true,
          });
        }
      },
      (e) => {
        const text = `Videobild konnte nicht gespeichert werden: ${typeof e === 'string' ? e : String(e)}`;
        o.onNotice({ text, error: true });
        o.showStatus(text, 'error');
      },
    );
  };
  return { flash, take };
}
