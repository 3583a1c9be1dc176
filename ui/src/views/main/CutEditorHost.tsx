// The viewer in edit mode: the cut editor in place of the viewer, with the window's status line, the
// catalogue reload after an export, the viewer's full screen and snapshots for a video, and the playback
// handed back when the editor closes. A song the window's player holds is cut on that player.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import { readSeekSeconds, readSnapshotSettings } from '../../platform/storage';
import type { CutEditingState } from '../../state/editors/cutEditing';
import type { MainWindow } from '../../state/mainWindow';
import type { MediaSource } from '../../state/media/viewerMedia';
import { MediaCutEditor } from '../editors/cut/MediaCutEditor';
import { CutEditorBar } from './CutEditorBar';
import type { SharedPlayer } from '../editors/cut/useCutPlayer';
import { useVideoSnapshot, useWindowFullscreen } from '../viewer/mediaHooks';
import type { Playback } from '../viewer/players';
import { useStorePart } from './useStore';

export function CutEditorHost({
  w,
  asset,
  edit,
}: {
  w: MainWindow;
  asset: AssetRecord;
  edit: CutEditingState;
}) {
  // The source asked for in the first pass: the editor then starts with its player, and no second
  // pass of the whole editor follows for the address it already has.
  const started = useRef<MediaSource | null>(null);
  const [source, setSource] = useState<string | null>(() => {
    started.current = w.viewerMedia.source(asset);
    return started.current.first;
  });
  const [seekStep] = useState(readSeekSeconds);
  // The window's status line lies under the editor: its newest text shows here too.
  const [notice, setNotice] = useState('');
  // A video's header line and the running export, for the viewer's bar over the editor.
  const [header, setHeader] = useState('');
  const [exporting, setExporting] = useState(false);
  const [snapshotSettings] = useState(readSnapshotSettings);
  // Switched on here, full screen ends with the editor (the viewer comes back in its window).
  const fullscreen = useWindowFullscreen(w.viewerMedia, edit.video, (text) => w.status.show(text, 'error'));
  // The frame to take is the editor's video element at the moment of the key.
  const frameVideo = useRef<HTMLVideoElement | null>(null);
  const frameRate = useRef(25);
  const snapshot = useVideoSnapshot({
    media: w.viewerMedia,
    assetId: asset.id,
    get fps() {
      return frameRate.current;
    },
    settings: snapshotSettings,
    videoRef: frameVideo,
    onNotice: (n) => setNotice(n.text),
    showStatus: w.status.show,
    afterSave: () => w.catalog.load(),
  });
  useEffect(() => {
    let live = true;
    const s = started.current ?? w.viewerMedia.source(asset);
    started.current = null;
    setSource(s.first);
    void s.final.then((r) => {
      if (!live) return;
      if (r.src) setSource(r.src);
      if (r.error) w.status.show(r.error, 'error');
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the asset's id and path name the source
  }, [w, asset.id, asset.path]);
  const shared = useSharedPlayer(w, asset.id, edit.video);
  const leave = (playback: Playback | null) => {
    if (playback)
      w.opening.state.update((s) => ({
        ...s,
        mediaStart: { assetId: asset.id, time: playback.position, playing: playback.playing },
      }));
    w.cutEditing.leave();
  };
  return (
    <div className={`cut-host${edit.video ? ' with-bar' : ''}`}>
      {snapshot.flash && <div className="snapshot-flash" />}
      {edit.video && (
        <CutEditorBar
          w={w}
          asset={asset}
          header={header}
          exporting={exporting}
          onFullscreen={() => void fullscreen.set(!fullscreen.on)}
          onClose={() => {
            w.cutEditing.leave();
            w.opening.close();
          }}
        />
      )}
      <MediaCutEditor
        key={asset.id}
        editing={w.cutEditing}
        asset={asset}
        source={source}
        video={edit.video}
        sharedPlayer={shared}
        initialPlayback={{ position: edit.position, playing: edit.playing }}
        seekStep={seekStep}
        fullscreen={fullscreen.on}
        onToggleFullscreen={edit.video ? () => void fullscreen.set(!fullscreen.on) : undefined}
        onSaveVideoFrame={
          edit.video
            ? (video, fps) => {
                frameVideo.current = video;
                frameRate.current = fps;
                snapshot.take(() => undefined);
              }
            : undefined
        }
        onBeforePlay={() => {
          // The editor's sound is the only one: the window's player plays only as the editor's own.
          if (shared) w.party.prepareTrimPlayback();
          else if (w.party.state.get().playing) w.party.togglePlayback();
        }}
        onCancel={(playback) => leave(playback)}
        onExit={() => leave(null)}
        onExported={() => w.catalog.load()}
        onExportBusyChange={(busy) => {
          setExporting(busy);
          w.cutEditing.setExporting(busy);
        }}
        onVideoHeaderInfo={edit.video ? setHeader : undefined}
        onNotice={(text) => {
          setNotice(text);
          w.status.show(text);
        }}
      />
      <p className="cut-host-notice" role="status">
        {notice}
      </p>
    </div>
  );
}

// The window's player while it holds the song being cut: it plays on under the editor, without fades
// or the next track, until the editor closes.
function useSharedPlayer(w: MainWindow, assetId: number, video: boolean): SharedPlayer | null {
  const held = useStorePart(w.party.state, (s) => !video && s.currentId === assetId && !s.loading);
  useEffect(() => {
    if (video) return;
    w.party.beginTrim(assetId);
    return () => w.party.endTrim();
  }, [w, assetId, video]);
  return useMemo(() => {
    const element = held ? w.party.trimPlayer(assetId) : null;
    return element ? { element, seekTo: w.party.seekAudioTo } : null;
  }, [w, assetId, held]);
}
