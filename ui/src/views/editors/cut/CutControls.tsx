// The cut editor's controls: marker buttons and the marker time field, the timeline zoom, the region
// buttons, the switches and the video transport.
import { memo, useState } from 'react';
import type { CutEditor } from '../../../state/editors/cutJobs';
import type { CutEditorState } from '../../../state/editors/cutEditor';
import { cutDerived, sameButPosition } from '../../../state/editors/cutEditor';
import { primaryModifierLabel } from '../../../platform/texts';
import { formatCutTimeBare, MAX_VIDEO_REGIONS, parseMarkerTime, type TimeMode } from '../../../model/cut';

type Derived = ReturnType<typeof cutDerived>;

// Playback moves the position on every frame; the controls below do not show it and skip that pass.
function positionBlind<P extends { s: CutEditorState }>(a: P, b: P): boolean {
  for (const k of Object.keys(b) as (keyof P)[]) if (k !== 's' && a[k] !== b[k]) return false;
  return sameButPosition(a.s, b.s);
}

// The region buttons and the switches do not show the timeline's view either: a zoom step skips them.
function viewBlind<P extends { s: CutEditorState }>(a: P, b: P): boolean {
  return positionBlind(a, { ...b, s: { ...b.s, view: a.s.view } });
}

const timeModes: { mode: TimeMode; title: string }[] = [
  { mode: 'sec', title: 'Sekunden' },
  { mode: 'fr', title: 'Frames ab Dateianfang' },
  { mode: 'tc', title: 'Timecode des Videos, sonst ab null' },
];

function MarkerField({ editor, s, d }: { editor: CutEditor; s: CutEditorState; d: Derived }) {
  const [text, setText] = useState<string | null>(null);
  const marker = s.markers.find((m) => m.id === s.selectedMarkerId) ?? null;
  const number = marker ? s.markers.indexOf(marker) + 1 : null;
  const label = `Marker ${number ?? '–'} (${editor.video ? s.timeMode : 'secs'})`;
  const disabled = !marker || s.exporting;
  if (!editor.video)
    return (
      <label className="cut-field">
        {label}
        <input
          type="number"
          min={0.001}
          max={Math.max(0.001, d.duration - 0.001)}
          step={0.001}
          disabled={disabled}
          value={marker ? marker.time : ''}
          onFocus={() => editor.beginFieldEdit()}
          onChange={(e) => {
            const t = Number(e.target.value);
            if (e.target.value !== '' && Number.isFinite(t)) editor.moveSelectedMarker(t);
          }}
          onBlur={() => editor.endFieldEdit()}
        />
      </label>
    );
  const shown = marker ? formatCutTimeBare(marker.time, s.timeMode, s.info) : '';
  const commit = () => {
    if (text !== null && text !== shown) {
      const t = parseMarkerTime(text, s.timeMode, s.info);
      if (t === null) editor.set({ errorText: 'Ungültige Markerzeit. Für Timecode HH:MM:SS:FF verwenden.' });
      else editor.moveSelectedMarker(t);
    }
    setText(null);
    editor.endFieldEdit();
  };
  return (
    <label className="cut-field">
      {label}
      <input
        type="text"
        disabled={disabled}
        value={text ?? shown}
        onFocus={() => editor.beginFieldEdit()}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') e.currentTarget.blur();
        }}
        onBlur={commit}
      />
    </label>
  );
}

export const MarkerTools = memo(function MarkerTools({
  editor,
  s,
  d,
}: {
  editor: CutEditor;
  s: CutEditorState;
  d: Derived;
}) {
  const full = editor.video && s.markers.length >= MAX_VIDEO_REGIONS - 1;
  const span = d.duration / s.view.zoom;
  return (
    <div className="cut-row">
      <button
        type="button"
        disabled={!editor.canSetMarker()}
        title={full ? 'Maximal 12 Bereiche (11 Marker)' : undefined}
        onClick={() => editor.setMarker()}
      >
        Marker setzen
      </button>
      <button
        type="button"
        disabled={s.exporting || (!s.selectedMarkerId && s.markers.length === 0)}
        title="Ausgewählten Marker entfernen · ⌥-Klick / Alt-Klick: alle Marker entfernen"
        onClick={(e) => (e.altKey ? editor.removeAllMarkers() : editor.removeSelectedMarker())}
      >
        Marker entfernen
      </button>
      <MarkerField editor={editor} s={s} d={d} />
      <span className="cut-zoom">
        <button
          type="button"
          aria-label="Timeline verkleinern"
          disabled={s.exporting || s.view.zoom <= 1}
          onClick={() => editor.zoom(0.5)}
        >
          −
        </button>
        <button
          type="button"
          aria-label="Timeline vergrößern"
          disabled={s.exporting}
          onClick={() => editor.zoom(2)}
        >
          +
        </button>
        <button
          type="button"
          disabled={s.exporting || d.duration <= 0}
          onClick={() => editor.wholeTimeline()}
        >
          Gesamt
        </button>
        <span className="cut-note">{`Timeline ${s.view.zoom}× · ${primaryModifierLabel()}+/− um die Abspielposition`}</span>
      </span>
      <input
        type="range"
        className="cut-shift"
        aria-label="Timeline verschieben"
        min={0}
        max={Math.max(0, d.duration - span)}
        step={0.001}
        value={s.view.offset}
        disabled={s.exporting || s.view.zoom <= 1}
        onChange={(e) => editor.shiftTimeline(Number(e.target.value))}
        onBlur={() => editor.endShift()}
      />
    </div>
  );
}, positionBlind);

export const RegionButtons = memo(function RegionButtons({
  editor,
  s,
  d,
  format,
}: {
  editor: CutEditor;
  s: CutEditorState;
  d: Derived;
  format: (t: number, fromZero?: boolean) => string;
}) {
  const shown = editor.video ? d.regions.slice(0, MAX_VIDEO_REGIONS) : d.regions;
  return (
    <div className="cut-regions">
      <span className="cut-summary">{`${s.markers.length} Marker · ${d.regions.length} Bereiche · ${d.selected.length} ausgewählt`}</span>
      {shown.map((r) => (
        <button
          type="button"
          key={r.id}
          className={s.selectedRegionIds.includes(r.id) ? 'is-selected' : undefined}
          aria-pressed={s.selectedRegionIds.includes(r.id)}
          disabled={s.exporting}
          onClick={() => editor.toggleRegion(r.id)}
        >
          {editor.regionLabel(r, format)}
        </button>
      ))}
    </div>
  );
}, viewBlind);

export const CutSwitches = memo(function CutSwitches({
  editor,
  s,
  d,
  seekStep,
}: {
  editor: CutEditor;
  s: CutEditorState;
  d: Derived;
  seekStep: number;
}) {
  const video = editor.video;
  const canListen = !video || s.info?.has_audio === true;
  return (
    <div className="cut-row">
      {video && (
        <span className="cut-transport">
          <button
            type="button"
            title={`Um ${seekStep} Sekunden zurück`}
            disabled={s.exporting}
            onClick={() => editor.seekTo(editor.playerTime() - seekStep, false)}
          >
            {`−${seekStep} secs`}
          </button>
          <button
            type="button"
            title="Wiedergabe / Pause · Leertaste"
            disabled={s.exporting}
            onClick={() => editor.togglePlay()}
          >
            {s.playing ? '⏸' : '▶'}
          </button>
          <button
            type="button"
            title={`Um ${seekStep} Sekunden vor`}
            disabled={s.exporting}
            onClick={() => editor.seekTo(editor.playerTime() + seekStep, false)}
          >
            {`+${seekStep} secs`}
          </button>
          {timeModes.map((m) => (
            <button
              type="button"
              key={m.mode}
              title={m.title}
              aria-pressed={s.timeMode === m.mode}
              className={s.timeMode === m.mode ? 'is-selected' : undefined}
              onClick={() => editor.setTimeMode(m.mode)}
            >
              {m.mode}
            </button>
          ))}
        </span>
      )}
      <button
        type="button"
        aria-pressed={s.reencode}
        disabled={s.exporting}
        onClick={() => editor.toggleReencode()}
      >
        {`Neucodierung ${s.reencode ? 'an' : 'aus'}`}
      </button>
      {video && s.reencode && (
        <label className="cut-field">
          Qualität
          <select
            value={s.quality}
            disabled={s.exporting}
            onChange={(e) => editor.setQuality(e.target.value as 'high' | 'standard' | 'small')}
          >
            <option value="high">Hohe Qualität</option>
            <option value="standard">Standard</option>
            <option value="small">Kleine Datei</option>
          </select>
        </label>
      )}
      <label className="cut-switch">
        <input
          type="checkbox"
          checked={s.selectionOnly}
          disabled={s.exporting || (!d.hasSelection && !s.selectionOnly) || (video && !d.validPlan)}
          onChange={() => editor.toggleSelectionOnly()}
        />
        {video ? 'Auswahl ansehen' : 'Auswahl hören'}
      </label>
      {canListen && (
        <label className="cut-switch" title="Beim schrittweisen Verschieben 0,1 Sekunden vorwärts mithören">
          <input
            type="checkbox"
            checked={s.listen}
            disabled={s.exporting}
            onChange={(e) => editor.setListen(e.target.checked)}
          />
          Mithören
        </label>
      )}
    </div>
  );
}, viewBlind);
