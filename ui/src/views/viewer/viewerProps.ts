// What the main window hands the viewer, and the window size the viewer lays its stage out by.
import { useEffect, useState } from 'react';
import type { AssetRecord } from '../../platform/commands';
import type { SnapshotSettings } from '../../platform/storage';
import type { PartyPlayback } from '../../state/media/partyPlayback';
import type { ViewerMedia } from '../../state/media/viewerMedia';
import type { ViewerMenuActions } from './ViewerMenu';

export interface ViewerProps {
  asset: AssetRecord;
  index: number;
  count: number;
  seekStep: number;
  snapshotSettings: SnapshotSettings;
  // Where a video or audio file starts, for this asset only.
  mediaStart: { assetId: number; time: number; playing: boolean } | null;
  cropRequested: boolean;
  // Counts the menu's crop requests (Ctrl+Shift+A is the menu's accelerator).
  cropKey: number;
  // Whether the back end can crop (the crop mode saves through it).
  cropAvailable: boolean;
  media: ViewerMedia;
  // The window's audio player: an audio file it holds plays there, and the viewer's transport drives it.
  audio: Pick<PartyPlayback, 'state' | 'togglePlayback' | 'seekAudioBy' | 'seekAudioTo'>;
  menu: ViewerMenuActions;
  showStatus: (text: string, kind?: 'error') => void;
  onClose: () => void;
  onNavigate: (index: number) => void;
  onSkipVideo: (direction: 1 | -1) => void;
  onPlayNextVideo: () => void;
  // `externalAudio`: the time and state are the window's player's, which plays on.
  onOpenFull: (time: number, playing: boolean, externalAudio: boolean) => void;
  onRatingChanged: (asset: AssetRecord, old: number, value: number) => void;
  onRemove: () => void;
  onTrash: () => void;
  // Turns the picture (and what the window turns with it); true when it turned.
  onRotate: (direction: 'left' | 'right') => Promise<boolean>;
  onFrameSaved: () => Promise<void>;
  onCropSaved: (assetId: number) => void;
  onCropAcknowledged: () => void;
}

export function useWindowSize() {
  const [size, setSize] = useState({ width: window.innerWidth, height: window.innerHeight });
  useEffect(() => {
    const on = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return size;
}
