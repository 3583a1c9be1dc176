// The full-screen window: one asset over the whole work area, stepping through the main window's
// sequence. Images zoom and pan, audio and video play (or the main window's playback is mirrored),
// and its menu and keys act on the asset or hand it back to the main window.
import { useEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import type { SnapshotSettings } from '../../platform/storage';
import { isPrimaryModifier, shortcutLabel } from '../../platform/texts';
import { fullKey, type FullKeyCommand } from '../../model/fullKeys';
import { menuCorner } from '../../model/fullWindow';
import { paletteProperties } from '../../model/palette';
import { mediaKind } from '../../model/mediaKinds';
import { generationLabel } from '../../model/textureMaps';
import { isTypingTarget } from '../../model/viewerKeys';
import { zoomStep, zoomedBy } from '../../model/zoom';
import type { FullState, FullWindowModel } from '../../state/media/fullWindow';
import { readPalette } from '../../state/window/preferences';
import { waitingText } from '../../state/media/snapshotQueue';
import type { ViewerMedia } from '../../state/media/viewerMedia';
import { BusyOverlay, MessageDialog } from '../dialogs/MessageDialog';
import { GenerationOverlay } from '../dialogs/GenerationOverlay';
import { ShareDialog } from '../grid/ShareDialog';
import { useStore } from '../main/useStore';
import { useDocumentKeys, useFrameStepper, useVideoSnapshot } from '../viewer/mediaHooks';
import { MediaTransport } from '../viewer/MediaTransport';
import { SnapshotNotice, type NoticeMessage } from '../viewer/SnapshotNotice';
import { useWindowSize } from '../viewer/viewerProps';
import { AudioPanel, ErrorField, PannableImage, type Offset } from '../viewer/ViewerStage';
import { FullMenu, type FullMenuActions } from './FullMenu';
import { TrashQuestion } from './TrashQuestion';

export interface FullWindowProps {
  m: FullWindowModel;
  media: ViewerMedia;
  seekStep: number;
  snapshotSettings: SnapshotSettings;
  // Where the start asset's audio or video begins, and whether it plays.
  start: { assetId: number | null; time: number; playing: boolean };
  externalAudio: boolean;
  // The effect preset with this digit as its shortcut.
  effectFor: (digit: number) => string | null;
  menu: Omit<FullMenuActions, 'crop' | 'snapshot' | 'snapshotBusy' | 'caps' | 'normalMaps' | 'specularMap'>;
}

const showFallbackMs = 3000;

export function FullWindow(p: FullWindowProps) {
  const { m } = p;
  const s = useStore(m.state);
  const asset = s.asset;
  const kind = asset ? mediaKind(asset.extension) : 'image';
  const win = useWindowSize();
  const mainRef = useRef<HTMLElement>(null);
  const videoRef = useRef<HTMLVideoElement>(null);
  const audioRef = useRef<HTMLAudioElement>(null);
  const [zoom, setZoom] = useState(1);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [notice, setNotice] = useState<NoticeMessage | null>(null);
  const [waiting, setWaiting] = useState(p.media.queue.count());
  const [sharing, setSharing] = useState(false);
  const pausedAtZoom = useRef(false);
  // The URL's start position and playing state are for the first asset only.
  const startUsed = useRef(false);
  const leftStart = useRef(false);
  if (s.asset && s.asset.id !== p.start.assetId) leftStart.current = true;
  const wantsPlay = () => leftStart.current || p.start.playing;
  const stepper = useFrameStepper(p.media, asset?.id ?? -1, kind === 'video' && !m.device, videoRef);
  const snapshot = useVideoSnapshot({
    media: p.media,
    assetId: asset?.id ?? -1,
    fps: s.fps,
    settings: p.snapshotSettings,
    videoRef,
    onNotice: setNotice,
    showStatus: () => undefined,
    afterSave: () => m.emitChanged(),
  });

  useEffect(() => p.media.queue.subscribe(setWaiting), [p.media.queue]);
  useEffect(() => {
    void m.load(s.index);
    m.probe();
    // A stalled load never leaves the window invisible.
    const timer = setTimeout(m.show, showFallbackMs);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the start index, once
  }, [m]);
  // Only a panned picture renders again for the step.
  useEffect(() => setOffset((o) => (o.x || o.y ? { x: 0, y: 0 } : o)), [s.index]);
  // A turn starts the picture centred again.
  useEffect(() => {
    if (s.rotating) setOffset((o) => (o.x || o.y ? { x: 0, y: 0 } : o));
  }, [s.rotating]);
  useEffect(() => {
    if (p.externalAudio && kind === 'audio' && s.src) m.show();
  }, [p.externalAudio, kind, s.src, m]);

  // Once shown: the page takes the focus at once and again a little later, then the media plays.
  useEffect(() => {
    if (!s.shown) return;
    const focus = () => {
      window.focus();
      mainRef.current?.focus({ preventScroll: true });
      void m.focus();
    };
    focus();
    const again = setTimeout(focus, 120);
    const play = setTimeout(() => {
      const el = videoRef.current ?? audioRef.current;
      if (el && wantsPlay()) void el.play().catch(() => undefined);
    }, 140);
    return () => {
      clearTimeout(again);
      clearTimeout(play);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, when the window shows
  }, [s.shown]);

  const element = () => videoRef.current ?? audioRef.current;
  const zoomBy = (delta: number) => {
    const next = zoomedBy(zoom, delta);
    setZoom(next);
    if (next === 1) setOffset({ x: 0, y: 0 });
  };
  const keepPaused = () => {
    const v = videoRef.current;
    if (v && pausedAtZoom.current) v.pause();
  };
  const closeMenu = () => {
    setMenu(null);
    keepPaused();
    setTimeout(keepPaused, 120);
  };
  const takeSnapshot = () =>
    snapshot.take(() => {
      setMenu(null);
      setTimeout(keepPaused, 0);
    });
  const crop = () => void m.action('crop').then(() => m.closeWithState());
  const seekBy = (delta: number) => {
    stepper.current?.cancel();
    if (p.externalAudio && kind === 'audio') return m.audioAction('seek', delta);
    const el = element();
    if (el) el.currentTime = Math.max(0, el.currentTime + delta);
  };

  const run = (c: FullKeyCommand, repeat: boolean) => {
    switch (c.type) {
      case 'cancelTrash':
        return m.cancelTrash();
      case 'confirmTrash':
        return void m.confirmTrash();
      case 'closeMenu':
        return closeMenu();
      case 'crop':
        return crop();
      case 'effect':
        if (!repeat) void m.action(`effect:${c.presetId}`);
        return;
      case 'snapshot':
        return takeSnapshot();
      case 'zoom':
        if (c.direction > 0) pausedAtZoom.current = !!videoRef.current?.paused;
        return zoomBy(c.direction * zoomStep);
      case 'resetZoom':
        setZoom(1);
        setOffset({ x: 0, y: 0 });
        return;
      case 'rotate':
        return void m.rotate(c.direction);
      case 'askTrash':
        return void m.askTrash();
      case 'remove':
        return void m.remove();
      case 'frameStep': {
        const v = videoRef.current;
        if (v) {
          v.pause();
          stepper.current?.request(c.direction);
        }
        return;
      }
      case 'videoSearch':
        if (!repeat) void m.skipToVideo(c.direction);
        return;
      case 'seek':
        return seekBy(c.direction * p.seekStep);
      case 'space': {
        if (repeat) return;
        stepper.current?.cancel();
        const el = element();
        if (p.externalAudio && kind === 'audio') m.audioAction('toggle');
        else if (el) {
          if (el.paused) void el.play().catch(() => undefined);
          else el.pause();
        } else void m.closeToGrid();
        return;
      }
      case 'close':
        return void m.closeWithState();
      case 'navigate':
        return m.navigate(c.direction);
      case 'swallow':
        return;
    }
  };

  useDocumentKeys(
    (e) => {
      if (isTypingTarget(e.target)) return;
      const outcome = fullKey(e, {
        kind,
        primary: isPrimaryModifier(e),
        device: m.device,
        trashQuestion: s.trashQuestion,
        menuOpen: !!menu,
        modalOpen: s.mpg || sharing,
        effectFor: p.effectFor,
      });
      if (!outcome) return;
      e.preventDefault();
      if (outcome.stop) e.stopImmediatePropagation();
      run(outcome.command, e.repeat);
    },
    () => stepper.current?.release(),
  );

  const fit = { maxWidth: `${win.width}px`, maxHeight: `${win.height}px` };
  const startOf = (el: HTMLMediaElement) => {
    if (startUsed.current) return;
    startUsed.current = true;
    // Another asset than the one the window opened with starts at its beginning.
    if (s.asset?.id === p.start.assetId || p.start.assetId === null) el.currentTime = p.start.time;
  };
  const canPlay = (el: HTMLMediaElement) => {
    m.show();
    if (s.shown && wantsPlay() && el.paused) void el.play().catch(() => undefined);
  };

  const corner = menu ? menuCorner(menu.x, menu.y, win) : null;
  return (
    <main
      ref={mainRef}
      className="full-window"
      // The stored palette, read at every drawing: a change in the main window shows at the next one.
      style={paletteProperties(readPalette()) as CSSProperties}
      tabIndex={-1}
      aria-label={asset ? `Vollfenster: ${asset.filename}` : 'Vollfenster'}
      data-asset-id={asset?.id ?? ''}
      data-index={s.index}
      data-zoom={zoom}
      data-shown={s.shown ? '1' : '0'}
      onContextMenu={(e) => {
        e.preventDefault();
        if (!asset || m.device || s.mpg) return;
        setMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <div className="full-window-stage">
        <FullStage
          m={m}
          s={s}
          seekStep={p.seekStep}
          externalAudio={p.externalAudio}
          fit={fit}
          zoom={zoom}
          offset={offset}
          onOffset={setOffset}
          videoRef={videoRef}
          audioRef={audioRef}
          startOf={startOf}
          canPlay={canPlay}
        />
      </div>
      {snapshot.flash && <div className="snapshot-flash" />}
      <SnapshotNotice message={notice} onClose={() => setNotice(null)} />
      {waiting > 0 && <div className="snapshot-waiting">{waitingText(waiting)}</div>}
      {s.rotating && <BusyOverlay label="Bild wird gedreht" />}
      {s.normalMaps && <GenerationOverlay what={generationLabel('normal')} />}
      {s.specularMap && !s.normalMaps && <GenerationOverlay what={generationLabel('specular')} />}
      {menu && corner && asset && (
        <FullMenu
          asset={asset}
          x={corner.x}
          y={corner.y}
          onClose={closeMenu}
          a={{
            ...p.menu,
            share: (destination) =>
              destination === 'whatsapp' ? setSharing(true) : p.menu.share(destination),
            crop,
            snapshot: takeSnapshot,
            snapshotBusy: waiting > 0,
            caps: s.caps,
            normalMaps: () => void m.maps('normalMaps'),
            specularMap: () => void m.maps('specularMap'),
          }}
        />
      )}
      {sharing && asset && (
        <ShareDialog
          filename={asset.filename}
          onCancel={() => setSharing(false)}
          onOpen={() => {
            setSharing(false);
            p.menu.share('whatsapp');
          }}
        />
      )}
      {s.trashQuestion && asset && (
        <TrashQuestion
          filename={asset.filename}
          onCancel={m.cancelTrash}
          onConfirm={() => void m.confirmTrash()}
        />
      )}
      {s.mpg && (
        <MessageDialog message={m.mpgText} onClose={() => void m.closeQuietly()} backdropCloses={false} />
      )}
    </main>
  );
}

// What the window shows of its asset: the error, the audio panel (its own player or the main
// window's mirrored), the video or the picture.
function FullStage({
  m,
  s,
  seekStep,
  externalAudio,
  fit,
  zoom,
  offset,
  onOffset,
  videoRef,
  audioRef,
  startOf,
  canPlay,
}: {
  m: FullWindowModel;
  s: FullState;
  seekStep: number;
  externalAudio: boolean;
  fit: CSSProperties;
  zoom: number;
  offset: Offset;
  onOffset: (o: Offset) => void;
  videoRef: RefObject<HTMLVideoElement | null>;
  audioRef: RefObject<HTMLAudioElement | null>;
  startOf: (el: HTMLMediaElement) => void;
  canPlay: (el: HTMLMediaElement) => void;
}) {
  const asset = s.asset;
  const kind = asset ? mediaKind(asset.extension) : 'image';
  if (!asset || s.mpg) return null;
  if (s.error)
    return (
      <ErrorField
        className="full-window-error"
        error={s.error}
        label={`Fehlermeldung; Text auswählen und mit ${shortcutLabel('⌘C')} kopieren`}
        title={`Text auswählen und mit ${shortcutLabel('⌘C')} kopieren`}
      />
    );
  if (kind === 'audio')
    return (
      <AudioPanel asset={asset} cover={s.cover}>
        {externalAudio ? (
          <MediaTransport
            currentTime={s.mainAudio.currentTime}
            duration={s.mainAudio.duration}
            playing={s.mainAudio.playing}
            seekStep={seekStep}
            onToggle={() => m.audioAction('toggle')}
            onSeek={(delta) => m.audioAction('seek', delta)}
            onSetTime={(t) => m.audioAction('set-time', t)}
          />
        ) : (
          s.src && (
            <audio
              key={s.loads}
              ref={audioRef}
              src={s.src}
              controls
              onLoadedMetadata={(e) => startOf(e.currentTarget)}
              onCanPlay={(e) => canPlay(e.currentTarget)}
              onError={() => m.mediaFailed('Diese Audiodatei kann nicht wiedergegeben werden.')}
            />
          )
        )}
      </AudioPanel>
    );
  if (kind === 'video')
    return (
      s.src && (
        <video
          key={s.loads}
          ref={videoRef}
          className="viewer-video"
          src={s.src}
          controls
          crossOrigin="anonymous"
          style={{ ...fit, transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})` }}
          onLoadedMetadata={(e) => startOf(e.currentTarget)}
          onCanPlay={(e) => canPlay(e.currentTarget)}
          onError={() => m.mediaFailed('Dieses Video kann nicht wiedergegeben werden.')}
        />
      )
    );
  if (!s.src) return null;
  return (
    <PannableImage
      src={s.src}
      alt={asset.filename}
      fit={fit}
      zoom={zoom}
      offset={offset}
      onOffset={onOffset}
      onLoad={() => {
        m.show();
        m.rotated();
        // After the frame that shows it.
        requestAnimationFrame(() => setTimeout(m.pictureShown, 0));
      }}
      onError={() => m.imageFailed()}
    />
  );
}
