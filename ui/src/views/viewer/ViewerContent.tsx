// What the viewer's stage shows of its asset: the error, the audio panel with its player, the video
// (with the way out of window full screen), the crop frame or the picture.
import type { CSSProperties, RefObject } from 'react';
import type { AssetRecord } from '../../platform/commands';
import type { CropSession } from '../../model/cropSession';
import type { MediaKind } from '../../model/mediaKinds';
import { CropFrame } from './CropFrame';
import { MediaTransport } from './MediaTransport';
import type { WindowTrack } from './useWindowTrack';
import { AudioPanel, ErrorField, PannableImage, type Offset } from './ViewerStage';

export function ViewerContent(p: {
  asset: AssetRecord;
  kind: MediaKind;
  error: string | null;
  cover: string | null;
  preparing: boolean;
  // The window's player while it holds this audio file.
  track: WindowTrack | null;
  seekStep: number;
  src: string | null;
  audioRef: RefObject<HTMLAudioElement | null>;
  videoRef: RefObject<HTMLVideoElement | null>;
  fit: CSSProperties;
  zoom: number;
  offset: Offset;
  crop: CropSession | null;
  stage: { width: number; height: number };
  fullscreenOn: boolean;
  onExitFullscreen: () => void;
  onAudioMetadata: (el: HTMLMediaElement) => void;
  onVideoMetadata: () => void;
  onVideoEnded: () => void;
  onMediaError: (text: string) => void;
  onCropChange: (session: CropSession) => void;
  onReady: () => void;
  onOffset: (o: Offset) => void;
  onImageError: () => void;
}) {
  const { asset, src, preparing } = p;
  if (p.error)
    return (
      <ErrorField
        className="viewer-error"
        error={p.error}
        label="Fehlermeldung; Text auswählen und mit ⌘C kopieren"
        title="Text auswählen und mit ⌘C kopieren"
      />
    );
  if (p.kind === 'audio')
    return (
      <AudioPanel asset={asset} cover={p.cover}>
        {p.track ? (
          <MediaTransport
            currentTime={p.track.currentTime}
            duration={p.track.duration}
            playing={p.track.playing}
            seekStep={p.seekStep}
            onToggle={p.track.toggle}
            onSeek={p.track.seekBy}
            onSetTime={p.track.seekTo}
          />
        ) : preparing ? (
          <p className="viewer-preparing">Audiodatei wird für die Wiedergabe vorbereitet …</p>
        ) : (
          src && (
            <audio
              ref={p.audioRef}
              src={src}
              controls
              crossOrigin="anonymous"
              onLoadedMetadata={(e) => p.onAudioMetadata(e.currentTarget)}
              onError={() => p.onMediaError('Diese Audiodatei kann nicht wiedergegeben werden.')}
            />
          )
        )}
      </AudioPanel>
    );
  if (p.kind === 'video')
    return (
      <>
        {src && (
          <video
            ref={p.videoRef}
            className="viewer-video"
            src={src}
            controls
            crossOrigin="anonymous"
            style={{ ...p.fit, transform: `translate(${p.offset.x}px, ${p.offset.y}px) scale(${p.zoom})` }}
            onLoadedMetadata={p.onVideoMetadata}
            onEnded={p.onVideoEnded}
            onError={() => !preparing && p.onMediaError('Dieses Video kann nicht wiedergegeben werden.')}
          />
        )}
        {p.fullscreenOn && (
          <button
            type="button"
            className="viewer-exit-fullscreen"
            title="Vollbild verlassen (Esc)"
            aria-label="Vollbild verlassen"
            onClick={p.onExitFullscreen}
          >
            ×
          </button>
        )}
      </>
    );
  if (!src) return <p className="viewer-preparing">Große Vorschau wird vom iPhone geladen …</p>;
  if (p.crop)
    return (
      <CropFrame src={src} session={p.crop} stage={p.stage} onChange={p.onCropChange} onLoad={p.onReady} />
    );
  return (
    <PannableImage
      src={src}
      alt={asset.filename}
      fit={p.fit}
      zoom={p.zoom}
      offset={p.offset}
      onOffset={p.onOffset}
      onLoad={p.onReady}
      onError={p.onImageError}
    />
  );
}
