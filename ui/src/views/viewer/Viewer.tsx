// The large view of one asset over the workspace: an image to zoom and pan (and to crop), a video with
// frame steps and snapshots, or an audio file with its cover. The main window decides what is shown
// and moves through the list; the viewer raises the requests.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { shortcutLabel } from '../../platform/texts';
import { cropZoomed } from '../../model/cropSession';
import { isIPhonePath } from '../../model/iphone';
import { mediaKind } from '../../model/mediaKinds';
import { zoomCarry } from '../../model/viewerOpening';
import { infoText } from '../../model/viewerTexts';
import { imageZoomMax, videoZoomMax, zoomedBy } from '../../model/zoom';
import { waitingText } from '../../state/media/snapshotQueue';
import { CropControls } from './CropFrame';
import { useFrameStepper, useVideoSnapshot, useWindowFullscreen } from './mediaHooks';
import { SnapshotNotice, type NoticeMessage } from './SnapshotNotice';
import { BusyOverlay } from '../dialogs/MessageDialog';
import { useCropMode } from './useCropMode';
import { ViewerArrows, ViewerBar, ViewerFooter } from './ViewerChrome';
import { ViewerMenu } from './ViewerMenu';
import { ViewerContent } from './ViewerContent';
import { useViewerKeys, useViewerRating } from './useViewerKeys';
import { useViewerRotation } from './useViewerRotation';
import { useViewerSource } from './useViewerSource';
import { useTrackStart, useWindowTrack } from './useWindowTrack';
import { useWindowSize, type ViewerProps } from './viewerProps';

export function Viewer(p: ViewerProps) {
  const { asset, media } = p;
  const kind = mediaKind(asset.extension);
  const device = isIPhonePath(asset.path);
  const win = useWindowSize();
  const rootRef = useRef<HTMLDivElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const audioRef = useRef<HTMLAudioElement>(null);
  const stageRef = useRef<HTMLElement>(null);

  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [maxVideoZoom, setMaxVideoZoom] = useState(imageZoomMax);
  const [notice, setNotice] = useState<NoticeMessage | null>(null);
  const [waiting, setWaiting] = useState(media.queue.count());
  const [menu, setMenu] = useState<{ x: number; y: number; pausedBefore: boolean } | null>(null);
  const previous = useRef<{ asset: AssetRecord; cropUsed: boolean } | null>(null);
  // Everything of the asset is set anew when it changes; the zoom may carry over.
  const source = useViewerSource(media, asset, () => {
    const carry = zoomCarry(previous.current?.asset ?? null, asset, previous.current?.cropUsed ?? false);
    previous.current = { asset, cropUsed: false };
    if (carry === 'reset') setZoom(1);
    if (carry !== 'keep') setOffset({ x: 0, y: 0 });
    setCrop(null);
    setMenu(null);
    setMaxVideoZoom(imageZoomMax);
  });
  const { src, fps, setError } = source;
  const rotation = useViewerRotation(asset, device, media, p.onRotate, source.replaceSource, setOffset);
  const track = useWindowTrack(p.audio, kind === 'audio' && !device ? asset.id : null);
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
  useTrackStart(p.audio, start, !!track);

  const toggleFullscreen = () => {
    if (kind === 'video' && !device) {
      void fullscreen.set(!fullscreen.on);
      return;
    }
    if (track) {
      p.onOpenFull(track.currentTime, track.playing, true);
      return;
    }
    const el = audioRef.current;
    p.onOpenFull(el?.currentTime ?? 0, el ? !el.paused : true, false);
  };

  const { rating, choose: chooseRating } = useViewerRating(
    media,
    asset,
    device,
    p.onRatingChanged,
    p.showStatus,
  );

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

  // The menu's crop item: crop mode for an image, the cut editor for a video or an audio file.
  const menuCrops = useRef(p.cropKey);
  const startCrop = kind === 'video' || kind === 'audio' ? p.menu.editMedia : crop.start;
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

  // The keys, on the document before the window's own.
  useViewerKeys({
    p,
    kind,
    device,
    menuOpen: !!menu,
    crop,
    stepper,
    videoRef,
    audioRef,
    track,
    fullscreen,
    closeMenu: () => setMenu(null),
    saveSnapshot,
    zoomBy,
    resetZoom: () => {
      setZoom(1);
      setOffset({ x: 0, y: 0 });
    },
    toggleFullscreen,
    chooseRating,
    rotate: rotation.rotate,
  });

  const stageW = win.width;
  const stageH = win.height;
  const fit = { maxWidth: `${Math.max(1, stageW - 110)}px`, maxHeight: `${Math.max(1, stageH - 145)}px` };

  const onVideoMetadata = () => {
    const v = videoRef.current;
    if (!v) return;
    const max = videoZoomMax(v.clientWidth, v.clientHeight, zoom, stageW, stageH - 116);
    setMaxVideoZoom(max);
    if (zoom > max) setZoom(max);
    applyStart(v);
  };

  // The player's duration, once it knows one, is the track's true length.
  const info = infoText(
    track && track.duration > 0 ? { ...asset, audio_duration: String(track.duration) } : asset,
    source.ready,
    source.error,
  );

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
        <ViewerContent
          asset={asset}
          kind={kind}
          error={source.error}
          cover={source.cover}
          preparing={source.preparing}
          track={track}
          seekStep={p.seekStep}
          src={src}
          audioRef={audioRef}
          videoRef={videoRef}
          fit={fit}
          zoom={zoom}
          offset={offset}
          crop={crop.crop}
          stage={{ width: stageW, height: stageH }}
          fullscreenOn={fullscreen.on}
          onExitFullscreen={() => void fullscreen.set(false)}
          onAudioMetadata={applyStart}
          onVideoMetadata={onVideoMetadata}
          onVideoEnded={() => !device && p.onPlayNextVideo()}
          onMediaError={setError}
          onCropChange={setCrop}
          onReady={rotation.settledThen(() => source.setReady(true))}
          onOffset={setOffset}
          onImageError={rotation.settledThen(source.onImageError)}
        />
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
      {rotation.rotating && <BusyOverlay label="Bild wird gedreht" />}
    </div>
  );
}
