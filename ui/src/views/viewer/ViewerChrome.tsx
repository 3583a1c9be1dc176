// The viewer's bar above the stage (name, size, position, stars, full screen, close) and its footer.
import type { AssetRecord } from '../../platform/commands';
import { footerParts } from '../../model/viewerTexts';

export function ViewerBar({
  asset,
  name,
  info,
  infoTitle,
  index,
  count,
  rating,
  showStars,
  onCopy,
  onRate,
  onFullscreen,
  onClose,
}: {
  asset: AssetRecord;
  // Shown in place of the file name (the cut editor's title); the file name is still what is copied.
  name?: string;
  info: string;
  infoTitle: string;
  index: number;
  count: number;
  rating: number;
  showStars: boolean;
  onCopy: (text: string, notice: string) => void;
  onRate: (value: number) => void;
  onFullscreen: () => void;
  onClose: () => void;
}) {
  return (
    <header className="viewer-bar">
      <button
        type="button"
        className="viewer-name"
        title="Name kopieren"
        onClick={() => onCopy(asset.filename, 'Dateiname kopiert')}
      >
        {name ?? asset.filename}
      </button>
      {info && (
        <button
          type="button"
          className="viewer-info"
          title={infoTitle}
          onClick={() => onCopy(info, 'Kopiert')}
        >
          {info}
        </button>
      )}
      <span className="viewer-spacer" />
      <span className="viewer-position">
        {index + 1} / {count}
      </span>
      {showStars && (
        <span className="viewer-stars" title="Bewertung – auch mit Tasten 0 bis 5">
          {[1, 2, 3, 4, 5].map((k) => (
            <button
              key={k}
              type="button"
              className={k <= rating ? 'lit' : ''}
              aria-label={`${k} ${k === 1 ? 'Stern' : 'Sterne'}`}
              aria-pressed={k <= rating}
              onClick={() => onRate(k)}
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
        onClick={onFullscreen}
      >
        ⛶
      </button>
      <button
        type="button"
        className="viewer-close"
        title="Schließen (Esc)"
        aria-label="Schließen"
        onClick={onClose}
      >
        ×
      </button>
    </header>
  );
}

export function ViewerFooter({ asset }: { asset: AssetRecord }) {
  return (
    <footer className="viewer-footer">
      <span className="viewer-path" title={asset.path}>
        {asset.path}
      </span>
      {footerParts(asset).map((part) => (
        <span key={part}>{part}</span>
      ))}
    </footer>
  );
}

// The arrows beside the stage that move through the list.
export function ViewerArrows({
  index,
  count,
  onNavigate,
}: {
  index: number;
  count: number;
  onNavigate: (index: number) => void;
}) {
  return (
    <>
      <button
        type="button"
        className="viewer-arrow viewer-prev"
        title="Vorheriges Medium (Pfeil links)"
        aria-label="Vorheriges Medium"
        disabled={index <= 0}
        onClick={() => onNavigate(index - 1)}
      >
        ‹
      </button>
      <button
        type="button"
        className="viewer-arrow viewer-next"
        title="Nächstes Medium (Pfeil rechts)"
        aria-label="Nächstes Medium"
        disabled={index >= count - 1}
        onClick={() => onNavigate(index + 1)}
      >
        ›
      </button>
    </>
  );
}
