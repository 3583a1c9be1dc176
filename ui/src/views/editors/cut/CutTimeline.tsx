// The timeline: regions as bands, the waveform in at most 2,000 columns, the cursor and the markers,
// drawn in 1600 × 240 units stretched over the element; pointer presses select, seek and drag.
import { memo, useMemo, useRef, useSyncExternalStore } from 'react';
import type { CutEditor } from '../../../state/editors/cutJobs';
import type { CutEditorState } from '../../../state/editors/cutEditor';
import { TIMELINE_WIDTH, timelineX, waveformPath, type CutRegion } from '../../../model/cut';

const height = 240;

const Waveform = memo(function Waveform({ d }: { d: string }) {
  return (
    <path className="cut-wave" d={d} stroke="#8cd4ed" strokeWidth={1} vectorEffect="non-scaling-stroke" />
  );
});

// The cursor reads the position for itself: playback moves it on every frame, and nothing else.
function Cursor({ editor, x }: { editor: CutEditor; x: (t: number) => number }) {
  const position = useSyncExternalStore(editor.state.subscribe, () => editor.state.get().position);
  const cursorX = x(position);
  return (
    <>
      <line x1={cursorX} x2={cursorX} y1={0} y2={height} stroke="#ffffff" strokeWidth={2} />
      {editor.video && (
        <rect className="cut-grab" x={cursorX - 8} y={0} width={16} height={height} fill="transparent">
          <title>Cursor ziehen · Videobild folgt</title>
        </rect>
      )}
    </>
  );
}

export function CutTimeline({
  editor,
  s,
  regions,
  duration,
  format,
}: {
  editor: CutEditor;
  s: CutEditorState;
  regions: CutRegion[];
  duration: number;
  format: (t: number) => string;
}) {
  const svg = useRef<SVGSVGElement | null>(null);
  const { view } = s;
  const span = duration > 0 ? duration / view.zoom : 1;
  const x = (t: number) => (duration > 0 ? timelineX(t, view, duration) : 0);
  const timeAt = (clientX: number) => {
    const r = svg.current?.getBoundingClientRect();
    if (!r || r.width <= 0) return view.offset;
    return view.offset + ((clientX - r.left) / r.width) * span;
  };
  const secondsPerPixel = () => span / Math.max(1, svg.current?.getBoundingClientRect().width ?? 1);
  // Playback changes the cursor on every frame; the waveform only with the view.
  const d = useMemo(() => waveformPath(s.wave, s.slice, view, duration), [s.wave, s.slice, view, duration]);
  const video = editor.video;
  const end = (e: React.PointerEvent) => editor.endPointer(e.pointerId);
  return (
    <svg
      ref={svg}
      className="cut-timeline"
      viewBox={`0 0 ${TIMELINE_WIDTH} ${height}`}
      preserveAspectRatio="none"
      role="img"
      aria-label={
        video
          ? 'Timeline; Cursor ziehen, Marker eine halbe Sekunde halten und dann verschieben; Videobild folgt'
          : 'Wellenform; Bereich anklicken, Marker eine halbe Sekunde halten und dann verschieben'
      }
      onPointerDown={(e) => {
        if (e.button !== 0 || s.exporting) return;
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          // a pointer the element cannot capture still drags while it stays over it
        }
        const marker = (e.target as Element).getAttribute('data-marker');
        if (marker) editor.pressMarker(marker, e.pointerId, e.clientX, performance.now(), secondsPerPixel());
        else editor.pressTimeline(timeAt(e.clientX));
      }}
      onPointerMove={(e) => editor.movePointer(e.pointerId, e.clientX, performance.now(), timeAt(e.clientX))}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
    >
      <rect x={0} y={0} width={TIMELINE_WIDTH} height={height} fill="#18212e" />
      {regions.map((r) => {
        const a = Math.max(0, x(r.start));
        const b = Math.min(TIMELINE_WIDTH, x(r.end));
        if (b <= a) return null;
        const fill = s.selectedRegionIds.includes(r.id) ? '#245f7b' : r.index % 2 ? '#202e3d' : '#18212e';
        return <rect key={r.id} x={a} y={0} width={b - a} height={height} fill={fill} />;
      })}
      <line
        x1={0}
        x2={TIMELINE_WIDTH}
        y1={120}
        y2={120}
        stroke="#8cd4ed"
        strokeWidth={1}
        vectorEffect="non-scaling-stroke"
      />
      <Waveform d={d} />
      <Cursor editor={editor} x={x} />
      {s.markers.map((m, i) => {
        if (m.time < view.offset || m.time > view.offset + span) return null;
        const mx = x(m.time);
        const selected = m.id === s.selectedMarkerId;
        return (
          <g key={m.id} className="cut-marker">
            <line
              x1={mx}
              x2={mx}
              y1={0}
              y2={height}
              stroke={selected ? '#ff0000' : '#ffff00'}
              strokeWidth={4}
            />
            <rect
              data-marker={m.id}
              x={Math.min(1572, Math.max(0, mx - 14))}
              y={0}
              width={28}
              height={height}
              fill="transparent"
              style={{ cursor: 'ew-resize' }}
            >
              <title>{`Marker ${i + 1}: ${format(m.time)} · zum Verschieben 0,5 Sekunden halten`}</title>
            </rect>
          </g>
        );
      })}
    </svg>
  );
}
