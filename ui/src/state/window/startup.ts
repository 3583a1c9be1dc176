// The window's start: the catalogue loaded (four attempts 400 ms apart), the background fills started
// and the progress panels' first state read; what the back end offers beyond the browsing core; the
// missing media tools and the folder the user picks for them. A switch of catalogue starts the fills
// again; the catalogue's jobs bring it up to date when they end.
import type { BackendApi } from '../../platform/backendApi';
import type { ImportProgress } from '../../platform/commands';
import type { Platform } from '../../platform/platform';
import { errorText, isCommandNotFound } from '../../model/errors';
import { unlessMissing } from '../catalogue/catalog';
import type { JobKey } from '../jobs/jobs';
import { createStore, type Store } from '../store';

export const startAttempts = 4;
export const startRetryMs = 400;

export interface Capabilities {
  addFolder: boolean;
  time: boolean;
  fileMoves: boolean;
  // The viewer's crop mode saves through `crop_asset`; its editor entries prepare through
  // `prepare_editor_data`.
  crop: boolean;
  editorData: boolean;
}

export interface StartupState {
  caps: Capabilities;
  mediaToolMessages: string[];
}

export interface StartupDeps {
  api: BackendApi;
  platform: Platform;
  load: () => Promise<void>;
  applyJob: (key: JobKey, record: ImportProgress) => void;
  showStatus: (text: string, kind?: 'error') => void;
  showFailure: (text: string) => void;
  showMessage: (text: string) => void;
}

export interface Startup {
  state: Store<StartupState>;
  // Answers the function that stops what is still under way.
  run(): () => void;
  // After a switch of catalogue: loaded again, every fill started again.
  reloadAfterSwitch(): Promise<void>;
  // A job ended: the catalogue is loaded again; finished thumbnails start the analysis unless cancelled.
  jobEnded(key: JobKey, record: ImportProgress): void;
  chooseMediaToolFolder(): Promise<void>;
  openMediaToolDownload(): Promise<unknown>;
  closeMediaTools(): void;
}

export function createStartup(d: StartupDeps): Startup {
  const { api, platform, applyJob } = d;
  const state = createStore<StartupState>({
    caps: { addFolder: false, time: false, fileMoves: false, crop: false, editorData: false },
    mediaToolMessages: [],
  });
  const offer = (change: Partial<Capabilities>) =>
    state.update((s) => ({ ...s, caps: { ...s.caps, ...change } }));
  let mediaToolsChosen = false;
  let choosingMediaTools = false;

  const fill = async (alive: () => boolean, analysis: boolean) => {
    await d.load();
    await unlessMissing('start_thumbnail_backfill', api.startThumbnailBackfill());
    const thumbs = await unlessMissing('thumbnail_progress', api.thumbnailProgress());
    if (alive() && thumbs) applyJob('thumbnails', thumbs);
    await unlessMissing('start_metadata_backfill', api.startMetadataBackfill());
    const imports = await unlessMissing('import_progress', api.importProgress());
    if (alive() && imports) applyJob('import', imports);
    if (!analysis) return;
    await unlessMissing('start_analysis_backfill', api.startAnalysisBackfill());
    const progress = await unlessMissing('analysis_progress', api.analysisProgress());
    if (progress) applyJob('analysis', progress);
  };

  return {
    state,
    run() {
      let alive = true;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const attempt = async (left: number) => {
        try {
          await fill(() => alive, false);
        } catch (error) {
          if (!alive) return;
          if (left > 0) timer = setTimeout(() => void attempt(left - 1), startRetryMs);
          else d.showFailure(`Katalog konnte nicht geladen werden: ${errorText(error)}`);
        }
      };
      void attempt(startAttempts - 1);
      Promise.all([
        api.importProgress(),
        api.thumbnailProgress(),
        api.analysisProgress(),
        api.locationAddressProgress(),
        api.partySilenceProgress(),
        api.loudnessProgress(),
      ]).then(
        ([imports, thumbs, analysis, addresses, partySilence, loudness]) => {
          if (!alive) return;
          applyJob('import', imports);
          applyJob('thumbnails', thumbs);
          applyJob('analysis', analysis);
          applyJob('addresses', addresses);
          applyJob('partySilence', partySilence);
          applyJob('loudness', loudness);
        },
        () => undefined,
      );
      // Missing media tools: the set-up dialog, unless a folder was chosen meanwhile.
      api.missingMediaComponents().then(
        (messages) => {
          if (alive && !mediaToolsChosen && Array.isArray(messages))
            state.update((s) => ({ ...s, mediaToolMessages: messages.map(String) }));
        },
        () => undefined,
      );
      // Only with both halves of an import can a folder be added from the window. The probes send
      // arguments no command accepts: any answer but "not found" says the command is there.
      Promise.all([
        platform.invoke('choose_folder', { initialDirectory: 0 as unknown as null }).then(
          () => true,
          (e) => !isCommandNotFound(e, 'choose_folder'),
        ),
        platform.invoke('start_import', { path: 0 as unknown as string }).then(
          () => true,
          (e) => !isCommandNotFound(e, 'start_import'),
        ),
      ]).then(([choose, start]) => alive && offer({ addFolder: choose && start }));
      platform.invoke('move_file_to_folder_resolved', { targetFolder: 0 } as never).then(
        () => alive && offer({ fileMoves: true }),
        (e) => alive && !isCommandNotFound(e, 'move_file_to_folder_resolved') && offer({ fileMoves: true }),
      );
      // Asked without arguments: a command that exists refuses them, one that does not is not found.
      for (const [cmd, cap] of [
        ['crop_asset', 'crop'],
        ['prepare_editor_data', 'editorData'],
      ] as const)
        platform.invoke(cmd, {} as never).then(
          () => alive && offer({ [cap]: true }),
          (e) => alive && !isCommandNotFound(e, cmd) && offer({ [cap]: true }),
        );
      unlessMissing('list_time_buckets', api.listTimeBuckets()).then(
        (buckets) => alive && buckets !== undefined && offer({ time: true }),
        () => alive && offer({ time: true }),
      );
      return () => {
        alive = false;
        clearTimeout(timer);
      };
    },
    reloadAfterSwitch: () => fill(() => true, true),
    jobEnded(key, record) {
      if (key !== 'import' && key !== 'thumbnails' && key !== 'addresses') return;
      d.load().catch((error) => d.showStatus(errorText(error), 'error'));
      // The panel is gone with the run: an import that stopped on an error (a full disk, say) would
      // otherwise end without a word.
      if (key === 'import' && record.message.startsWith('Importfehler')) d.showMessage(record.message);
      if (key === 'thumbnails' && !record.cancelled) {
        unlessMissing('start_analysis_backfill', api.startAnalysisBackfill())
          .then(() => unlessMissing('analysis_progress', api.analysisProgress()))
          .then(
            (p) => p && applyJob('analysis', p),
            () => undefined,
          );
      }
    },
    async chooseMediaToolFolder() {
      if (choosingMediaTools) return;
      choosingMediaTools = true;
      try {
        const folder = await api.selectFfmpegFolder();
        if (typeof folder !== 'string') return;
        mediaToolsChosen = true;
        state.update((s) => ({ ...s, mediaToolMessages: [] }));
        d.showMessage(
          `FFmpeg und FFprobe sind eingerichtet.\n\nSpeicherort: ${folder}\n\nLassen Sie den ausgewählten Ordner an seinem Platz, damit Lumora die Programme weiterhin findet.`,
        );
      } finally {
        choosingMediaTools = false;
      }
    },
    openMediaToolDownload: () => api.openFfmpegDownload(),
    closeMediaTools: () => state.update((s) => ({ ...s, mediaToolMessages: [] })),
  };
}
