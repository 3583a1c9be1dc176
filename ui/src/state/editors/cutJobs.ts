// The cut editor's back-end work: loading the file's information, waveform and markers, the cut points,
// the cut plan, the finer waveform slice, the filmstrip, the marker saves, frame steps and the export.
// Every load carries a flag that a newer one or the end of the editor turns off; late answers are dropped.
import type { BackendApi } from '../../platform/backendApi';
import type { Platform } from '../../platform/platform';
import type { Json } from '../../platform/commands';
import {
  filmstripTimes,
  FILMSTRIP_FRAMES,
  MAX_VIDEO_REGIONS,
  normalizeCutMarkers,
  snapMarkersStrict,
} from '../../model/cut';
import { errorText } from '../../model/errors';
import { StepRequestQueue } from '../../model/stepQueue';
import type { ListenSample } from '../../model/listenSample';
import { follow } from '../store';
import { createCutEditorCore, type CutEditorHost, type CutQuality } from './cutEditor';
import { createMarkerSaver } from './cutSaves';

export interface CutEditorOptions extends CutEditorHost {
  api: BackendApi;
  platform: Pick<Platform, 'listen'>;
  initialPosition: number;
  onExported: () => Promise<unknown>;
  onExportBusyChange: (busy: boolean) => void;
  // The pictures of the filmstrip come one after another; the view's loader runs them.
  loadFrames: (
    times: number[],
    fetch: (t: number) => Promise<string>,
    deliver: (i: number, src: string) => void,
  ) => void;
  cancelFrames: () => void;
  // The first answers, when they were asked for before the editor was made (see startCutLoad).
  takeEarlyLoad?: () => CutLoad | null;
  // Told of the marker saves still running as the editor ends: a later reading waits for them.
  onSavesPending?: (idle: Promise<void>) => void;
}

// What an editor reads first: the file's information (video), its waveform (audio) and the stored
// markers, once the saves asked for before have been written.
export interface CutLoad {
  info: ReturnType<BackendApi['videoEditInfo']> | null;
  wave: ReturnType<BackendApi['audioWaveform']> | null;
  markers: ReturnType<BackendApi['audioMarkerState']>;
}

export function startCutLoad(
  api: BackendApi,
  assetId: number,
  video: boolean,
  saves: Promise<void>,
): CutLoad {
  return {
    info: video ? api.videoEditInfo(assetId) : null,
    wave: video ? null : api.audioWaveform(assetId),
    markers: saves.then(() => api.audioMarkerState(assetId)),
  };
}

export const cutPlanDelayMs = 180;
export const sliceDelayMs = 120;
export const filmstripDelayMs = 250;

const snapCollisionNote =
  'Ohne Neucodierung würden mehrere Marker auf denselben Schnittpunkt fallen. Deshalb ist Neucodierung an; die gespeicherten Schnittpositionen bleiben erhalten.';

export function createCutEditor(o: CutEditorOptions) {
  const { api, asset, video } = o;
  const core = createCutEditorCore(o, o.initialPosition);
  const { state, set } = core;
  const get = state.get;
  const stops: (() => void)[] = [];
  let alive = true;
  let exportJob: string | null = null;
  // The user stopped the running export: its end says so, whatever the back end's words for it.
  let exportCancelled = false;
  const cancelledText = (done: number, total: number) =>
    `Export abgebrochen. Bereits exportiert: ${done} von ${total}.`;
  // The list as loaded is not saved back.
  let loadedMarkers: unknown = null;
  let scheduledMarkers: unknown = null;

  const saver = createMarkerSaver(
    (markers) =>
      api.saveAudioMarkers(asset.id, get().catalogPath ?? '', asset.path, markers as unknown as Json),
    (error) => {
      const text = `Marker konnten nicht gespeichert werden: ${errorText(error)}`;
      if (alive) set({ errorText: text });
      else o.onNotice(text);
    },
  );

  const steps = new StepRequestQueue<number>({
    read: () => core.media()?.currentTime ?? 0,
    next: (time, direction) => api.videoStepTime(asset.id, time, direction),
    apply: (t) => {
      core.seekTo(t, true);
      core.listenAt(t);
    },
    error: (error) => set({ errorText: errorText(error) }),
  });
  core.setStepStopper(() => steps.release());

  async function load() {
    const early = o.takeEarlyLoad?.() ?? null;
    const { info, wave, markers: markerState } = early ?? startCutLoad(api, asset.id, video, saver.idle());
    try {
      const [i, w, m] = await Promise.all([info, wave, markerState]);
      if (!alive) return;
      const duration = i ? i.duration : (w?.duration ?? 0);
      const streamed = get().wave?.peaks ?? [];
      const markers = normalizeCutMarkers(duration, m.markers ?? []);
      loadedMarkers = markers;
      set({
        info: i,
        wave: { duration, peaks: w ? w.peaks : streamed },
        markers,
        catalogPath: m.catalog_path,
        waveLoading: video && (i?.has_audio ?? false),
        waveStatus: video && !i?.has_audio ? 'Video ohne Tonspur' : get().waveStatus,
      });
    } catch (error) {
      if (alive) set({ errorText: errorText(error), waveLoading: false });
    }
  }

  // The waveform of a video streams in while it is computed.
  function loadVideoWave(): () => void {
    const s = get();
    if (!s.info || !s.info.has_audio) return () => undefined;
    const requestId = crypto.randomUUID();
    let current = true;
    let sent = false;
    let done = false;
    set({ waveStatus: 'Tonwellenform wird geladen …', waveLoading: true });
    let unlisten: (() => void) | null = null;
    let frame: number | null = null;
    let latest: { peaks: number[]; progress: number } | null = null;
    void o.platform
      .listen('audio-waveform-progress', (p) => {
        if (!current || done || p.request_id !== requestId || p.asset_id !== asset.id) return;
        latest = p;
        // Up to 51,200 peaks each: drawn at most once per animation frame, newest wins.
        frame ??= requestAnimationFrame(() => {
          frame = null;
          if (!current || done || !latest) return;
          set({
            wave: { duration: get().wave?.duration ?? 0, peaks: latest.peaks },
            waveStatus: `Tonwellenform wird geladen … ${Math.floor(latest.progress * 100)} %`,
          });
        });
      })
      .then((off) => (current ? (unlisten = off) : off()))
      .then(() => {
        if (!current) return;
        sent = true;
        return api.audioWaveform(asset.id, undefined, undefined, requestId).then(
          (w) => {
            done = true;
            if (current)
              set({
                wave: { duration: get().wave?.duration ?? w.duration, peaks: w.peaks },
                waveStatus: '',
                waveLoading: false,
              });
          },
          (error) => {
            done = true;
            if (current)
              set({
                waveStatus: `Tonwellenform konnte nicht geladen werden: ${errorText(error)}`,
                waveLoading: false,
              });
          },
        );
      });
    return () => {
      current = false;
      unlisten?.();
      if (frame !== null) cancelAnimationFrame(frame);
      if (sent && !done) void api.cancelMediaAnalysis(requestId).catch(() => undefined);
    };
  }

  function loadCutPoints(): () => void {
    const requestId = crypto.randomUUID();
    let current = true;
    let done = false;
    api.videoKeyframes(asset.id, requestId).then(
      (points) => {
        done = true;
        if (!current) return;
        set({ cutPoints: points });
        const s = get();
        if (s.reencode) return;
        const snapped = snapMarkersStrict(s.wave?.duration ?? 0, s.markers, points);
        if (snapped) set({ markers: snapped });
        else set({ reencode: true, snapNote: snapCollisionNote });
      },
      (error) => {
        done = true;
        if (current) set({ reencode: true, snapNote: errorText(error) });
      },
    );
    return () => {
      current = false;
      if (!done) void api.cancelMediaAnalysis(requestId).catch(() => undefined);
    };
  }

  function reactions() {
    const ready = () => get().wave !== null && !get().waveLoading;
    if (video) {
      stops.push(
        follow(
          [state],
          () => [get().info] as const,
          (info) => (info ? loadVideoWave() : undefined),
        ),
      );
      stops.push(
        follow(
          [state],
          () => [ready() && get().info !== null] as const,
          (ok) => (ok ? loadCutPoints() : undefined),
        ),
      );
      // The cut plan of the selected regions, 180 ms after they settle.
      stops.push(
        follow(
          [state],
          () =>
            [
              JSON.stringify(core.derived().exportRegions),
              get().reencode,
              ready() && (get().reencode || get().cutPoints !== null),
            ] as const,
          (regionsText, reencode, can) => {
            set({ cutPlan: null, cutPlanError: '' });
            const regions = JSON.parse(regionsText) as Json[];
            if (!can || regions.length === 0) return;
            let current = true;
            const timer = setTimeout(() => {
              api.videoCutPlan(asset.id, regions, reencode).then(
                (plan) => current && set({ cutPlan: plan }),
                (error) => current && set({ cutPlanError: errorText(error) }),
              );
            }, cutPlanDelayMs);
            return () => {
              current = false;
              clearTimeout(timer);
            };
          },
        ),
      );
      // The filmstrip of the visible span.
      stops.push(
        follow(
          [state],
          () =>
            [
              ready() || (get().info !== null && !get().info!.has_audio),
              get().view.zoom,
              get().view.offset,
            ] as const,
          (ok, zoom, offset) => {
            if (!ok) return;
            const d = core.duration();
            const timer = setTimeout(() => {
              set({ filmstrip: [] });
              const times = filmstripTimes(offset, Math.min(d, offset + d / zoom), FILMSTRIP_FRAMES);
              o.loadFrames(
                times,
                (t) => api.videoFilmstrip(asset.id, t, t + 0.001, [t]).then((srcs) => srcs[0] ?? ''),
                (i, src) =>
                  set({
                    filmstrip: Array.from({ length: FILMSTRIP_FRAMES }, (_, k) =>
                      k === i ? src : (get().filmstrip[k] ?? ''),
                    ),
                  }),
              );
            }, filmstripDelayMs);
            return () => {
              clearTimeout(timer);
              o.cancelFrames();
            };
          },
        ),
      );
    }
    // The finer waveform above zoom 32.
    stops.push(
      follow(
        [state],
        () => [ready(), get().view.zoom, get().view.offset] as const,
        (ok, zoom, offset) => {
          if (zoom <= 32) {
            if (get().slice) set({ slice: null });
            return;
          }
          if (!ok) return;
          let current = true;
          const d = core.duration();
          const end = Math.min(d, offset + d / zoom);
          const timer = setTimeout(() => {
            api.audioWaveform(asset.id, offset, end).then(
              (w) => current && set({ slice: { start: offset, end, peaks: w.peaks } }),
              () => undefined,
            );
          }, sliceDelayMs);
          return () => {
            current = false;
            clearTimeout(timer);
          };
        },
      ),
    );
    // Every change of the markers is saved 250 ms after the last one.
    stops.push(
      follow(
        [state],
        () => [get().markers, get().catalogPath] as const,
        (markers, path) => {
          if (path === null || markers === loadedMarkers) return;
          scheduledMarkers = markers;
          saver.schedule(markers);
        },
      ),
    );
  }

  async function exportRegions() {
    const s = get();
    const d = core.derived();
    const limit = video && d.regions.length > MAX_VIDEO_REGIONS;
    if (s.exporting || !d.hasSelection || (video && !d.validPlan) || limit) return;
    const regions = d.exportRegions;
    const jobId = crypto.randomUUID();
    exportJob = jobId;
    exportCancelled = false;
    core.media()?.pause();
    set({ exporting: true, errorText: '', exportProgress: { completed: 0, total: regions.length } });
    o.onExportBusyChange(true);
    const event = video ? 'video-region-export-progress' : 'audio-region-export-progress';
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await o.platform.listen(event, (p) => {
        if (p.job_id === jobId) set({ exportProgress: { completed: p.completed, total: p.total } });
      });
      saver.flush();
      const result = await (video
        ? api.exportVideoRegions(asset.id, regions as unknown as Json[], jobId, s.reencode, s.quality)
        : api.exportAudioRegions(asset.id, regions as unknown as Json[], jobId, s.reencode));
      const n = result.outputs?.length ?? 0;
      set({ exportProgress: { completed: n, total: regions.length } });
      if (n > 0) o.onNotice(`${n} ${video ? 'Videoclips' : 'Tracks'} exportiert`);
      set({
        errorText: exportCancelled
          ? cancelledText(n, regions.length)
          : result.error
            ? `${result.error} Bereits exportiert: ${n} von ${regions.length}.`
            : '',
      });
      try {
        await o.onExported();
      } catch (error) {
        set({
          errorText:
            `${get().errorText} Kataloganzeige konnte nicht aktualisiert werden: ${errorText(error)}`.trim(),
        });
      }
    } catch (error) {
      set({
        errorText: exportCancelled
          ? cancelledText(get().exportProgress.completed, regions.length)
          : errorText(error),
      });
    } finally {
      unlisten?.();
      exportJob = null;
      if (alive) set({ exporting: false });
      o.onExportBusyChange(false);
    }
  }

  return {
    ...core,
    steps,
    fetchSample: (t: number) => api.audioPreviewSamples(asset.id, t) as unknown as Promise<ListenSample>,
    start() {
      reactions();
      void load();
    },
    step(direction: 1 | -1) {
      core.stopSample();
      core.prepareListening();
      core.media()?.pause();
      steps.request(direction);
    },
    releaseSteps: () => steps.release(),
    exportRegions,
    // Stops a running export; the back end removes its unfinished file.
    cancelExport() {
      if (!exportJob) return;
      exportCancelled = true;
      void api.cancelMediaAnalysis(exportJob).catch(() => undefined);
    },
    setQuality: (quality: CutQuality) => set({ quality }),
    setListen: (listen: boolean) => set({ listen }),
    setTimeMode: (timeMode: 'sec' | 'fr' | 'tc') => set({ timeMode }),
    clearError: () => set({ errorText: '' }),
    disposed: () => !alive,
    dispose() {
      alive = false;
      // A change made in the same task as the close has not reached the save timer yet.
      const s = get();
      if (s.catalogPath !== null && s.markers !== loadedMarkers && s.markers !== scheduledMarkers)
        saver.schedule(s.markers);
      stops.splice(0).forEach((stop) => stop());
      steps.cancel();
      core.stopSample();
      saver.flush();
      const idle = saver.idle();
      o.onSavesPending?.(idle);
      return idle;
    },
  };
}

export type CutEditor = ReturnType<typeof createCutEditor>;
