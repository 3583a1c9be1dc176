// One cut editor's state for one asset: markers, regions and their selection, the timeline view, the
// player it drives, undo over snapshots, and the back-end work of loading, cut points, the cut plan,
// the filmstrip, marker saves and the export (in cutJobs.ts).
import type { AssetRecord, VideoEditInfo } from '../../platform/commands';
import { primaryModifierLabel } from '../../platform/texts';
import {
  carryRegionSelection,
  clampToSelection,
  cutRegions,
  dragMarkerTime,
  exportRegionList,
  FILE_START,
  followCursor,
  MAX_VIDEO_REGIONS,
  moveMarker,
  nearestCutPoint,
  normalizeCutMarkers,
  regionAtTime,
  roundMs,
  snapMarkersMerging,
  toggleId,
  zoomTimeline,
  type CutMarker,
  type CutRegion,
  type MarkerDrag,
  type TimeMode,
  type TimelineView,
} from '../../model/cut';
import { errorText } from '../../model/errors';
import { createStore, type Store } from '../store';
import { createCutHistory, type CutEditorSnapshot } from './cutSaves';

export type CutQuality = 'high' | 'standard' | 'small';

export interface CutEditorState {
  info: VideoEditInfo | null;
  wave: { duration: number; peaks: number[] } | null;
  slice: { start: number; end: number; peaks: number[] } | null;
  waveStatus: string;
  waveLoading: boolean;
  markers: CutMarker[];
  selectedRegionId: string;
  selectedRegionIds: string[];
  selectedMarkerId: string | null;
  view: TimelineView;
  position: number;
  playing: boolean;
  selectionOnly: boolean;
  reencode: boolean;
  quality: CutQuality;
  listen: boolean;
  timeMode: TimeMode;
  cutPoints: number[] | null;
  snapNote: string;
  cutPlan: { number: number; start: number; end: number }[] | null;
  cutPlanError: string;
  filmstrip: string[];
  errorText: string;
  exporting: boolean;
  exportProgress: { completed: number; total: number };
  catalogPath: string | null;
  dragging: boolean;
}

// What the editor needs of its media element; the view builds it from the element and the player
// helpers (frame-exact position, seek target, listening samples).
export interface CutMedia {
  currentTime: number;
  paused: boolean;
  ended: boolean;
  seeking: boolean;
  readyState: number;
  volume: number;
  muted: boolean;
  play(): Promise<void>;
  pause(): void;
  // The time of the frame really shown (video) or the current time.
  framePosition(): number;
  // A seek that lands where asked even while the element is still seeking elsewhere.
  scrub(t: number): void;
  seekPending(): boolean;
  forgetSeek(): void;
}

export interface CutListener {
  prepare(): void;
  request(time: number, gain: number): void;
  stop(): void;
}

export const initialCutState = (position: number, video: boolean): CutEditorState => ({
  info: null,
  wave: null,
  slice: null,
  waveStatus: '',
  waveLoading: video,
  markers: [],
  selectedRegionId: FILE_START,
  selectedRegionIds: [FILE_START],
  selectedMarkerId: null,
  view: { zoom: 1, offset: 0 },
  position,
  playing: false,
  selectionOnly: false,
  reencode: false,
  quality: 'standard',
  listen: true,
  timeMode: 'tc',
  cutPoints: null,
  snapNote: '',
  cutPlan: null,
  cutPlanError: '',
  filmstrip: [],
  errorText: '',
  exporting: false,
  exportProgress: { completed: 0, total: 0 },
  catalogPath: null,
  dragging: false,
});

// Two states alike but for the playback position, which moves on every frame while playing.
export function sameButPosition(a: CutEditorState, b: CutEditorState): boolean {
  if (a === b) return true;
  for (const k of Object.keys(b) as (keyof CutEditorState)[])
    if (k !== 'position' && a[k] !== b[k]) return false;
  return true;
}

export const limitText =
  'Maximal 12 Bereiche (11 Marker). Zum Ändern einen vorhandenen Marker verschieben oder entfernen.';
const mergeNote = (merged: number) =>
  'Marker an mögliche Schnittpunkte angepasst.' +
  (merged > 0 ? ` ${merged} Markierung${merged === 1 ? '' : 'en'} zusammengeführt.` : '') +
  ` Mit ${primaryModifierLabel()}Z rückgängig.`;

// Derived values of a state.
export function cutDerived(s: CutEditorState, video: boolean) {
  const duration = s.wave?.duration ?? 0;
  const regions = cutRegions(duration, s.markers);
  const selected = regions.filter((r) => s.selectedRegionIds.includes(r.id));
  const current = selected.find((r) => r.id === s.selectedRegionId) ?? selected[0] ?? null;
  const planned = video && !s.reencode;
  const plan = planned && current ? s.cutPlan?.find((p) => p.number === current.index + 1) : null;
  const start = plan ? plan.start : (current?.start ?? 0);
  const end = plan ? plan.end : (current?.end ?? 0);
  const validPlan = !video || (s.cutPlan !== null && s.cutPlanError === '');
  return {
    duration,
    regions,
    selected,
    current,
    start,
    end,
    hasSelection: current !== null && end > start && (!planned || plan !== undefined),
    validPlan,
    exportRegions: exportRegionList(regions, s.selectedRegionIds),
  };
}

export interface CutEditorHost {
  asset: AssetRecord;
  video: boolean;
  onNotice: (text: string) => void;
  onBeforePlay: () => void;
}

export function createCutEditorCore(host: CutEditorHost, initialPosition: number) {
  const { video } = host;
  const state: Store<CutEditorState> = createStore(initialCutState(initialPosition, video));
  const history = createCutHistory();
  let media: CutMedia | null = null;
  let listener: CutListener | null = null;
  let drag: (MarkerDrag & { moved: boolean }) | null = null;
  let dragBefore: CutEditorSnapshot | null = null;
  let cursorDrag = false;
  let stopSteps: () => void = () => undefined;
  const get = state.get;
  const set = (patch: Partial<CutEditorState>) => state.update((s) => ({ ...s, ...patch }));
  const derived = () => cutDerived(get(), video);
  const duration = () => get().wave?.duration ?? 0;
  const label = (text: string) => (video ? text.replace('Audio:', 'Video:') : text);
  const playerTime = () => (media && Number.isFinite(media.currentTime) ? media.currentTime : get().position);

  const snapshot = (): CutEditorSnapshot => {
    const s = get();
    return {
      markers: s.markers,
      selectedRegionId: s.selectedRegionId,
      selectedRegionIds: s.selectedRegionIds,
      selectedMarkerId: s.selectedMarkerId,
      position: playerTime(),
      selectionOnly: s.selectionOnly,
      view: s.view,
      ...(video ? { reencode: s.reencode } : {}),
    };
  };

  const stopSample = () => {
    listener?.stop();
    stopSteps();
  };

  const publish = () => {
    const s = get();
    if (!media) return;
    const position = video ? media.framePosition() : playerTime();
    const playing = !media.paused && !media.ended;
    if (position !== s.position || playing !== s.playing) set({ position, playing });
  };

  const seekTo = (t: number, pause: boolean) => {
    const c = Math.min(duration(), Math.max(0, t));
    const s = get();
    set({ selectionOnly: false, view: followCursor(s.view, duration(), c), position: c });
    if (pause) media?.pause();
    if (video) media?.forgetSeek();
    if (media) media.currentTime = c;
    publish();
  };

  const apply = (snap: CutEditorSnapshot, seek: boolean, pause: boolean) => {
    stopSample();
    if (pause) media?.pause();
    set({
      markers: snap.markers,
      selectedRegionId: snap.selectedRegionId,
      selectedRegionIds: snap.selectedRegionIds,
      selectedMarkerId: snap.selectedMarkerId,
      selectionOnly: snap.selectionOnly,
      view: snap.view,
      ...(video && snap.reencode !== undefined ? { reencode: snap.reencode } : {}),
    });
    if (!seek) return;
    if (video) media?.forgetSeek();
    set({ position: snap.position });
    if (media && Math.abs(media.currentTime - snap.position) > 0.00001) media.currentTime = snap.position;
  };

  const record = (text: string, before: CutEditorSnapshot, after: CutEditorSnapshot) => {
    if (history.record({ label: label(text), before, after })) host.onNotice(label(text));
  };

  // A direct action: its snapshot after the change is applied, seeking only when the position moved.
  const act = (text: string, change: (before: CutEditorSnapshot) => Partial<CutEditorSnapshot>) => {
    const before = snapshot();
    const after = { ...before, ...change(before) };
    apply(after, after.position !== before.position, false);
    record(text, before, after);
  };

  const busy = () => get().exporting;
  const regionIdAtPlayer = (markers: CutMarker[]) =>
    regionAtTime(cutRegions(duration(), markers), playerTime())?.id ?? FILE_START;
  const carried = (markers: CutMarker[]) =>
    carryRegionSelection(derived().regions, cutRegions(duration(), markers), get().selectedRegionIds);
  const moveRule = () => ({ video, reencode: get().reencode, cutPoints: get().cutPoints });

  const core = {
    state,
    video,
    history,
    derived,
    duration,
    snapshot,
    apply,
    record,
    publish,
    seekTo,
    stopSample,
    set,
    playerTime,
    attach(next: CutMedia | null, nextListener: CutListener | null) {
      media = next;
      listener = nextListener;
    },
    media: () => media,
    setStepStopper(stop: () => void) {
      stopSteps = stop;
    },

    canSetMarker(): boolean {
      const s = get();
      if (s.exporting) return false;
      if (!video) return true;
      return (s.reencode || s.cutPoints !== null) && s.markers.length < MAX_VIDEO_REGIONS - 1;
    },

    setMarker() {
      const s = get();
      if (s.exporting) return;
      if (video && s.markers.length >= MAX_VIDEO_REGIONS - 1) return host.onNotice(limitText);
      const d = duration();
      const snapping = video && !s.reencode;
      const time = snapping
        ? s.cutPoints
          ? nearestCutPoint(s.cutPoints, playerTime(), 0.001, d - 0.001)
          : null
        : roundMs(playerTime());
      if (time === null)
        return host.onNotice(
          s.cutPoints
            ? 'Kein weiterer Schnittpunkt innerhalb des Videos; Neucodierung einschalten oder vorhandene Marker verwenden.'
            : 'Schnittpunkte werden noch ermittelt …',
        );
      const marker = { id: crypto.randomUUID(), time };
      const markers = normalizeCutMarkers(d, [...s.markers, marker]);
      if (!markers.some((m) => m.id === marker.id))
        return host.onNotice(
          snapping
            ? 'Dieser Schnittpunkt hat bereits einen Marker.'
            : 'Marker innerhalb der Datei setzen, mit mindestens 1 ms Abstand',
        );
      act('Audio: Marker gesetzt', () => ({
        markers,
        selectedMarkerId: null,
        selectedRegionId: marker.id,
        selectedRegionIds: carried(markers),
      }));
    },

    removeSelectedMarker() {
      const s = get();
      if (s.exporting || !s.selectedMarkerId) return;
      const markers = s.markers.filter((m) => m.id !== s.selectedMarkerId);
      act('Audio: Marker entfernt', () => ({
        markers,
        selectedMarkerId: null,
        selectedRegionId: regionIdAtPlayer(markers),
        selectedRegionIds: carried(markers),
      }));
    },

    removeAllMarkers() {
      if (busy()) return;
      if (drag) core.endPointer(drag.pointerId);
      const any = get().selectedRegionIds.length > 0;
      act('Audio: Alle Marker entfernt', () => ({
        markers: [],
        selectedMarkerId: null,
        selectedRegionId: FILE_START,
        selectedRegionIds: any ? [FILE_START] : [],
      }));
    },

    toggleRegion(id: string) {
      if (busy()) return;
      const { regions } = derived();
      const ids = toggleId(get().selectedRegionIds, id);
      const currentId = ids.includes(id) ? id : (regions.find((r) => ids.includes(r.id))?.id ?? null);
      const current = regions.find((r) => r.id === currentId) ?? null;
      act('Audio: Bereichsauswahl geändert', (b) => ({
        selectedRegionIds: ids,
        selectedRegionId: currentId ?? b.selectedRegionId,
        selectedMarkerId: null,
        ...(current ? { position: current.start } : {}),
      }));
    },

    // The marker time field: its edit begins, changes the marker, and is recorded when it ends.
    beginFieldEdit() {
      dragBefore ??= snapshot();
    },
    moveSelectedMarker(t: number) {
      const s = get();
      if (!s.selectedMarkerId) return;
      dragBefore ??= snapshot();
      set({ markers: moveMarker(duration(), s.markers, s.selectedMarkerId, t, moveRule()) });
    },
    endFieldEdit() {
      if (!dragBefore) return;
      const before = dragBefore;
      dragBefore = null;
      record('Audio: Markerzeit geändert', before, snapshot());
    },

    toggleReencode() {
      const s = get();
      if (s.exporting) return;
      if (!video) return set({ reencode: !s.reencode });
      if (!s.reencode) {
        act('Video: Neucodierung eingeschaltet', () => ({ reencode: true }));
        return set({ snapNote: '' });
      }
      if (!s.wave || !s.cutPoints)
        return set({ snapNote: 'Schnittpunkte werden noch ermittelt. Bitte kurz warten.' });
      const { markers, merged } = snapMarkersMerging(duration(), s.markers, s.cutPoints);
      act('Video: Marker an Schnittpunkten eingerastet', () => ({
        markers,
        reencode: false,
        selectedMarkerId: markers.some((m) => m.id === s.selectedMarkerId) ? s.selectedMarkerId : null,
        selectedRegionIds: carried(markers),
        selectedRegionId: regionIdAtPlayer(markers),
      }));
      set({ snapNote: mergeNote(merged) });
    },

    toggleSelectionOnly() {
      const s = get();
      const d = derived();
      if (s.exporting || (!s.selectionOnly && !d.hasSelection) || (video && !d.validPlan)) return;
      const on = !s.selectionOnly;
      act('Audio: Auswahl hören', () => ({ selectionOnly: on, ...(on ? { position: d.start } : {}) }));
      if (on) core.play(true);
    },

    zoom(factor: number) {
      if (busy()) return;
      act('Audio: Timeline-Zoom', (b) => ({ view: zoomTimeline(duration(), b.view, playerTime(), factor) }));
    },
    wholeTimeline() {
      if (busy()) return;
      act('Audio: Timeline gesamt', () => ({ view: { zoom: 1, offset: 0 } }));
    },
    shiftTimeline(offset: number) {
      dragBefore ??= snapshot();
      set({ view: { ...get().view, offset } });
    },
    endShift() {
      if (!dragBefore) return;
      const before = dragBefore;
      dragBefore = null;
      record('Audio: Timeline verschoben', before, snapshot());
    },

    undo() {
      const r = history.undo();
      if (!r) return host.onNotice('Keine weitere Schnittaktion in dieser Ansicht');
      apply(r.before, true, true);
      if (video) set({ snapNote: '' });
      host.onNotice(`Rückgängig: ${r.label}`);
    },
    redo() {
      const r = history.redo();
      if (!r) return host.onNotice('Keine weitere Schnittaktion in dieser Ansicht');
      apply(r.after, true, true);
      if (video) set({ snapNote: '' });
      host.onNotice(`Wiederholt: ${r.label}`);
    },

    play(selectionOnly: boolean) {
      stopSample();
      const d = derived();
      if (selectionOnly && !d.hasSelection) return;
      host.onBeforePlay();
      if (video && selectionOnly && !d.validPlan) return;
      if (!media) return;
      if (selectionOnly) core.keepStartInSelection(true);
      media.play().catch((error: unknown) => set({ errorText: errorText(error) }));
    },
    // Selection playback starts inside the selection: from its start when the player is outside.
    keepStartInSelection(selectionOnly = get().selectionOnly) {
      const d = derived();
      if (!media || !selectionOnly || !d.hasSelection) return;
      const t = clampToSelection(media.currentTime, d.start, d.end, true);
      if (Math.abs(t - media.currentTime) > 0.00001) media.currentTime = t;
    },
    togglePlay() {
      if (busy() || !media) return;
      stopSample();
      if (media.paused || media.ended) core.play(get().selectionOnly);
      else media.pause();
    },

    // Keeps selection playback inside the selection; called on every frame and time update.
    limitSelection() {
      const s = get();
      if (!media) return;
      if (video && (cursorDrag || drag || media.seekPending())) return;
      const d = derived();
      if (video && s.selectionOnly && !d.validPlan) return media.pause();
      if (!s.selectionOnly || media.seeking || media.readyState < 2) return;
      if (!d.hasSelection) return media.pause();
      if (media.currentTime < d.start - 0.002) media.currentTime = d.start;
      else if (media.currentTime >= d.end) {
        media.pause();
        media.currentTime = d.end;
      }
    },
    frame() {
      core.limitSelection();
      core.publish();
      const s = get();
      if (s.playing && media) {
        const view = followCursor(s.view, duration(), media.framePosition());
        if (view !== s.view) set({ view });
      }
    },

    setTime(t: number) {
      stopSample();
      const d = derived();
      let c = Math.min(duration(), Math.max(0, t));
      if (get().selectionOnly && d.hasSelection) c = clampToSelection(c, d.start, d.end, false);
      if (media) media.currentTime = c;
      set({ position: c });
      publish();
    },

    scrubTo(t: number) {
      const c = Math.min(duration(), Math.max(0, t));
      media?.pause();
      set({ selectionOnly: false, position: c });
      media?.scrub(c);
      core.listenAt(c);
    },

    listenAt(t: number) {
      const s = get();
      if (!s.listen || s.exporting || !(t < duration()) || (video && !s.info?.has_audio) || !listener) return;
      listener.request(t, media ? (media.muted ? 0 : media.volume) : 1);
    },
    prepareListening() {
      const s = get();
      if (s.listen && (!video || s.info?.has_audio)) listener?.prepare();
    },

    // Audio's small step.
    nudge(direction: 1 | -1) {
      const t = roundMs(Math.min(duration(), Math.max(0, playerTime() + direction * 0.1)));
      seekTo(t, true);
      core.listenAt(t);
    },

    // Pointer on the timeline: `t` is the time under the pointer.
    pressTimeline(t: number) {
      if (busy() || drag) return;
      dragBefore = snapshot();
      if (video) {
        cursorDrag = true;
        set({ selectedMarkerId: null, dragging: true });
        return core.scrubTo(t);
      }
      const c = roundMs(Math.min(duration(), Math.max(0, t)));
      const region = regionAtTime(derived().regions, c);
      const s = get();
      const ids =
        region && !s.selectedRegionIds.includes(region.id)
          ? [...s.selectedRegionIds, region.id]
          : s.selectedRegionIds;
      set({
        selectedRegionIds: ids,
        selectedRegionId: region?.id ?? s.selectedRegionId,
        selectedMarkerId: null,
      });
      seekTo(c, false);
    },
    pressMarker(id: string, pointerId: number, x: number, now: number, secondsPerPixel: number) {
      if (busy()) return;
      const marker = get().markers.find((m) => m.id === id);
      if (!marker) return;
      dragBefore = snapshot();
      drag = {
        id,
        pointerId,
        pressedAt: now,
        anchorX: x,
        markerTime: marker.time,
        secondsPerPixel,
        moved: false,
      };
      set({ selectedMarkerId: id, dragging: true });
    },
    movePointer(pointerId: number, x: number, now: number, t: number) {
      if (drag) {
        const want = dragMarkerTime(drag, pointerId, x, now);
        if (want === null) return;
        const markers = moveMarker(duration(), get().markers, drag.id, want, moveRule());
        drag.moved = true;
        set({ markers });
        const m = markers.find((k) => k.id === drag!.id);
        if (video && m) core.scrubTo(m.time);
        return;
      }
      if (cursorDrag) core.scrubTo(t);
    },
    endPointer(pointerId: number) {
      const before = dragBefore;
      if (drag && drag.pointerId !== pointerId) return;
      const wasDrag = drag;
      drag = null;
      cursorDrag = false;
      dragBefore = null;
      set({ dragging: false });
      if (!before) return;
      const after = snapshot();
      const text =
        wasDrag && JSON.stringify(after.markers) !== JSON.stringify(before.markers)
          ? 'Audio: Marker verschoben'
          : wasDrag
            ? 'Audio: Marker ausgewählt'
            : 'Audio: Cursor gesetzt';
      record(text, before, after);
    },

    regionLabel(r: CutRegion, format: (t: number, fromZero?: boolean) => string): string {
      return `Bereich ${r.index + 1} · ${format(r.start)}–${format(r.end)} · ${format(r.end - r.start, true)}`;
    },
  };
  return core;
}

export type CutEditorCore = ReturnType<typeof createCutEditorCore>;
