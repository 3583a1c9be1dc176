// The large view of one asset over the workspace: an image to zoom and pan (and to crop), a video with
// frame steps and snapshots, or an audio file with its cover. The main window decides what is shown
// and moves through the list; the viewer raises the requests.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { isPrimaryModifier, shortcutLabel } from '../../platform/texts';
import { cropZoomed } from '../../model/cropSession';
import { isIPhonePath } from '../../model/iphone';
import { mediaKind } from '../../model/mediaKinds';
import { zoomCarry } from '../../model/viewerOpening';
import { infoText } from '../../model/viewerTexts';
import { isTypingTarget, viewerKey, type ViewerKeyCommand } from '../../model/viewerKeys';
import { imageZoomMax, videoZoomMax, zoomStep, zoomedBy } from '../../model/zoom';
import { waitingText } from '../../state/snapshotQueue';
import { CropControls, CropFrame } from './CropFrame';
import { useDocumentKeys, useFrameStepper, useVideoSnapshot, useWindowFullscreen } from './mediaHooks';
import { SnapshotNotice, type NoticeMessage } from './SnapshotNotice';
import { useCropMode } from './useCropMode';
import { ViewerArrows, ViewerBar, ViewerFooter } from './ViewerChrome';
import { ViewerMenu } from './ViewerMenu';
import { useWindowSize, type ViewerProps } from './viewerProps';
import { AudioPanel, ErrorField, PannableImage } from './ViewerStage';

export function Viewer(p: ViewerProps) {
  const { asset, media } = p;
  const kind = mediaKind(asset.extension);
  const device = isIPhonePath(asset.path);
  const win = useWindowSize();
  const rootRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const audioRef = useRef<HTMLAudioElement>(null);
  const stageRef = useRef<HTMLElement>(null);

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
  const [notice, setNotice] = useState<NoticeMessage | null>(null);
  const [waiting, setWaiting] = useState(media.queue.count());
  const [menu, setMenu] = useState<{ x: number; y: number; pausedBefore: boolean } | null>(null);
  const previous = useRef<{ asset: AssetRecord; cropUsed: boolean } | null>(null);
  const stepper = useFrameStepper(media, asset.id, kind === 'video' && !device, videoRef);
  const fullscreen = useWindowFullscreen(media, kind === 'video', setError);
  const crop = useCropMode({
    media,
    asset,
    isImage: kind === 'image',
    zoom,
    offset,
    stageRef,
    win,
    onStart: useCallback(() => {
      stepper.current?.cancel();
      if (previous.current) previous.current.cropUsed = true;
    }, [stepper]),
    onEnd: () => {
      setZoom(1);
      setOffset({ x: 0, y: 0 });
    },
    onSaved: (made) => {
      setNotice({ text: `Ausschnitt gespeichert: ${made.width} × ${made.height} Pixel`, error: false });
      p.onCropSaved(made.asset_id);
    },
    onError: (text) => p.showStatus(text, 'error'),
  });
  const { setCrop } = crop;

  // Everything of the asset is set anew when it changes; the zoom may carry over.
  useLayoutEffect(() => {
    const initial = previous.current === null;
    const carry = zoomCarry(previous.current?.asset ?? null, asset, previous.current?.cropUsed ?? false);
    previous.current = { asset, cropUsed: false };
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

  const toggleFullscreen = () => {
    if (kind === 'video' && !device) {
      void fullscreen.set(!fullscreen.on);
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
    if (crop.crop) {
      setCrop(cropZoomed(crop.crop, crop.crop.zoom + delta));
      return;
    }
    const next = zoomedBy(zoom, delta, kind === 'video' ? maxVideoZoom : imageZoomMax);
    setZoom(next);
    if (next === 1) setOffset({ x: 0, y: 0 });
  };

  // "Transformieren …" from the grid starts crop mode right after opening.
  useEffect(() => {
    if (!p.cropRequested) return;
    if (kind === 'image' && p.cropAvailable) crop.start();
    p.onCropAcknowledged();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per request
  }, [p.cropRequested, asset.id]);

  const menuCrops = useRef(p.cropKey);
  const startCrop = crop.start;
  const cropping = !!crop.crop;
  useEffect(() => {
    if (p.cropKey === menuCrops.current) return;
    menuCrops.current = p.cropKey;
    if (!cropping) startCrop();
  }, [p.cropKey, cropping, startCrop]);

  // Snapshots: a flash per frame, then the save queue.
  const snapshot = useVideoSnapshot({
    media,
    assetId: asset.id,
    fps,
    settings: p.snapshotSettings,
    videoRef,
    onNotice: setNotice,
    showStatus: p.showStatus,
    afterSave: p.onFrameSaved,
  });
  const saveSnapshot = () =>
    snapshot.take((v) => {
      if (menu?.pausedBefore) v.pause();
      setMenu(null);
    });

  const seekBy = (delta: number) => {
    stepper.current?.cancel();
    const el = videoRef.current ?? audioRef.current;
    if (el) el.currentTime = Math.max(0, el.currentTime + delta);
  };

  const run = (c: ViewerKeyCommand, repeat: boolean) => {
    switch (c.type) {
      case 'skipVideo':
        stepper.current?.cancel();
        if (!repeat) p.onSkipVideo(c.direction);
        return;
      case 'closeMenu':
        return setMenu(null);
      case 'snapshot':
        if (!repeat) saveSnapshot();
        return;
      case 'crop':
        if (!crop.crop) crop.start();
        return;
      case 'moveCrop':
        if (crop.crop)
          setCrop({ ...crop.crop, offsetX: crop.crop.offsetX + c.dx, offsetY: crop.crop.offsetY + c.dy });
        return;
      case 'zoom':
        return zoomBy(c.direction * zoomStep);
      case 'resetZoom':
        if (crop.crop) setCrop({ ...crop.crop, zoom: 1, offsetX: 0, offsetY: 0, rotation: 0 });
        else {
          setZoom(1);
          setOffset({ x: 0, y: 0 });
        }
        return;
      case 'seek':
        return seekBy(c.direction * p.seekStep);
      case 'frameStep': {
        const v = videoRef.current;
        if (v && v.readyState >= 1) {
          v.pause();
          stepper.current?.request(c.direction);
        }
        return;
      }
      case 'trash':
        if (!device) p.onTrash();
        return;
      case 'remove':
        if (!device) p.onRemove();
        return;
      case 'space': {
        stepper.current?.cancel();
        if (repeat) return;
        const el = videoRef.current ?? audioRef.current;
        if (!el) p.onClose();
        else if (el.paused) void el.play().catch(() => undefined);
        else el.pause();
        return;
      }
      case 'escape':
        if (crop.crop) crop.end();
        else if (fullscreen.on) void fullscreen.set(false);
        else p.onClose();
        return;
      case 'fullscreen':
        return toggleFullscreen();
      case 'navigate': {
        const next = p.index + c.direction;
        if (next >= 0 && next < p.count) p.onNavigate(next);
        return;
      }
      case 'rate':
        if (!repeat && !device) chooseRating(c.value);
        return;
      case 'swallow':
        return;
    }
  };

  // The keys, on the document before the window's own.
  useDocumentKeys(
    (e) => {
      const outcome = viewerKey(e, {
        kind,
        primary: isPrimaryModifier(e),
        typing: isTypingTarget(e.target),
        dialogOpen: !!document.querySelector('.confirm-dialog-backdrop, .share-dialog'),
        menuOpen: !!menu,
        cropping: !!crop.crop,
      });
      if (outcome === 'ignore') return;
      if (outcome === 'pass') {
        e.stopImmediatePropagation();
        return;
      }
      e.preventDefault();
      e.stopImmediatePropagation();
      run(outcome, e.repeat);
    },
    () => stepper.current?.release(),
  );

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
    const max = videoZoomMax(v.clientWidth, v.clientHeight, zoom, stageW, stageH - 116);
    setMaxVideoZoom(max);
    if (zoom > max) setZoom(max);
    applyStart(v);
  };

  const stage = () => {
    if (error)
      return (
        <ErrorField
          className="viewer-error"
          error={error}
          label="Fehlermeldung; Text auswählen und mit ⌘C kopieren"
          title="Text auswählen und mit ⌘C kopieren"
        />
      );
    if (kind === 'audio')
      return (
        <AudioPanel asset={asset} cover={cover}>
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
        </AudioPanel>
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
          {fullscreen.on && (
            <button
              type="button"
              className="viewer-exit-fullscreen"
              title="Vollbild verlassen (Esc)"
              aria-label="Vollbild verlassen"
              onClick={() => void fullscreen.set(false)}
            >
              ×
            </button>
          )}
        </>
      );
    if (!src) return <p className="viewer-preparing">Große Vorschau wird vom iPhone geladen …</p>;
    if (crop.crop)
      return (
        <CropFrame
          src={src}
          session={crop.crop}
          stage={{ width: stageW, height: stageH }}
          onChange={setCrop}
          onLoad={() => setReady(true)}
        />
      );
    return (
      <PannableImage
        src={src}
        alt={asset.filename}
        fit={fit}
        zoom={zoom}
        offset={offset}
        onOffset={setOffset}
        onLoad={() => setReady(true)}
        onError={onImageError}
      />
    );
  };

  const info = infoText(asset, ready, error);

  return (
    <div
      ref={rootRef}
      className={`viewer${fullscreen.on ? ' video-fullscreen' : ''}`}
      tabIndex={-1}
      role="dialog"
      aria-label={`Anzeige: ${asset.filename}`}
      data-asset-id={asset.id}
      data-zoom={crop.crop ? crop.crop.zoom : zoom}
    >
      <ViewerBar
        asset={asset}
        info={info}
        infoTitle={
          kind === 'audio' ? 'Audioformat, Laufzeit und Dateigröße kopieren' : 'Abmessungen kopieren'
        }
        index={p.index}
        count={p.count}
        rating={rating}
        showStars={!device}
        onCopy={p.menu.copyText}
        onRate={chooseRating}
        onFullscreen={toggleFullscreen}
        onClose={p.onClose}
      />
      <main
        ref={stageRef}
        className="viewer-stage"
        onContextMenu={(e) => {
          e.preventDefault();
          const v = videoRef.current;
          setMenu({ x: e.clientX, y: e.clientY, pausedBefore: !!v?.paused });
        }}
      >
        {snapshot.flash && <div className="snapshot-flash" />}
        <SnapshotNotice message={notice} onClose={() => setNotice(null)} />
        {stage()}
        <ViewerArrows index={p.index} count={p.count} onNavigate={p.onNavigate} />
        {waiting > 0 && <div className="snapshot-waiting">{waitingText(waiting)}</div>}
      </main>
      {crop.crop ? (
        <CropControls
          session={crop.crop}
          stage={{ width: stageW, height: stageH }}
          saving={crop.saving}
          canSave={p.cropAvailable}
          onChange={setCrop}
          onCancel={crop.end}
          onSave={() => void crop.save()}
        />
      ) : (
        <ViewerFooter asset={asset} />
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
          onCrop={crop.start}
          onRemove={p.onRemove}
          onTrash={p.onTrash}
        />
      )}
    </div>
  );
}
