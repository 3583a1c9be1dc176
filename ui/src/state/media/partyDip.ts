// The dip mode's fades on the fader: a track rises from silence once it plays past its skipped
// leading silence, and falls to silence before its sound ends. Each fade stops when the mode or the
// track changes.
import type { PartyMode } from '../../model/party';
import type { createFader } from './fader';

export interface DipDeps {
  fader: ReturnType<typeof createFader>;
  mode: () => PartyMode;
  currentId: () => number | null;
  current: () => HTMLAudioElement;
  applyGain: (el: HTMLAudioElement, id: number | null, envelope?: number) => void;
}

export function createDipFades(d: DipDeps) {
  // The track that waits at silence for its rise, which comes when it plays.
  let pendingFor: number | null = null;
  const lasts = (id: number | null) => d.mode() === 'dip' && d.currentId() === id;

  const fadeIn = () => {
    const id = d.currentId();
    if (d.mode() !== 'dip' || id === null) return;
    const el = d.current();
    d.fader.stop();
    d.applyGain(el, id, 0);
    d.fader.run(
      (p) => {
        if (!lasts(id)) return false;
        d.applyGain(el, id, p);
        return true;
      },
      () => {
        d.applyGain(el, id, 1);
        pendingFor = null;
      },
    );
  };

  const fadeOut = () => {
    const id = d.currentId();
    const el = d.current();
    d.fader.run(
      (p) => {
        if (!lasts(id)) return false;
        d.applyGain(el, id, 1 - p);
        return true;
      },
      () => {
        if (Number.isFinite(el.duration)) el.currentTime = el.duration;
        d.applyGain(el, id, 1);
      },
    );
  };

  return {
    fadeIn,
    fadeOut,
    // The current track waits at silence for its rise (or, with null, no track does).
    waitFor(id: number | null) {
      pendingFor = id;
    },
    // Starts the current track's rise if it waits for one.
    riseIfWaiting() {
      if (d.mode() === 'dip' && pendingFor !== null && pendingFor === d.currentId()) fadeIn();
    },
  };
}
