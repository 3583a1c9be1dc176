// The window's keys of its audio player: J shows the current medium, the command key with ← / →
// jumps within the playing track, with ↑ / ↓ it goes to the previous or next track.
import { readSeekSeconds } from '../../platform/storage';
import { isPrimaryModifier } from '../../platform/texts';
import type { MainWindow } from '../../state/mainWindow';

// True when the key was the player's.
export function partyKey(w: MainWindow, e: KeyboardEvent): boolean {
  if (e.altKey) return false;
  const { party } = w;
  if (!isPrimaryModifier(e)) {
    if (e.ctrlKey || e.metaKey || e.key.toLowerCase() !== 'j' || e.repeat) return false;
    void w.currentMedium.show();
    return true;
  }
  if (e.shiftKey) return false;
  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    if (!party.state.get().playing) return false;
    const step = readSeekSeconds();
    party.seekAudioBy(e.key === 'ArrowLeft' ? -step : step);
    return true;
  }
  if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
    if (party.state.get().currentId === null) return false;
    if (!e.repeat) void party.nextTrack(e.key === 'ArrowUp' ? -1 : 1);
    return true;
  }
  return false;
}
