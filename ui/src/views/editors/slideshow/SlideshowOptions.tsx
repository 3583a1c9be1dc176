// The show's settings in the source pane's place: length and timing, audio, motion, repetition and
// the export.
import { useState } from 'react';
import {
  formatMinutes,
  showLengthSeconds,
  standzeitForLength,
  type AudioSummary,
  type SlideshowSettings,
} from '../../../model/slideshow';
import { useNumberInput } from './numberInput';
import './slideshow.css';

export interface SlideshowOptionsProps {
  name: string;
  imageCount: number;
  settings: SlideshowSettings;
  audioSummary: AudioSummary | null;
  audioLoading: boolean;
  exporting: boolean;
  onChange: (settings: SlideshowSettings) => void;
  onStart: () => void;
  onPreviewEnd: () => void;
  onExport: () => void;
  onSync: () => void;
}

type NumberKey =
  'standzeit' | 'blendendauer' | 'startbild' | 'blendzeit' | 'scale_start' | 'scale_ende' | 'bewegung';
type SwitchKey = 'bild_loop' | 'audio' | 'audio_loop' | 'export_2400';

function NumberField({
  label,
  value,
  step,
  min,
  onValue,
}: {
  label: string;
  value: number;
  step: number;
  min: number;
  onValue: (n: number) => void;
}) {
  const input = useNumberInput(value, onValue);
  return (
    <label className="slideshow-field">
      <span>{label}</span>
      <input type="number" step={step} min={min} {...input} />
    </label>
  );
}

// The show's length as "M:SS": typing one sets the standing time that gives it.
function LengthField({
  imageCount,
  settings,
  onStandzeit,
}: {
  imageCount: number;
  settings: SlideshowSettings;
  onStandzeit: (ms: number) => void;
}) {
  const computed = formatMinutes(showLengthSeconds(imageCount, settings));
  const [editing, setEditing] = useState<string | null>(null);
  const commit = () => {
    if (editing === null) return;
    const standzeit = standzeitForLength(editing, imageCount, settings.blendzeit);
    setEditing(null);
    if (standzeit !== null && standzeit !== settings.standzeit) onStandzeit(standzeit);
  };
  return (
    <label className="slideshow-field slideshow-length">
      <span>Länge</span>
      <input
        type="text"
        inputMode="numeric"
        aria-label="Show-Länge in Minuten und Sekunden"
        title="Show-Länge in Minuten und Sekunden"
        value={editing ?? computed}
        onFocus={() => setEditing(computed)}
        onChange={(e) => setEditing(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
        }}
      />
    </label>
  );
}

function AudioBlock({ summary, loading }: { summary: AudioSummary | null; loading: boolean }) {
  if (loading) return <p className="slideshow-note">Audio wird geprüft …</p>;
  if (!summary || summary.tracks === 0) return <p className="slideshow-note">Kein Audio in der Show</p>;
  return (
    <div className="slideshow-note">
      <p>
        {summary.tracks} Titel · {formatMinutes(summary.duration_seconds)}
      </p>
      <p>Nutzbar nach Audioblenden: {formatMinutes(summary.playable_seconds)}</p>
      <p className="slideshow-checked">Lautheit und Audioblenden geprüft</p>
    </div>
  );
}

export function SlideshowOptions(p: SlideshowOptionsProps) {
  const s = p.settings;
  const setNumber = (key: NumberKey) => (n: number) => p.onChange({ ...s, [key]: n });
  const toggle = (key: SwitchKey, label: string) => (
    <label className="slideshow-check">
      <input
        type="checkbox"
        checked={s[key]}
        onChange={(e) => p.onChange({ ...s, [key]: e.target.checked })}
      />
      <span>{label}</span>
    </label>
  );
  const num = (key: NumberKey, label: string, step: number, min: number) => (
    <NumberField label={label} value={s[key]} step={step} min={min} onValue={setNumber(key)} />
  );
  const noImages = p.imageCount === 0;
  return (
    <aside className="sidebar slideshow-options" aria-label="Show">
      <header className="slideshow-options-head">
        <h2>Show</h2>
        <span className="slideshow-options-name" title={p.name}>
          {p.name}
        </span>
      </header>
      <div className="slideshow-options-body">
        <section className="slideshow-block">
          <h3>Ablauf</h3>
          <LengthField imageCount={p.imageCount} settings={s} onStandzeit={setNumber('standzeit')} />
          <p className="slideshow-hint">{p.imageCount} Bilder · Eingabe mm:ss passt Standzeit an</p>
          <div className="slideshow-fields">
            {num('standzeit', 'Standzeit', 100, 100)}
            {num('blendendauer', 'Überblendung', 100, 0)}
            {num('startbild', 'Startbild', 100, 0)}
            {num('blendzeit', 'Endblende', 100, 0)}
          </div>
          <div className="slideshow-buttons">
            <button type="button" disabled={noImages} onClick={p.onPreviewEnd}>
              Letzte 15 s
            </button>
            <button type="button" className="primary" disabled={noImages} onClick={p.onStart}>
              Diaschau starten
            </button>
          </div>
        </section>
        <section className="slideshow-block">
          <h3>Audio</h3>
          <AudioBlock summary={p.audioSummary} loading={p.audioLoading} />
        </section>
        <section className="slideshow-block">
          <h3>Bewegung</h3>
          <div className="slideshow-fields">
            {num('scale_start', 'Zoom Start', 0.01, 1)}
            {num('scale_ende', 'Zoom Ende', 0.01, 1)}
            {num('bewegung', 'Stärke', 0.01, 0)}
          </div>
        </section>
        <section className="slideshow-block">
          <h3>Wiedergabe</h3>
          {toggle('bild_loop', 'Bilder wiederholen')}
          {toggle('audio', 'Audio')}
          {toggle('audio_loop', 'Audio wiederholen')}
        </section>
        <section className="slideshow-block">
          <h3>Export</h3>
          {toggle('export_2400', 'Export 2400px')}
          <div className="slideshow-buttons">
            <button type="button" disabled={p.exporting} onClick={p.onExport}>
              Show exportieren …
            </button>
            <button type="button" disabled={p.exporting} onClick={p.onSync}>
              Show synchronisieren
            </button>
          </div>
          {p.exporting && <progress className="slideshow-progress" aria-label="Show wird exportiert" />}
        </section>
      </div>
    </aside>
  );
}
