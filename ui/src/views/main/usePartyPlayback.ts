// The window's audio player as a view sees it: its two elements live hidden in the page, the
// full-screen window's transport reaches it, and the scenarios can read what it plays.
import { useEffect } from 'react';
import type { MainWindow } from '../../state/mainWindow';
import { setPartyDiagnostics } from './windowDiagnostics';

export function usePartyPlayback(w: MainWindow) {
  const { party, platform } = w;
  useEffect(() => {
    const holder = document.createElement('div');
    holder.className = 'grid-audio-players';
    holder.hidden = true;
    for (const el of party.elements) holder.appendChild(el);
    document.body.appendChild(holder);
    setPartyDiagnostics(party.diagnostics);
    let off: (() => void) | null = null;
    let alive = true;
    void platform
      .listen('full-window-audio-action', (message) => party.fullWindowAction(message))
      .then((unlisten) => (alive ? (off = unlisten) : unlisten()));
    return () => {
      alive = false;
      off?.();
      setPartyDiagnostics(null);
      holder.remove();
    };
  }, [party, platform]);
}
