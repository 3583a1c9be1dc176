// The parts of a shown asset that the viewer and the full-screen window both draw: the copyable error
// field, the audio panel with its cover and titles, and an image that zooms and pans.
import { useRef, type CSSProperties, type ReactNode } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { durationText } from '../../model/viewerTexts';

export interface Offset {
  x: number;
  y: number;
}

export function ErrorField({
  error,
  className,
  label,
  title,
}: {
  error: string;
  className: string;
  label: string;
  title: string;
}) {
  return <textarea className={className} readOnly rows={2} value={error} aria-label={label} title={title} />;
}

export function AudioPanel({
  asset,
  cover,
  children,
}: {
  asset: AssetRecord;
  cover: string | null;
  children: ReactNode;
}) {
  return (
    <div className="viewer-audio">
      {cover ? (
        <img className="viewer-cover" src={cover} alt="Albumcover" />
      ) : (
        <div className="viewer-cover-sign">♫</div>
      )}
      {children}
      <div className="viewer-audio-title">{asset.audio_title || asset.filename}</div>
      <div className="viewer-audio-artist">
        {[asset.audio_artist, asset.audio_album].filter(Boolean).join(' · ') || 'Unbekannter Interpret'}
      </div>
      <div className="viewer-audio-format">
        {asset.extension.toUpperCase()} · {durationText(asset.audio_duration)}
      </div>
    </div>
  );
}

// Fitted into `fit`, moved by `offset` and scaled by `zoom`; dragging pans while it is zoomed in.
export function PannableImage({
  src,
  alt,
  fit,
  zoom,
  offset,
  onOffset,
  onLoad,
  onError,
}: {
  src: string;
  alt: string;
  fit: CSSProperties;
  zoom: number;
  offset: Offset;
  onOffset: (o: Offset) => void;
  onLoad: () => void;
  onError: () => void;
}) {
  const pan = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);
  return (
    <img
      className="viewer-image"
      src={src}
      alt={alt}
      draggable={false}
      style={{
        ...fit,
        transform: `translate(${offset.x}px, ${offset.y}px) scale(${zoom})`,
        cursor: zoom > 1 ? 'grab' : 'default',
      }}
      onLoad={onLoad}
      onError={onError}
      onPointerDown={(e) => {
        if (zoom <= 1 || e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        pan.current = { x: e.clientX, y: e.clientY, ox: offset.x, oy: offset.y };
      }}
      onPointerMove={(e) => {
        const d = pan.current;
        if (d) onOffset({ x: d.ox + e.clientX - d.x, y: d.oy + e.clientY - d.y });
      }}
      onPointerUp={() => (pan.current = null)}
    />
  );
}
