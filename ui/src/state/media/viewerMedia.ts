// What the viewer asks the back end for its one asset: the source to play or show, the frame rate, the
// cover, the preview fallback, frame steps and snapshots, the rating and the entries of its menu. Each
// answer is for the asset asked about; the viewer drops answers for an asset it no longer shows.
import type { AssetRecord, EditorPreparationStatus, GeneratedOutput } from '../../platform/records';
import type { BackendApi } from '../../platform/backendApi';
import type { Platform } from '../../platform/platform';
import { cacheBustedMediaUrl, mediaUrl } from '../../platform/media';
import { errorText, isCommandNotFound } from '../../model/errors';
import { iphoneItemId, isIPhonePath } from '../../model/iphone';
import { orientedJpegDataUrl } from '../../model/jpegOrientation';
import { StepRequestQueue } from '../../model/stepQueue';
import { pageSnapshotQueue, queueFullText, saveWith, type SnapshotQueue } from './snapshotQueue';

export const iphonePreviewEdge = 1800;
export const defaultFrameRate = 25;
const aifFamily = new Set(['aif', 'aiff', 'aifc']);

export interface MediaSource {
  // The first address, shown while the playable copy is made.
  first: string | null;
  preparing: boolean;
  // The final address, or an error text.
  final: Promise<{ src: string | null; error?: string }>;
}

export interface FramePlayer {
  currentTime: number;
}

export function createViewerMedia(
  api: BackendApi,
  platform: Platform,
  showStatus: (text: string, kind?: 'error') => void,
  queue: SnapshotQueue = pageSnapshotQueue,
  // Told the preparation's record that a start answered.
  onPrepared: (answer: EditorPreparationStatus) => void = () => undefined,
) {
  const address = (a: AssetRecord) =>
    cacheBustedMediaUrl(a.path, platform.assetUrl, a.id, a.modified_at, Date.now());
  return {
    address,
    queue,

    source(a: AssetRecord): MediaSource {
      const ext = a.extension.toLowerCase();
      if (isIPhonePath(a.path)) {
        const itemId = iphoneItemId(a.path) ?? '';
        return {
          first: null,
          preparing: false,
          final: api.iphoneThumbnail(itemId, iphonePreviewEdge, iphonePreviewEdge).then(
            async (base64) => ({ src: await orientedJpegDataUrl(String(base64)) }),
            (error) => ({ src: null, error: errorText(error) }),
          ),
        };
      }
      const first = address(a);
      if (aifFamily.has(ext))
        return {
          first,
          preparing: true,
          final: api.playableAudioPath(a.id).then(
            (path) => ({ src: typeof path === 'string' && path ? mediaUrl(path, platform.assetUrl) : first }),
            (error) => ({ src: first, error: errorText(error) }),
          ),
        };
      if (ext === 'mp4')
        return {
          first,
          preparing: true,
          final: api.playableVideoPath(a.id).then(
            (path) => ({
              src:
                typeof path === 'string' && path
                  ? cacheBustedMediaUrl(path, platform.assetUrl, a.id, a.modified_at, Date.now())
                  : first,
            }),
            (error) => ({ src: first, error: errorText(error) }),
          ),
        };
      return { first, preparing: false, final: Promise.resolve({ src: first }) };
    },

    frameRate: (id: number): Promise<number> =>
      api.videoFrameRate(id).then(
        (fps) => (typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? fps : defaultFrameRate),
        () => defaultFrameRate,
      ),

    cover: (id: number): Promise<string | null> =>
      api.thumbnail(id).then(
        (url) => (typeof url === 'string' && url ? url : null),
        () => null,
      ),

    preview: (id: number): Promise<string | null> =>
      api.preview(id).then(
        (url) => (typeof url === 'string' && url ? url : null),
        () => null,
      ),

    setRating: (id: number, rating: number) => api.setRating(id, rating),

    // One queue per shown video; `apply` and `onError` are read anew at every answer.
    frameStepper(
      assetId: number,
      player: () => FramePlayer | null,
      handlers: () => { apply: (t: number) => void },
    ) {
      return new StepRequestQueue<number>({
        read: () => player()?.currentTime ?? 0,
        next: (time, direction) => api.videoStepTime(assetId, time, direction) as Promise<number>,
        apply: (t) => handlers().apply(t),
        error: (error) => showStatus(errorText(error), 'error'),
      });
    },

    // Null when the queue is full (the text is shown).
    saveFrame(id: number, imageBase64: string, format: 'jpg' | 'png', frameNumber: number) {
      const saved = queue.add({ id, imageBase64, format, frameNumber }, saveWith(api));
      if (!saved) showStatus(queueFullText, 'error');
      return saved;
    },

    // Saves the part as a new file next to the source and makes its previews.
    async crop(
      id: number,
      rect: { x: number; y: number; width: number; height: number },
      out: { width: number; height: number },
      view: { zoom: number; offsetX: number; offsetY: number; rotation: number },
    ): Promise<Required<GeneratedOutput>> {
      const made = await api.cropAsset(
        id,
        rect.x,
        rect.y,
        rect.width,
        rect.height,
        out.width,
        out.height,
        view.zoom,
        view.offsetX,
        view.offsetY,
        view.rotation,
        false,
      );
      await api.refreshAssetPreview(made.asset_id);
      return made;
    },

    refreshPreview: (id: number) =>
      api.refreshAssetPreview(id).then(
        () => showStatus('Vorschau aktualisiert'),
        (error) => {
          showStatus(errorText(error), 'error');
          throw error;
        },
      ),

    copyFile: (id: number) =>
      api.copyAssetFile(id).then(
        () => showStatus('Medium kopiert'),
        (error) => showStatus(errorText(error), 'error'),
      ),

    // Prepares the editor data of this asset; false when the back end cannot yet.
    async prepareEditorData(id: number): Promise<boolean> {
      try {
        onPrepared(await api.prepareEditorData([id]));
        showStatus(
          'Editor-Daten zur Vorbereitung vorgemerkt; nach dem Schließen der Anzeige beginnt die Hintergrundarbeit.',
        );
        return true;
      } catch (error) {
        if (isCommandNotFound(error, 'prepare_editor_data')) return false;
        showStatus(errorText(error), 'error');
        return true;
      }
    },

    // Window full screen for videos.
    setFullscreen: (on: boolean) => platform.setFullscreen(on),
    isFullscreen: () => platform.isFullscreen(),
  };
}

export type ViewerMedia = ReturnType<typeof createViewerMedia>;
