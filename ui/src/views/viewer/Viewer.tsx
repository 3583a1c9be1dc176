// The large view of one asset over the workspace: an image to zoom and pan (and to crop), a video with
// frame steps and snapshots, or an audio file with its cover. The main window decides what is shown
// and moves through the list; the viewer raises the requests.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { isPrimaryModifier, shortcutLabel } from '../../platform/texts';
import { frameNumberAt } from '../../model/crop';
import {
  cropOutput,
  cropRect,
  cropZoomed,
  scaledFrame,
  startCrop,
  type CropSession,
} from '../../model/cropSession';
import { isIPhonePath } from '../../model/iphone';
import { mediaKind } from '../../model/mediaKinds';
import { zoomCarry } from '../../model/viewerOpening';
import { durationText, footerParts, infoText } from '../../model/viewerTexts';
import type { StepRequestQueue } from '../../model/stepQueue';
import { waitingText } from '../../state/snapshotQueue';
import { CropControls, CropFrame } from './CropFrame';
import { SnapshotNotice, type NoticeMessage } from './SnapshotNotice';
import { ViewerMenu } from './ViewerMenu';
import { useWindowSize, type ViewerProps } from './viewerProps';

const imageZoomMax = 6;
const zoomStep = 0.25;
const flashMs = 180;
const flashGapMs = 32;
const round2 = (v: number) => Math.round(v * 100) / 100;

export function Viewer(p: ViewerProps) {
  const { asset, media } = p;
  const kind = mediaKind(asset.extension);
  const device = isIPhonePath(asset.path);
  const win = useWindowSize();
  const rootRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const audioRef = useRef<HTMLAudioElement>(null);

  // The first source is known at once: the picture starts loading with the first render.
  const [firstSource] = useState(() => media.source(asset));
  const [src, setSrc] = useState<string | null>(firstSource.first);
  const [preparing, setPreparing] = useState(firstSource.preparing);
  const [cover, setCover] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fallbackTried, setFallbackTried] = useState(false);
  const [rating, setRating] = useState(asset.rating);
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [maxVideoZoom, setMaxVideoZoom] = useState(imageZoomMax);
  const [fps, setFps] = useState(25);
  const [videoFullscreen, setVideoFullscreen] = useState(false);
  const [crop, setCrop] = useState<CropSession | null>(null);
  const [cropSaving, setCropSaving] = useState(false);
  const [notice, setNotice] = useState<NoticeMessage | null>(null);
  const [waiting, setWaiting] = useState(media.queue.count());
  const [flash, setFlash] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number; pausedBefore: boolean } | null>(null);
  const previous = useRef<{ asset: AssetRecord; cropUsed: boolean } | null>(null);
  const cropUsed = useRef(false);

  // Everything of the asset is set anew when it changes; the zoom may carry over.
  useLayoutEffect(() => {
    const initial = previous.current === null;
    const carry = zoomCarry(previous.current?.asset ?? null, asset, previous.current?.cropUsed ?? false);
    previous.current = { asset, cropUsed: false };
    cropUsed.current = false;
    if (carry === 'reset') setZoom(1);
    if (carry !== 'keep') setOffset({ x: 0, y: 0 });
    setReady(false);
    setFallbackTried(false);
    setError(null);
    setRating(asset.rating);
    setCrop(null);
    setMenu(null);
    setCover(null);
    setMaxVideoZoom(imageZoomMax);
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

  useEffect(() => setRating(asset.rating), [asset.rating]);
  useEffect(() => media.queue.subscribe(setWaiting), [media.queue]);
  useEffect(() => {
    rootRef.current?.focus({ preventScroll: true });
  }, []);

  // The frame stepper of the shown video; its queue goes with the asset.
  const stepper = useRef<StepRequestQueue<number> | null>(null);
  useEffect(() => {
    if (kind !== 'video' || device) return;
    const q = media.frameStepper(
      asset.id,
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
  }, [asset.id, kind, device, media]);

  // A video starts where the window says, else at 0 and playing; a crop or edit request holds it.
  const start = p.mediaStart && p.mediaStart.assetId === asset.id ? p.mediaStart : null;
  const startPlaying = start ? start.playing : !p.cropRequested;
  const applyStart = useCallback(
    (el: HTMLMediaElement | null) => {
      if (!el) return;
      el.currentTime = Math.max(0, start?.time ?? 0);
      if (startPlaying) void el.play().catch(() => undefined);
      else el.pause();
    },
    [start?.time, startPlaying],
  );

  // Window full screen, switched on by this viewer, ends with it or with the video.
  const fullscreenOn = useRef(false);
  const setWindowFullscreen = useCallback(
    async (on: boolean) => {
      try {
        if (on && !(await media.isFullscreen())) {
          await media.setFullscreen(true);
          fullscreenOn.current = true;
        } else if (!on && fullscreenOn.current) {
          await media.setFullscreen(false);
          fullscreenOn.current = false;
        }
        setVideoFullscreen(on);
      } catch (e) {
        setVideoFullscreen(false);
        setError(String(e));
      }
    },
    [media],
  );
  useEffect(() => {
    if (kind !== 'video' && fullscreenOn.current) void setWindowFullscreen(false);
  }, [kind, setWindowFullscreen]);
  useEffect(
    () => () => {
      if (fullscreenOn.current) void media.setFullscreen(false).catch(() => undefined);
    },
    [media],
  );

  const toggleFullscreen = () => {
    if (kind === 'video' && !device) {
      void setWindowFullscreen(!videoFullscreen);
      return;
    }
    const el = audioRef.current;
    p.onOpenFull(el?.currentTime ?? 0, el ? !el.paused : true);
  };

  const chooseRating = (value: number) => {
    if (device || value === rating) return;
    const old = rating;
    setRating(value);
    media.setRating(asset.id, value).then(
      () => p.onRatingChanged(asset, old, value),
      (e) => {
        setRating(old);
        p.showStatus(typeof e === 'string' ? e : String(e), 'error');
      },
    );
  };

  const zoomBy = (delta: number) => {
    if (crop) {
      setCrop(cropZoomed(crop, crop.zoom + delta));
      return;
    }
    const max = kind === 'video' ? maxVideoZoom : imageZoomMax;
    const next = Math.min(max, Math.max(1, round2(zoom + delta)));
    setZoom(next);
    if (next === 1) setOffset({ x: 0, y: 0 });
  };

  const startCropMode = useCallback(() => {
    if (kind !== 'image' || !asset.width || !asset.height) return;
    const stage = { width: window.innerWidth, height: window.innerHeight };
    stepper.current?.cancel();
    setCrop(startCrop(asset.width, asset.height, stage, { zoom, offsetX: offset.x, offsetY: offset.y }));
    cropUsed.current = true;
    if (previous.current) previous.current.cropUsed = true;
  }, [kind, asset.width, asset.height, zoom, offset]);

  // "Transformieren …" from the grid starts crop mode right after opening.
  useEffect(() => {
    if (!p.cropRequested) return;
    if (kind === 'image' && p.cropAvailable) startCropMode();
    p.onCropAcknowledged();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per request
  }, [p.cropRequested, asset.id]);

  const menuCrops = useRef(p.cropKey);
  useEffect(() => {
    if (p.cropKey === menuCrops.current) return;
    menuCrops.current = p.cropKey;
    if (!crop) startCropMode();
  }, [p.cropKey, crop, startCropMode]);

  // The frame stays inside the stage that the crop controls leave (they may take two rows).
  const stageRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!crop || !el) return;
    const k = Math.min(
      1,
      (el.clientWidth - 24) / crop.frame.width,
      (el.clientHeight - 24) / crop.frame.height,
    );
    if (k < 0.999 && k > 0) setCrop(scaledFrame(crop, k));
  }, [crop, win.width, win.height]);

  const endCrop = () => {
    setCrop(null);
    setZoom(1);
    setOffset({ x: 0, y: 0 });
  };

  const saveCrop = async () => {
    if (!crop) return;
    const rect = cropRect(crop);
    const out = cropOutput(crop, rect);
    if (!rect || !out) return;
    setCropSaving(true);
    try {
      const made = await media.crop(asset.id, rect, out, crop);
      setNotice({ text: `Ausschnitt gespeichert: ${made.width} × ${made.height} Pixel`, error: false });
      endCrop();
      p.onCropSaved(made.asset_id);
    } catch (e) {
      p.showStatus(typeof e === 'string' ? e : String(e), 'error');
    } finally {
      setCropSaving(false);
    }
  };

  // Snapshots: a flash per frame (queued flashes follow each other), then the save queue.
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

  const saveSnapshot = () => {
    const v = videoRef.current;
    if (!v || v.readyState < 2) {
      setNotice({ text: 'Videobild ist noch nicht geladen', error: true });
      return;
    }
    if (menu?.pausedBefore) v.pause();
    setMenu(null);
    const frameNumber = frameNumberAt(v.currentTime, fps);
    if (v.videoWidth < 1 || v.videoHeight < 1) {
      setNotice({ text: 'Videobild ist noch nicht geladen', error: true });
      return;
    }
    const canvas = document.createElement('canvas');
    canvas.width = v.videoWidth;
    canvas.height = v.videoHeight;
    const context = canvas.getContext('2d');
    if (!context) {
      setNotice({ text: 'Videobild konnte nicht übernommen werden', error: true });
      return;
    }
    const { format, jpegQuality } = p.snapshotSettings;
    let base64: string;
    try {
      context.drawImage(v, 0, 0, canvas.width, canvas.height);
      const url =
        format === 'png' ? canvas.toDataURL('image/png') : canvas.toDataURL('image/jpeg', jpegQuality / 100);
      base64 = url.slice(url.indexOf(',') + 1);
    } catch {
      setNotice({ text: 'Videobild konnte nicht übernommen werden', error: true });
      return;
    }
    const saved = media.saveFrame(asset.id, base64, format, frameNumber);
    if (!saved) return;
    flashes.current++;
    runFlash();
    saved.then(
      async (result) => {
        const name = result.path.split('/').pop() ?? result.path;
        const text = `Videobild gespeichert: ${name}`;
        setNotice({ text, error: false });
        p.showStatus(text);
        try {
          await p.onFrameSaved();
        } catch (e) {
          setNotice({
            text: `${text} · Kataloganzeige konnte nicht aktualisiert werden: ${String(e)}`,
            error: true,
          });
        }
      },
      (e) => {
        const text = `Videobild konnte nicht gespeichert werden: ${typeof e === 'string' ? e : String(e)}`;
        setNotice({ text, error: true });
        p.showStatus(text, 'error');
      },
    );
  };

  const seekBy = (delta: number) => {
    stepper.current?.cancel();
    const el = videoRef.current ?? audioRef.current;
    if (el) el.currentTime = Math.max(0, el.currentTime + delta);
  };

  // The keys, on the document before the window's own.
  const keyRef = useRef<(e: KeyboardEvent) => void>(() => undefined);
  keyRef.current = (e: KeyboardEvent) => {
    const target = e.target as HTMLElement | null;
    const typing =
      !!target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable);
    const primary = isPrimaryModifier(e);
    const plain = !e.metaKey && !e.ctrlKey && !e.altKey;
    const k = e.key.toLowerCase();
    const handled = () => {
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    if (document.querySelector('.confirm-dialog-backdrop, .share-dialog')) return;
    if (primary && (e.key === 'ArrowUp' || e.key === 'ArrowDown') && kind === 'video' && !typing) {
      handled();
      stepper.current?.cancel();
      if (!e.repeat) p.onSkipVideo(e.key === 'ArrowUp' ? -1 : 1);
      return;
    }
    if (typing) {
      e.stopImmediatePropagation();
      return;
    }
    if (e.key === 'Escape' && menu) {
      handled();
      setMenu(null);
      return;
    }
    if (primary && k === 'x' && kind === 'video' && !e.shiftKey) {
      handled();
      if (!e.repeat) saveSnapshot();
      return;
    }
    if (primary && e.shiftKey && k === 'a') {
      handled();
      if (!crop) startCropMode();
      return;
    }
    if (crop && plain && e.key.startsWith('Arrow')) {
      handled();
      const dx = e.key === 'ArrowLeft' ? -1 : e.key === 'ArrowRight' ? 1 : 0;
      const dy = e.key === 'ArrowUp' ? -1 : e.key === 'ArrowDown' ? 1 : 0;
      setCrop({ ...crop, offsetX: crop.offsetX + dx, offsetY: crop.offsetY + dy });
      return;
    }
    const zoomKey = primary || (crop && e.ctrlKey);
    if (zoomKey && (e.key === '+' || e.key === '=')) {
      handled();
      zoomBy(zoomStep);
      return;
    }
    if (zoomKey && e.key === '-') {
      handled();
      zoomBy(-zoomStep);
      return;
    }
    if (primary && e.key === '0') {
      handled();
      if (crop) setCrop({ ...crop, zoom: 1, offsetX: 0, offsetY: 0, rotation: 0 });
      else {
        setZoom(1);
        setOffset({ x: 0, y: 0 });
      }
      return;
    }
    if (primary && (e.key === 'ArrowRight' || e.key === 'ArrowLeft')) {
      handled();
      seekBy(e.key === 'ArrowRight' ? p.seekStep : -p.seekStep);
      return;
    }
    if (
      e.altKey &&
      !e.metaKey &&
      !e.ctrlKey &&
      (e.key === 'ArrowRight' || e.key === 'ArrowLeft') &&
      kind === 'video'
    ) {
      handled();
      const v = videoRef.current;
      if (v && v.readyState >= 1) {
        v.pause();
        stepper.current?.request(e.key === 'ArrowRight' ? 1 : -1);
      }
      return;
    }
    if ((e.key === 'Delete' || e.key === 'Backspace') && !e.ctrlKey === !primary && !e.altKey) {
      handled();
      if (device) return;
      if (primary) p.onTrash();
      else p.onRemove();
      return;
    }
    if (!plain) return;
    if (e.key === ' ') {
      handled();
      stepper.current?.cancel();
      if (e.repeat) return;
      const el = videoRef.current ?? audioRef.current;
      if (!el) p.onClose();
      else if (el.paused) void el.play().catch(() => undefined);
      else el.pause();
      return;
    }
    if (e.key === 'Escape' || e.key === 'ArrowDown') {
      handled();
      if (crop && e.key === 'Escape') endCrop();
      else if (videoFullscreen) void setWindowFullscreen(false);
      else p.onClose();
      return;
    }
    if (k === 'f' || e.key === 'ArrowUp') {
      handled();
      toggleFullscreen();
      return;
    }
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      handled();
      const next = p.index + (e.key === 'ArrowLeft' ? -1 : 1);
      if (next >= 0 && next < p.count) p.onNavigate(next);
      return;
    }
    if (/^[0-5]$/.test(e.key)) {
      handled();
      if (!e.repeat && !device) chooseRating(Number(e.key));
      return;
    }
    if (/^[6-9]$/.test(e.key)) handled();
  };
  useEffect(() => {
    const down = (e: KeyboardEvent) => keyRef.current(e);
    const up = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') stepper.current?.release();
    };
    document.addEventListener('keydown', down, { capture: true });
    document.addEventListener('keyup', up, { capture: true });
    return () => {
      document.removeEventListener('keydown', down, { capture: true });
      document.removeEventListener('keyup', up, { capture: true });
    };
  }, []);

  // Panning a zoomed image.
  const pan = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);
  const stageW = win.width;
  const stageH = win.height;
  const fit = { maxWidth: `${Math.max(1, stageW - 110)}px`, maxHeight: `${Math.max(1, stageH - 145)}px` };

  const onImageError = () => {
    if (device) return;
    if (fallbackTried) {
      setError('Für dieses Bild konnte keine Ansicht erzeugt werden.');
      return;
    }
    setFallbackTried(true);
    const id = asset.id;
    void media.preview(id).then((url) => {
      if (previous.current?.asset.id !== id) return;
      if (url) setSrc(url);
      else setError('Für dieses Bild konnte keine Ansicht erzeugt werden.');
    });
  };

  const onVideoMetadata = () => {
    const v = videoRef.current;
    if (!v) return;
    const baseW = v.clientWidth / Math.max(1, zoom);
    const baseH = v.clientHeight / Math.max(1, zoom);
    const max =
      baseW > 0 && baseH > 0
        ? Math.max(1, Math.floor(Math.min(stageW / baseW, (stageH - 116) / baseH) * 100) / 100)
        : 1;
    setMaxVideoZoom(max);
    if (zoom > max) setZoom(max);
    applyStart(v);
  };

  const stage = () => {
    if (error)
      return (
        <textarea
          className="viewer-error"
          readOnly
          rows={2}
          value={error}
          aria-label="Fehlermeldung; Text auswählen und mit ⌘C kopieren"
          title="Text auswählen und mit ⌘C kopieren"
        />
      );
    if (kind === 'audio')
      return (
        <div className="viewer-audio">
          {cover ? (
            <img className="viewer-cover" src={cover} alt="Albumcover" />
          ) : (
            <div className="viewer-cover-sign">♫</div>
          )}
          {preparing ? (
            <p className="viewer-preparing">Audiodatei wird für die Wiedergabe vorbereitet …</p>
          ) : (
            src && (
              <audio
                ref={audioRef}
                src={src}
                controls
                crossOrigin="anonymous"
                onLoadedMetadata={(e) => applyStart(e.currentTarget)}
                onError={() => setError('Diese Audiodatei kann nicht wiedergegeben werden.')}
              />
            )
          )}
          <div className="viewer-audio-title">{asset.audio_title || asset.filename}</div>
          <div className="viewer-audio-artist">
            {[asset.audio_artist, asset.audio_album].filter(Boolean).join(' · ') || 'Unbekannter Interpret'}
          </div>
          <div className="viewer-audio-format">
            {asset.extension.toUpperCase()} · {durationText(asset.audio_duration)}
          </div>
        </div>
      );
    if (kind === 'video')
      return (
        <>
          {src && (
            <video
              ref={videoRef}
              className="viewer-video"
              src={src}
              controls
              crossOrigin="anonymous"
              style={{ ...fit, transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})` }}
              onLoadedMetadata={onVideoMetadata}
              onEnded={() => !device && p.onPlayNextVideo()}
              onError={() => !preparing && setError('Dieses Video kann nicht wiedergegeben werden.')}
            />
          )}
          {videoFullscreen && (
            <button
              type="button"
              className="viewer-exit-fullscreen"
              title="Vollbild verlassen (Esc)"
              aria-label="Vollbild verlassen"
              onClick={() => void setWindowFullscreen(false)}
            >
              ×
            </button>
          )}
        </>
      );
    if (!src) return <p className="viewer-preparing">Große Vorschau wird vom iPhone geladen …</p>;
    if (crop)
      return (
        <CropFrame
          src={src}
          session={crop}
          stage={{ width: stageW, height: stageH }}
          onChange={setCrop}
          onLoad={() => setReady(true)}
        />
      );
    return (
      <img
        className="viewer-image"
        src={src}
        alt={asset.filename}
        draggable={false}
        style={{
          ...fit,
          transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})`,
          cursor: zoom > 1 ? 'grab' : 'default',
        }}
        onLoad={() => setReady(true)}
        onError={onImageError}
        onPointerDown={(e) => {
          if (zoom <= 1 || e.button !== 0) return;
          e.currentTarget.setPointerCapture?.(e.pointerId);
          pan.current = { x: e.clientX, y: e.clientY, ox: offset.x, oy: offset.y };
        }}
        onPointerMove={(e) => {
          const d = pan.current;
          if (d) setOffset({ x: d.ox + e.clientX - d.x, y: d.oy + e.clientY - d.y });
        }}
        onPointerUp={() => (pan.current = null)}
      />
    );
  };

  const fileNameCopy = () => p.menu.copyText(asset.filename, 'Dateiname kopiert');
  const info = infoText(asset, ready, error);

  return (
    <div
      ref={rootRef}
      className={`viewer${videoFullscreen ? ' video-fullscreen' : ''}`}
      tabIndex={-1}
      role="dialog"
      aria-label={`Anzeige: ${asset.filename}`}
      data-asset-id={asset.id}
      data-zoom={crop ? crop.zoom : zoom}
    >
      <header className="viewer-bar">
        <button type="button" className="viewer-name" title="Name kopieren" onClick={fileNameCopy}>
          {asset.filename}
        </button>
        <button
          type="button"
          className="viewer-info"
          title={kind === 'audio' ? 'Audioformat, Laufzeit und Dateigröße kopieren' : 'Abmessungen kopieren'}
          onClick={() => p.menu.copyText(info, 'Kopiert')}
        >
          {info}
        </button>
        <span className="viewer-spacer" />
        <span className="viewer-position">
          {p.index + 1} / {p.count}
        </span>
        {!device && (
          <span className="viewer-stars" title="Bewertung – auch mit Tasten 0 bis 5">
            {[1, 2, 3, 4, 5].map((k) => (
              <button
                key={k}
                type="button"
                className={k <= rating ? 'lit' : ''}
                aria-label={`${k} ${k === 1 ? 'Stern' : 'Sterne'}`}
                aria-pressed={k <= rating}
                onClick={() => chooseRating(k)}
              >
                ★
              </button>
            ))}
          </span>
        )}
        <button
          type="button"
          title="Vollbild (F oder Pfeil hoch)"
          aria-label="Vollbild einschalten"
          onClick={toggleFullscreen}
        >
          ⛶
        </button>
        <button
          type="button"
          className="viewer-close"
          title="Schließen (Esc)"
          aria-label="Schließen"
          onClick={p.onClose}
        >
          ×
        </button>
      </header>
      <main
        ref={stageRef}
        className="viewer-stage"
        onContextMenu={(e) => {
          e.preventDefault();
          const v = videoRef.current;
          setMenu({ x: e.clientX, y: e.clientY, pausedBefore: !!v?.paused });
        }}
      >
        {flash && <div className="snapshot-flash" />}
        <SnapshotNotice message={notice} onClose={() => setNotice(null)} />
        {stage()}
        <button
          type="button"
          className="viewer-arrow viewer-prev"
          title="Vorheriges Medium (Pfeil links)"
          aria-label="Vorheriges Medium"
          disabled={p.index <= 0}
          onClick={() => p.onNavigate(p.index - 1)}
        >
          ‹
        </button>
        <button
          type="button"
          className="viewer-arrow viewer-next"
          title="Nächstes Medium (Pfeil rechts)"
          aria-label="Nächstes Medium"
          disabled={p.index >= p.count - 1}
          onClick={() => p.onNavigate(p.index + 1)}
        >
          ›
        </button>
        {waiting > 0 && <div className="snapshot-waiting">{waitingText(waiting)}</div>}
      </main>
      {crop ? (
        <CropControls
          session={crop}
          stage={{ width: stageW, height: stageH }}
          saving={cropSaving}
          canSave={p.cropAvailable}
          onChange={setCrop}
          onCancel={endCrop}
          onSave={() => void saveCrop()}
        />
      ) : (
        <footer className="viewer-footer">
          <span className="viewer-path" title={asset.path}>
            {asset.path}
          </span>
          {footerParts(asset).map((part) => (
            <span key={part}>{part}</span>
          ))}
        </footer>
      )}
      {menu && (
        <ViewerMenu
          asset={asset}
          x={menu.x}
          y={menu.y}
          actions={p.menu}
          cropAvailable={p.cropAvailable}
          snapshotBusy={waiting > 0}
          snapshotHint={shortcutLabel('⌘X')}
          onClose={() => {
            setMenu(null);
            const v = videoRef.current;
            if (v && menu.pausedBefore) {
              v.pause();
              setTimeout(() => v.pause(), 120);
            }
          }}
          onSnapshot={saveSnapshot}
          onCrop={startCropMode}
          onRemove={p.onRemove}
          onTrash={p.onTrash}
        />
      )}
    </div>
  );
}
