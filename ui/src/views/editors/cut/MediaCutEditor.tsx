// Cuts one audio or video file into regions and exports the chosen ones next to the original.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { AssetRecord } from '../../../platform/commands';
import type { CutEditing } from '../../../state/editors/cutEditing';
import type { CutEditor } from '../../../state/editors/cutJobs';
import { cutDerived, sameButPosition, type CutEditorState } from '../../../state/editors/cutEditor';
import { filmstripTimes, formatClock, formatCutTime, secondsText } from '../../../model/cut';
import { SequentialFrameLoader, type Playback } from '../../viewer/players';
import { CutTimeline } from './CutTimeline';
import { CutSwitches, MarkerTools, RegionButtons } from './CutControls';
import { useCutKeys } from './useCutKeys';
import { MediaTransport } from '../../viewer/MediaTransport';
import { useCutPlayer, type SharedPlayer } from './useCutPlayer';
import './cut.css';

export interface MediaCutEditorProps {
  editing: CutEditing;
  asset: AssetRecord;
  source: string | null;
  video: boolean;
  // Audio: the window's player while it holds this song; the editor then drives it.
  sharedPlayer?: SharedPlayer | null;
  initialPlayback: Playback;
  seekStep: number;
  fullscreen?: boolean;
  onToggleFullscreen?: () => void;
  // The shown frame is taken from the editor's own video element, at the file's frame rate.
  onSaveVideoFrame?: (video: HTMLVideoElement, fps: number) => void;
  onBeforePlay: () => void;
  onCancel: (playback: Playback) => void;
  onExit: () => void;
  onExported: () => Promise<unknown>;
  onExportBusyChange: (busy: boolean) => void;
  onNotice: (text: string) => void;
  // Video: the host shows the header line in its own bar, and the editor neither heading nor line.
  onVideoHeaderInfo?: (text: string) => void;
}

const audioNote = (reencode: boolean) =>
  (reencode
    ? 'Neucodierung: genauer Schnitt; MP3 als MP3, AAC/M4A/M4B als M4A, FLAC/OGG/Opus im jeweiligen Format, AIFF als AIFF; sonst WAV.'
    : 'Ohne Neucodierung: vorhandene Audiodaten direkt kopieren, Schnittgrenzen können an Audioframes angepasst werden.') +
  ' Tags werden soweit unterstützt übernommen, Cover werden nicht mitkopiert. Ausgabe: Name.01_B02.ext · Exportnummer 01, Bereich 02.';

// The editor of one asset, made anew when the asset changes (the host keys it by the asset's id). It
// is made in the first pass, so that the editor's frame shows in the first frame the page draws; its
// back-end work starts once it is shown.
function useEditor(p: MediaCutEditorProps): CutEditor {
  const props = useRef(p);
  props.current = p;
  const make = () => {
    const frames = new SequentialFrameLoader<string>();
    const editor = p.editing.editor({
      asset: p.asset,
      video: p.video,
      initialPosition: p.initialPlayback.position,
      onNotice: (t) => props.current.onNotice(t),
      onBeforePlay: () => props.current.onBeforePlay(),
      onExported: () => props.current.onExported(),
      onExportBusyChange: (b) => props.current.onExportBusyChange(b),
      loadFrames: (times, fetch, deliver) => void frames.load(times, fetch, deliver),
      cancelFrames: () => frames.cancel(),
    });
    return { editor, frames };
  };
  const [made, setMade] = useState(make);
  useEffect(() => {
    const { editor, frames } = made;
    // Effects run twice on one mount in development: the first run's end disposed this one.
    if (editor.disposed()) {
      setMade(make());
      return;
    }
    editor.start();
    return () => {
      frames.cancel();
      void editor.dispose();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one editor per asset
  }, [made]);
  return made.editor;
}

export function MediaCutEditor(p: MediaCutEditorProps) {
  const editor = useEditor(p);
  return <EditorBody editor={editor} p={p} />;
}

// The editor's state but for the playback position: playback moves that on every frame, and only the
// cursor and its time show it (they read it for themselves). Read in the task that changed it, so that
// a zoom step shows in the next frame.
function usePositionlessState(editor: CutEditor): CutEditorState {
  const last = useRef<CutEditorState | null>(null);
  const get = useCallback(() => {
    const s = editor.state.get();
    if (!last.current || !sameButPosition(last.current, s)) last.current = s;
    return last.current;
  }, [editor]);
  return useSyncExternalStore(editor.state.subscribe, get);
}

function usePosition(editor: CutEditor): number {
  return useSyncExternalStore(editor.state.subscribe, () => editor.state.get().position);
}

function CursorTime({ editor, format }: { editor: CutEditor; format: (t: number) => string }) {
  const position = usePosition(editor);
  return <span>{`Cursor ${editor.video ? format(position) : `${secondsText(position)} s`}`}</span>;
}

function EditorBody({ editor, p }: { editor: CutEditor; p: MediaCutEditorProps }) {
  // Its position may be behind: the parts that show the position read it themselves.
  const s = usePositionlessState(editor);
  const element = useRef<HTMLMediaElement | null>(null);
  useCutKeys(editor, {
    fullscreen: p.fullscreen ?? false,
    seekStep: p.seekStep,
    onToggleFullscreen: p.onToggleFullscreen,
    onSaveVideoFrame: () => {
      const el = element.current;
      if (el instanceof HTMLVideoElement) p.onSaveVideoFrame?.(el, s.info?.fps ?? 25);
    },
    onExit: p.onExit,
  });
  const video = p.video;
  // Kept while only the position moves, so that the controls that do not show it skip the pass.
  const d = useMemo(
    () => cutDerived(s, video),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the fields the derived values read
    [
      s.wave,
      s.markers,
      s.selectedRegionIds,
      s.selectedRegionId,
      s.reencode,
      s.cutPlan,
      s.cutPlanError,
      video,
    ],
  );
  const format = useCallback(
    (t: number, fromZero = false) =>
      video ? formatCutTime(t, s.timeMode, s.info, fromZero) : formatClock(t),
    [video, s.timeMode, s.info],
  );
  const regionFormat = useCallback(
    (t: number, fromZero?: boolean) =>
      fromZero ? (video ? format(t, true) : `${secondsText(t)} s`) : format(t),
    [video, format],
  );
  const info = s.info;
  const header = info
    ? `${p.asset.extension.toUpperCase()} · ${info?.width ?? 0} × ${info?.height ?? 0} · ${(info?.fps ?? 25).toFixed(3)} fps · ${format(d.duration, true)} · ${info?.has_audio ? 'mit Ton' : 'ohne Ton'}`
    : '';
  const toHost = video && p.onVideoHeaderInfo ? p.onVideoHeaderInfo : null;
  useEffect(() => toHost?.(header), [toHost, header]);
  const tooMany = video && d.regions.length > 12;
  const exportable = d.hasSelection && !s.exporting && (!video || (d.validPlan && !tooMany));
  const loading = !s.wave && !s.errorText;
  const note =
    s.snapNote ||
    (video && s.reencode
      ? 'Bildgenauer Schnitt nach MP4 · FFmpeg-Vorlage aus Voreinstellungen → Video.'
      : '');
  return (
    <div className="cut-editor" onDoubleClick={(e) => e.stopPropagation()}>
      {!toHost && (
        <header className="cut-head">
          <h2>{`${video ? 'Videobearbeitung' : 'Audio schneiden'} · ${p.asset.filename}`}</h2>
          {video ? (
            <p className="cut-note">{header}</p>
          ) : (
            <p className="cut-note">
              Marker teilen den Track in Bereiche. Gewünschte Bereichsbuttons anklicken und als neue Tracks
              exportieren; erneuter Klick hebt die Auswahl auf. Das Original bleibt erhalten.
            </p>
          )}
        </header>
      )}
      <CutPlayer
        editor={editor}
        video={video}
        source={p.source}
        shared={video ? null : (p.sharedPlayer ?? null)}
        seekStep={p.seekStep}
        initialPlayback={p.initialPlayback}
        elementRef={element}
        shown={!loading}
      />
      {(s.wave || loading) && (
        // Made while the file is read, so that its data only fills it in. A file that could not be
        // read shows only its error, below.
        <div className="video-waveform-stage">
          <CutTimeline editor={editor} s={s} regions={d.regions} duration={d.duration} format={format} />
          {loading && (
            <div className="cut-loading" role="status">
              {video ? 'Video wird vorbereitet …' : 'Wellenform wird berechnet …'}
            </div>
          )}
          {video && s.waveStatus && (
            <div className="cut-wave-status" role="status">
              {s.waveStatus}
            </div>
          )}
          <div className="cut-times" style={loading ? { visibility: 'hidden' } : undefined}>
            <span>{format(s.view.offset)}</span>
            <CursorTime editor={editor} format={format} />
            <span>{format(Math.min(d.duration, s.view.offset + d.duration / s.view.zoom))}</span>
          </div>
        </div>
      )}
      {video && s.filmstrip.length > 0 && <Filmstrip editor={editor} srcs={s.filmstrip} format={format} />}
      <MarkerTools editor={editor} s={s} d={d} />
      <RegionButtons editor={editor} s={s} d={d} format={regionFormat} />
      {tooMany && (
        <p className="cut-warning">{`Diese Datei hat bereits ${d.regions.length} Bereiche. Alle Marker bleiben gespeichert; angezeigt werden die ersten 12 Bereiche. Zum Export bitte ${d.regions.length - 12} Marker entfernen, sodass höchstens 12 Bereiche bleiben.`}</p>
      )}
      {!video && d.hasSelection && d.end - d.start < 0.05 && (
        <p className="cut-warning">
          Die Auswahl ist kürzer als 50 Millisekunden und möglicherweise kaum hörbar.
        </p>
      )}
      <CutSwitches editor={editor} s={s} d={d} seekStep={p.seekStep} />
      {note && <p className="cut-note">{note}</p>}
      {!video && <p className="cut-note">{audioNote(s.reencode)}</p>}
      {s.cutPlanError && (
        <p className="cut-error" role="alert">
          {s.cutPlanError}
        </p>
      )}
      {s.errorText && (
        <p className="cut-error" role="alert">
          {s.errorText}
        </p>
      )}
      <footer className="cut-foot">
        <button
          type="button"
          className="is-primary"
          disabled={!exportable}
          onClick={() => void editor.exportRegions()}
        >
          Bereiche exportieren
        </button>
        {s.exporting && (
          <>
            <span role="status">
              {video
                ? `Exportiert ${s.exportProgress.completed} von ${s.exportProgress.total}`
                : `Exportiert ${s.exportProgress.completed} von ${s.exportProgress.total} Bereichen …`}
            </span>
            <button type="button" onClick={() => editor.cancelExport()}>
              Export abbrechen
            </button>
          </>
        )}
        <button
          type="button"
          disabled={s.exporting}
          onClick={() => {
            editor.stopSample();
            p.onCancel({ position: editor.playerTime(), playing: s.playing });
          }}
        >
          Abbrechen
        </button>
      </footer>
    </div>
  );
}

// The editor's media element in a part of its own: the element arriving renders only this part, not
// the whole editor a second time while it opens.
function CutPlayer({
  editor,
  video,
  source,
  shared,
  seekStep,
  initialPlayback,
  elementRef,
  shown,
}: {
  editor: CutEditor;
  video: boolean;
  // The editor shows its first data (or why there is none).
  shown: boolean;
  source: string | null;
  shared: SharedPlayer | null;
  seekStep: number;
  initialPlayback: Playback;
  elementRef: React.MutableRefObject<HTMLMediaElement | null>;
}) {
  const [own, setElement] = useState<HTMLMediaElement | null>(null);
  const element = shared ? shared.element : own;
  useCutPlayer(editor, element, shared);
  useEffect(() => {
    if (shared) elementRef.current = shared.element;
  }, [shared, elementRef]);
  // The platform's controls take the page tens of milliseconds to build: they come in the frame after
  // the editor first shows its data, so that opening draws the waveform without waiting for them.
  const [withControls, setWithControls] = useState(false);
  useEffect(() => {
    if (!shown || withControls) return;
    let id = requestAnimationFrame(() => {
      id = requestAnimationFrame(() => setWithControls(true));
    });
    return () => cancelAnimationFrame(id);
  }, [shown, withControls]);
  const ownRef = useRef<HTMLMediaElement | null>(null);
  const restoreStart = useCallback(
    (el: HTMLMediaElement | null) => {
      // An own element that goes (the window's player took over) falls silent and lets its file go.
      const gone = ownRef.current;
      if (gone && gone !== el) {
        gone.pause();
        gone.removeAttribute('src');
        gone.load();
      }
      ownRef.current = el;
      elementRef.current = el;
      setElement(el);
      if (!el) return;
      el.addEventListener(
        'loadedmetadata',
        () => {
          el.currentTime = Math.max(0, Math.min(initialPlayback.position, el.duration || Infinity));
          if (initialPlayback.playing) void el.play().catch(() => undefined);
        },
        { once: true },
      );
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the start is read once, when the element comes
    [],
  );
  if (shared) return <SharedTransport editor={editor} seekStep={seekStep} />;
  return video ? (
    // Read as the same origin, so that a snapshot may draw its frame.
    <video
      className="cut-video"
      ref={restoreStart}
      src={source ?? undefined}
      preload="auto"
      crossOrigin="anonymous"
    />
  ) : (
    <audio
      className="cut-audio"
      ref={restoreStart}
      src={source ?? undefined}
      controls={withControls}
      preload="auto"
    />
  );
}

// The window's transport, bound to the editor: its starts and jumps follow the editor's rules.
function SharedTransport({ editor, seekStep }: { editor: CutEditor; seekStep: number }) {
  const s = useSyncExternalStore(editor.state.subscribe, editor.state.get);
  return (
    <MediaTransport
      currentTime={s.position}
      duration={s.wave?.duration ?? 0}
      playing={s.playing}
      seekStep={seekStep}
      onToggle={() => editor.togglePlay()}
      onSeek={(delta) => editor.setTime(editor.playerTime() + delta)}
      onSetTime={(t) => editor.setTime(t)}
    />
  );
}

function Filmstrip({
  editor,
  srcs,
  format,
}: {
  editor: CutEditor;
  srcs: string[];
  format: (t: number) => string;
}) {
  const { view } = editor.state.get();
  const d = editor.duration();
  const times = filmstripTimes(view.offset, Math.min(d, view.offset + d / view.zoom), srcs.length);
  return (
    <div className="cut-filmstrip">
      {srcs.map((src, i) => {
        const t = times[i];
        return (
          <button type="button" key={i} title={format(t)} onClick={() => editor.setTime(t)}>
            {src ? <img src={src} alt="" /> : '…'}
          </button>
        );
      })}
    </div>
  );
}
