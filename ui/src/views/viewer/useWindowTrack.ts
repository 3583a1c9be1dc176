// The window's audio player as the viewer sees it: while it holds the shown audio file, the viewer's
// transport, keys and hand-overs drive that player instead of an element of the viewer's own.
import { useEffect, useRef } from 'react';
import type { MediaStart } from '../../state/media/opening';
import type { PartyState } from '../../state/media/partyPlayback';
import { useStorePart } from '../main/useStore';
import type { ViewerProps } from './viewerProps';

export interface WindowTrack {
  currentTime: number;
  duration: number;
  playing: boolean;
  toggle: () => void;
  seekBy: (delta: number) => void;
  seekTo: (t: number) => void;
}

// Null unless the player holds `assetId` (null: the shown asset is no audio file of the grid).
export function useWindowTrack(audio: ViewerProps['audio'], assetId: number | null): WindowTrack | null {
  const held = useStorePart(audio.state, (s: PartyState) =>
    assetId !== null && s.currentId === assetId ? s : null,
  );
  if (!held) return null;
  return {
    currentTime: held.time.currentTime,
    duration: held.time.duration,
    playing: held.playing,
    toggle: audio.togglePlayback,
    seekBy: audio.seekAudioBy,
    seekTo: audio.seekAudioTo,
  };
}

// A start handed to the viewer (after the cut editor, the full window, a new output) goes to the
// player once it holds the track and has its source; each start once.
export function useTrackStart(audio: ViewerProps['audio'], start: MediaStart | null, track: boolean) {
  const applied = useRef<MediaStart | null>(null);
  const loading = useStorePart(audio.state, (s: PartyState) => s.loading);
  useEffect(() => {
    if (!start || !track || loading || applied.current === start) return;
    applied.current = start;
    audio.seekAudioTo(start.time);
    if (audio.state.get().playing !== start.playing) audio.togglePlayback();
  }, [audio, start, track, loading]);
}
