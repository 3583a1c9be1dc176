// The crop frame on the stage and its controls: the picture moved, zoomed and turned inside the frame,
// marks where the part leaves the picture, eight edge handles in mode "crop", and the number fields.
import { useEffect, useRef, useState } from 'react';
import {
  overflowSides,
  overflowTexts,
  parseOffsetText,
  parseRotationText,
  parseZoomText,
  rotationText,
  type CropAspect,
  type Edge,
} from '../../model/crop';
import {
  changeAspect,
  changeOutput,
  cropOutput,
  cropRect,
  cropZoomed,
  dragEdges,
  drawnSize,
  type CropSession,
} from '../../model/cropSession';

const handles: { label: string; edges: Edge[]; cursor: string; at: [number, number] }[] = [
  { label: 'oben', edges: ['n'], cursor: 'ns-resize', at: [50, 0] },
  { label: 'oben rechts', edges: ['n', 'e'], cursor: 'nesw-resize', at: [100, 0] },
  { label: 'rechts', edges: ['e'], cursor: 'ew-resize', at: [100, 50] },
  { label: 'unten rechts', edges: ['s', 'e'], cursor: 'nwse-resize', at: [100, 100] },
  { label: 'unten', edges: ['s'], cursor: 'ns-resize', at: [50, 100] },
  { label: 'unten links', edges: ['s', 'w'], cursor: 'nesw-resize', at: [0, 100] },
  { label: 'links', edges: ['w'], cursor: 'ew-resize', at: [0, 50] },
  { label: 'oben links', edges: ['n', 'w'], cursor: 'nwse-resize', at: [0, 0] },
];

export function CropFrame({
  src,
  session,
  stage,
  onChange,
  onLoad,
}: {
  src: string;
  session: CropSession;
  stage: { width: number; height: number };
  onChange: (s: CropSession) => void;
  onLoad: () => void;
}) {
  const rect = cropRect(session);
  const drawn = rect
    ? drawnSize(session, rect)
    : { width: session.frame.width, height: session.frame.height };
  const over = rect ? overflowSides(rect, session.imageW, session.imageH, session.rotation) : new Set();
  const drag = useRef<{ x: number; y: number; start: CropSession; edges?: Edge[]; axis?: 'x' | 'y' } | null>(
    null,
  );

  const onPointerDown = (e: React.PointerEvent, edges?: Edge[]) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    drag.current = { x: e.clientX, y: e.clientY, start: session, edges };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    let dx = e.clientX - d.x;
    let dy = e.clientY - d.y;
    if (d.edges) {
      onChange(dragEdges(d.start, d.edges, dx, dy, stage));
      return;
    }
    if (e.shiftKey) {
      d.axis ??= Math.abs(dx) >= Math.abs(dy) ? 'x' : 'y';
      if (d.axis === 'x') dy = 0;
      else dx = 0;
    }
    onChange({ ...d.start, offsetX: d.start.offsetX + dx, offsetY: d.start.offsetY + dy });
  };
  const onPointerUp = () => (drag.current = null);

  return (
    <div
      className="crop-frame"
      style={{ width: session.frame.width, height: session.frame.height }}
      onPointerDown={(e) => onPointerDown(e)}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerUp}
    >
      <img
        className="crop-image"
        src={src}
        alt=""
        draggable={false}
        onLoad={onLoad}
        style={{
          width: drawn.width,
          height: drawn.height,
          transform: `translate(-50%, -50%) translate(${session.offsetX}px, ${session.offsetY}px) rotate(${session.rotation}deg)`,
        }}
      />
      {[...over].map((side) => (
        <div
          key={String(side)}
          className={`crop-overflow crop-overflow-${String(side)}`}
          title={overflowTexts[side as keyof typeof overflowTexts]}
          aria-label={overflowTexts[side as keyof typeof overflowTexts]}
          role="img"
        />
      ))}
      {session.aspect === 'crop' &&
        handles.map((h) => (
          <button
            key={h.label}
            type="button"
            className="crop-handle"
            aria-label={`Ausschnittrand ${h.label}`}
            title="Ausschnitt durch Ziehen verändern"
            style={{ left: `${h.at[0]}%`, top: `${h.at[1]}%`, cursor: h.cursor }}
            onPointerDown={(e) => onPointerDown(e, h.edges)}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
          />
        ))}
    </div>
  );
}

// A text field that shows the value it is given and applies what parses; leaving it writes the value
// back.
function NumberText({
  label,
  value,
  parse,
  apply,
  step,
  width = 62,
  commitOnly = false,
}: {
  label: string;
  value: string;
  parse: (text: string) => number | null;
  apply: (v: number) => void;
  step?: number;
  width?: number;
  commitOnly?: boolean;
}) {
  const [text, setText] = useState(value);
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setText(value);
  }, [value, editing]);
  const commit = () => {
    const v = parse(text);
    if (v !== null) apply(v);
    setEditing(false);
    setText(value);
  };
  return (
    <input
      type="text"
      inputMode="decimal"
      aria-label={label}
      style={{ width }}
      value={editing ? text : value}
      onFocus={() => {
        setEditing(true);
        setText(value);
      }}
      onChange={(e) => {
        setText(e.target.value);
        const v = parse(e.target.value);
        if (v !== null && !commitOnly) apply(v);
      }}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') commit();
        if (step && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
          e.preventDefault();
          const base = parse(editing ? text : value) ?? 0;
          const next = Math.round((base + (e.key === 'ArrowUp' ? step : -step)) * 10) / 10;
          apply(next);
          setText(String(next));
        }
      }}
    />
  );
}

const aspects: { mode: CropAspect; label: string }[] = [
  { mode: 'original', label: 'Original' },
  { mode: '3:2', label: '3:2' },
  { mode: '4:3', label: '4:3' },
  { mode: 'free', label: 'frei' },
  { mode: 'crop', label: 'crop' },
];

export function CropControls({
  session,
  stage,
  saving,
  canSave,
  onChange,
  onCancel,
  onSave,
}: {
  session: CropSession;
  stage: { width: number; height: number };
  saving: boolean;
  // False while the back end cannot write the cropped file.
  canSave: boolean;
  onChange: (s: CropSession) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const rect = cropRect(session);
  const output = cropOutput(session, rect);
  const ratioMode = session.aspect !== 'crop' && session.aspect !== 'free';
  const prefix = session.aspect === 'crop' ? 'Rahmen' : session.aspect === 'free' ? 'Format' : 'Ausgabe';
  const whole = (t: string) => (/^\d+$/.test(t.trim()) && Number(t) >= 1 ? Number(t) : null);
  const outH = ratioMode && output ? String(output.height) : session.outH;
  return (
    <div className="crop-controls">
      <span className="crop-summary">
        Original {session.imageW} × {session.imageH} · Ausschnitt{' '}
        {rect ? `${rect.width} × ${rect.height}` : '…'}
      </span>
      <span className="crop-aspects" role="group" aria-label="Seitenverhältnis">
        {aspects.map((a) => (
          <button
            key={a.mode}
            type="button"
            className={session.aspect === a.mode ? 'active' : ''}
            aria-pressed={session.aspect === a.mode}
            onClick={() => onChange(changeAspect(session, a.mode, stage))}
          >
            {a.label}
          </button>
        ))}
      </span>
      <label>
        Zoom
        <NumberText
          label="Zoom"
          value={session.zoom.toFixed(2)}
          parse={parseZoomText}
          apply={(z) => onChange(cropZoomed(session, z))}
          commitOnly
        />
      </label>
      <label>
        Offset X
        <NumberText
          label="Offset X"
          value={String(Math.round(session.offsetX))}
          parse={parseOffsetText}
          step={1}
          apply={(v) => onChange({ ...session, offsetX: Math.round(v) })}
        />
      </label>
      <label>
        Offset Y
        <NumberText
          label="Offset Y"
          value={String(Math.round(session.offsetY))}
          parse={parseOffsetText}
          step={1}
          apply={(v) => onChange({ ...session, offsetY: Math.round(v) })}
        />
      </label>
      <label>
        Drehung
        <NumberText
          label="Drehung in Grad"
          value={rotationText(session.rotation)}
          parse={parseRotationText}
          step={0.1}
          commitOnly
          apply={(v) => onChange({ ...session, rotation: Math.max(-180, Math.min(180, v)) })}
        />
        °
      </label>
      <label>
        {prefix} B
        <NumberText
          label={session.aspect === 'crop' ? 'Rahmenbreite in Pixel' : 'Ausgabebreite in Pixel'}
          value={session.outW}
          parse={whole}
          commitOnly
          apply={(w) => onChange(changeOutput(session, w, whole(session.outH) ?? w, stage))}
        />
      </label>
      <label>
        {prefix} H
        <NumberText
          label={session.aspect === 'crop' ? 'Rahmenhöhe in Pixel' : 'Ausgabehöhe in Pixel'}
          value={outH}
          parse={whole}
          commitOnly
          apply={(h) =>
            onChange(
              ratioMode && rect
                ? { ...session, outW: String(Math.round((h * rect.width) / rect.height)) }
                : changeOutput(session, whole(session.outW) ?? h, h, stage),
            )
          }
        />
      </label>
      <span className="crop-hint">Leere Ränder werden abgeschnitten; das Bild bleibt proportional.</span>
      <button type="button" onClick={onCancel} disabled={saving}>
        Abbrechen
      </button>
      <button type="button" className="primary" onClick={onSave} disabled={saving || !output || !canSave}>
        {saving ? 'Speichert …' : 'Speichern'}
      </button>
    </div>
  );
}
