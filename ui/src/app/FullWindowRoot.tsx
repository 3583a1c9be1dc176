// The full-screen window's page: its model made once from the URL and the hand-over entries, the
// main window's playback state followed, and beside it the activity report (always busy: this window
// shows media) and the Affinity overlay.
import { useEffect, useState } from 'react';
import { useApi, usePlatform } from '../platform/context';
import {
  readOpenWithApps,
  readSeekSeconds,
  readSnapshotSettings,
  readText,
  removeKey,
} from '../platform/storage';
import { effectForDigit, readFullParams } from '../model/fullWindow';
import { createFullWindow, takeHandOver } from '../state/media/fullWindow';
import { createViewerMedia } from '../state/media/viewerMedia';
import { AffinityOpeningOverlay } from '../views/dialogs/MessageDialog';
import { FullWindow } from '../views/full/FullWindow';
import { thumbnailCache } from '../state/browse/gridPictures';
import { EditorActivityReporter } from '../views/main/EditorActivityReporter';

export const effectPresetsKey = 'lumora-effect-presets-v1';

const playback = () => {
  const el = document.querySelector<HTMLMediaElement>('.full-window-stage video, .full-window-stage audio');
  return el ? { time: el.currentTime, playing: !el.paused && !el.ended } : { time: 0, playing: false };
};

export function FullWindowRoot() {
  const api = useApi();
  const platform = usePlatform();
  const [made] = useState(() => {
    const params = readFullParams(window.location.search);
    const handOver = takeHandOver(params, { read: (k) => readText(k), remove: (k) => removeKey(k) });
    let showError: (text: string) => void = () => undefined;
    const media = createViewerMedia(api, platform, (text) => showError(text));
    const m = createFullWindow({
      api,
      platform,
      media,
      params,
      ...handOver,
      playback,
      dropThumbnail: (id) => thumbnailCache.invalidate([id]),
    });
    showError = m.mediaFailed;
    return { params, media, m };
  });
  const { params, media, m } = made;
  const [seekStep] = useState(readSeekSeconds);
  const [snapshotSettings] = useState(readSnapshotSettings);
  const [apps] = useState(readOpenWithApps);
  useEffect(() => {
    const off = platform.listen('full-window-audio-state', (state) => m.mainAudioState(state));
    return () => void off.then((f) => f());
  }, [platform, m]);
  return (
    <>
      <EditorActivityReporter busy send={api.editorPreparationActivity} />
      <AffinityOpeningOverlay />
      <FullWindow
        m={m}
        media={media}
        seekStep={seekStep}
        snapshotSettings={snapshotSettings}
        start={{ assetId: params.assetId, time: params.mediaTime, playing: params.mediaPlaying }}
        externalAudio={params.externalAudio}
        effectFor={(digit) => effectForDigit(readText(effectPresetsKey), digit)}
        menu={{
          apps,
          removeFromCollection: params.removeCollectionId !== null,
          openWith: m.openWith,
          share: m.share,
          prepareEditorData: m.prepareEditorData,
          copyFile: m.copyFile,
          reveal: m.reveal,
          showInFolder: m.showInFolder,
          refreshPreview: m.refreshPreview,
          action: (name) => void m.action(name),
          close: () => void m.closeWithState(),
          remove: () => void m.remove(),
          removeFromCatalog: () => void m.remove(false),
          askTrash: () => void m.askTrash(),
          restore: () => void m.restore(),
        }}
      />
    </>
  );
}
