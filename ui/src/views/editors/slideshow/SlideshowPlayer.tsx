// The show full screen: one image after another with its pan and zoom, a cross-fade between them, a
// fade-out at the end and the first audio file underneath. All motion is CSS transitions; the timers
// here only decide when the next image comes.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import type { AssetRecord } from '../../../platform/records';
import { motion, playerTiming, type SlideshowSettings } from '../../../model/slideshow';
import './slideshow.css';

export interface SlideshowPlayerProps {
  images: readonly AssetRecord[];
  audio: readonly AssetRecord[];
  settings: SlideshowSettings;
  preview: boolean;
  onClose: () => void;
  // The window's full screen through the window interface.
  setFullscreen: (on: boolean) => void;
  // The original's address, and the rendered preview for a file the page cannot show.
  sourceOf: (asset: AssetRecord) => string;
  previewOf: (id: number) => Promise<string | null>;
}

interface Previous {
  asset: AssetRecord;
  from: string;
  to: string;
  key: number;
}

// An image with the rendered preview in its place once the original fails to load.
function ShowImage({
  asset,
  sourceOf,
  previewOf,
  style,
  className,
  imgRef,
}: {
  asset: AssetRecord;
  sourceOf: (asset: AssetRecord) => string;
  previewOf: (id: number) => Promise<string | null>;
  style: CSSProperties;
  className: string;
  imgRef?: React.Ref<HTMLImageElement>;
}) {
  const [src, setSrc] = useState(() => sourceOf(asset));
  const triedPreview = useRef(false);
  const onError = () => {
    if (triedPreview.current) return;
    triedPreview.current = true;
    void previewOf(asset.id).then((url) => url && setSrc(url));
  };
  return (
    <img
      ref={imgRef}
      className={className}
      data-asset-id={asset.id}
      src={src}
      alt=""
      draggable={false}
      style={style}
      onError={onError}
    />
  );
}

export function SlideshowPlayer(p: SlideshowPlayerProps) {
  const { images, settings: s } = p;
  const timing = useMemo(() => playerTiming(images.length, s, p.preview), [images.length, s, p.preview]);
  const [index, setIndex] = useState(timing.firstIndex);
  // Counts the images shown: every one is a new element, so each starts at its start position.
  const [shown, setShown] = useState(0);
  const [started, setStarted] = useState(false);
  const [moving, setMoving] = useState(false);
  const [ending, setEnding] = useState(false);
  const [previous, setPrevious] = useState<Previous | null>(null);
  const [fading, setFading] = useState(false);
  const current = useRef<HTMLImageElement>(null);
  const next = useRef<HTMLImageElement>(null);
  const audioRef = useRef<HTMLAudioElement>(null);
  const imageTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const endTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const closed = useRef(false);
  const latest = useRef(p);
  latest.current = p;

  const close = useCallback(() => {
    if (closed.current) return;
    closed.current = true;
    clearTimeout(imageTimer.current);
    clearTimeout(endTimer.current);
    audioRef.current?.pause();
    latest.current.onClose();
    latest.current.setFullscreen(false);
  }, []);

  // Full screen at once; the start pause before anything moves.
  useEffect(() => {
    latest.current.setFullscreen(true);
    const timer = setTimeout(() => setStarted(true), Math.max(0, s.startbild));
    return () => {
      clearTimeout(timer);
      clearTimeout(imageTimer.current);
      clearTimeout(endTimer.current);
      if (!closed.current) latest.current.setFullscreen(false);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the start pause is the one the show began with
  }, []);

  // Escape before every other key handler of the page, and not passed on.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      close();
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, [close]);

  // The new image gets its end position on the next frame, so its transition carries it there.
  useEffect(() => {
    if (!started) return;
    const frame = requestAnimationFrame(() => setMoving(true));
    return () => cancelAnimationFrame(frame);
  }, [started, shown]);

  // The image timer, armed anew for every image shown.
  useEffect(() => {
    if (!started || ending) return;
    const stay = shown === 0 ? timing.firstStay : s.standzeit;
    imageTimer.current = setTimeout(() => {
      const to = motion(index, s).end;
      const el = current.current;
      const onScreen = el ? getComputedStyle(el).transform : '';
      const from = onScreen && onScreen !== 'none' ? onScreen : to;
      const last = index >= images.length - 1;
      if (last && !s.bild_loop) {
        setEnding(true);
        endTimer.current = setTimeout(close, Math.max(0, s.blendzeit));
        return;
      }
      setMoving(false);
      setFading(false);
      setPrevious({ asset: images[index], from, to, key: shown });
      setIndex(last ? 0 : index + 1);
      setShown((n) => n + 1);
    }, stay);
    return () => clearTimeout(imageTimer.current);
  }, [started, ending, shown, index, images, s, timing.firstStay, close]);

  // The cross-fade: the image that left fades out over the new one, then goes away.
  useEffect(() => {
    if (!previous) return;
    const frame = requestAnimationFrame(() => setFading(true));
    const timer = setTimeout(() => setPrevious(null), Math.max(0, s.blendendauer));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [previous, s.blendendauer]);

  // The image after this one is loaded and decoded while this one stands, once the cross-fade is over
  // (unless the next change could come first): left to its first paint, a 24 MP picture held the frame
  // of the change for half a second, and loaded and decoded beside the fade it slowed the fade's frames.
  const nextWaits = previous !== null && s.standzeit > s.blendendauer;
  useEffect(() => {
    if (nextWaits || ending) return;
    void next.current?.decode?.().catch(() => undefined);
  }, [nextWaits, ending, shown]);

  const m = motion(index, s);
  const asset = images[index];
  const currentStyle: CSSProperties = {
    transform: started && moving ? m.end : m.start,
    opacity: ending ? 0 : 1,
    transition: `transform ${s.standzeit + s.blendendauer}ms, opacity ${ending ? s.blendzeit : 0}ms`,
  };
  const previousStyle: CSSProperties | null = previous && {
    transform: fading ? previous.to : previous.from,
    opacity: fading ? 0 : 1,
    transition: `opacity ${s.blendendauer}ms ease-in-out, transform ${s.blendendauer}ms ease-out`,
  };
  // The image after this one waits unseen at its start position, so that its picture is fetched and
  // decoded while this one stands; at the change its element simply becomes the current one.
  const nextIndex = index + 1 < images.length ? index + 1 : s.bild_loop ? 0 : null;
  const nextStyle: CSSProperties | null =
    nextIndex === null ? null : { transform: motion(nextIndex, s).start, opacity: 0 };
  const track = s.audio ? p.audio[0] : undefined;
  const audioStarted = useRef(false);

  return (
    <section className={`slideshow-player${ending ? ' ending' : ''}`} aria-label="Diaschau-Wiedergabe">
      {/* Keyed by the number of the image shown: the image that leaves keeps its element (and its
          decoded picture) as the one fading out; the new one is an element of its own. */}
      {previous && previousStyle && (
        <ShowImage
          key={`image-${previous.key}`}
          className="slideshow-player-image slideshow-player-previous"
          asset={previous.asset}
          sourceOf={p.sourceOf}
          previewOf={p.previewOf}
          style={previousStyle}
        />
      )}
      {asset && (
        <ShowImage
          key={`image-${shown}`}
          imgRef={current}
          className="slideshow-player-image"
          asset={asset}
          sourceOf={p.sourceOf}
          previewOf={p.previewOf}
          style={currentStyle}
        />
      )}
      {nextIndex !== null && nextStyle && !ending && !nextWaits && (
        <ShowImage
          key={`image-${shown + 1}`}
          imgRef={next}
          className="slideshow-player-image slideshow-player-next"
          asset={images[nextIndex]}
          sourceOf={p.sourceOf}
          previewOf={p.previewOf}
          style={nextStyle}
        />
      )}
      {track && (
        <audio
          ref={audioRef}
          src={p.sourceOf(track)}
          preload="auto"
          onCanPlay={(e) => {
            if (audioStarted.current) return;
            audioStarted.current = true;
            e.currentTarget.currentTime = timing.offset / 1000;
            void e.currentTarget.play()?.catch(() => undefined);
          }}
          onEnded={(e) => {
            if (!s.audio_loop) return;
            e.currentTarget.currentTime = 0;
            void e.currentTarget.play()?.catch(() => undefined);
          }}
        />
      )}
      <div className="slideshow-player-hint">Esc beendet die Show</div>
    </section>
  );
}
