// Play, pause and jump buttons with a position slider, for every place where audio plays.
import { formatClock } from '../../model/clock';

export interface MediaTransportProps {
  currentTime: number;
  duration: number;
  playing: boolean;
  seekStep: number;
  onToggle: () => void;
  onSeek: (delta: number) => void;
  onSetTime: (t: number) => void;
  compact?: boolean;
}

export function MediaTransport(p: MediaTransportProps) {
  const s = p.seekStep;
  const max = Math.max(1, p.duration || 0);
  const value = Math.min(max, Math.max(0, p.currentTime || 0));
  return (
    <div className={`shared-audio-controls${p.compact ? ' compact' : ''}`}>
      <button type="button" title={`${s} Sekunden zurück`} onClick={() => p.onSeek(-s)}>
        ↶{s}
      </button>
      <button type="button" title={p.playing ? 'Pause' : 'Wiedergabe'} onClick={p.onToggle}>
        {p.playing ? 'Ⅱ' : '▶'}
      </button>
      <button type="button" title={`${s} Sekunden vor`} onClick={() => p.onSeek(s)}>
        {s}↷
      </button>
      <span className="transport-time">{formatClock(p.currentTime)}</span>
      <input
        type="range"
        aria-label="Wiedergabeposition"
        min={0}
        max={max}
        step={0.1}
        value={value}
        onChange={(e) => p.onSetTime(Number(e.target.value))}
      />
      <span className="transport-time">{formatClock(p.duration)}</span>
    </div>
  );
}
