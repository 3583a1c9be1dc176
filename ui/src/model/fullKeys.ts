// The keys of the full-screen window, tried in this order. `stop` keeps a key from every other
// handler of the page too (the frame step, video search, space and effect keys).
import type { KeyPress } from './viewerKeys';
import type { MediaKind } from './mediaKinds';

export interface FullKeyContext {
  kind: MediaKind;
  primary: boolean;
  device: boolean;
  trashQuestion: boolean;
  menuOpen: boolean;
  // Another modal dialog (the mpg message, the sharing dialog) is open.
  modalOpen: boolean;
  // The effect preset with this digit as its shortcut.
  effectFor: (digit: number) => string | null;
}

export type FullKeyCommand =
  | { type: 'cancelTrash' }
  | { type: 'confirmTrash' }
  | { type: 'closeMenu' }
  | { type: 'crop' }
  | { type: 'effect'; presetId: string }
  | { type: 'snapshot' }
  | { type: 'zoom'; direction: 1 | -1 }
  | { type: 'resetZoom' }
  | { type: 'rotate'; direction: 'left' | 'right' }
  | { type: 'askTrash' }
  | { type: 'remove' }
  | { type: 'frameStep'; direction: 1 | -1 }
  | { type: 'videoSearch'; direction: 1 | -1 }
  | { type: 'seek'; direction: 1 | -1 }
  | { type: 'space' }
  | { type: 'close' }
  | { type: 'navigate'; direction: 1 | -1 }
  | { type: 'swallow' };

export interface FullKeyOutcome {
  command: FullKeyCommand;
  stop: boolean;
}

export function fullKey(e: KeyPress, c: FullKeyContext): FullKeyOutcome | null {
  const done = (command: FullKeyCommand, stop = false): FullKeyOutcome => ({ command, stop });
  const k = e.key.toLowerCase();
  const side = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : null;
  const vertical = e.key === 'ArrowDown' ? 1 : e.key === 'ArrowUp' ? -1 : null;
  const { primary } = c;
  const none = !e.metaKey && !e.ctrlKey && !e.altKey && !e.shiftKey;
  const video = c.kind === 'video';
  if (c.trashQuestion) {
    if (e.key === 'Escape') return done({ type: 'cancelTrash' });
    if (e.key === 'Enter') return done({ type: 'confirmTrash' });
    return null;
  }
  if (e.key === 'Escape' && c.menuOpen) return done({ type: 'closeMenu' });
  if ((e.metaKey || e.ctrlKey) && e.shiftKey && !e.altKey && k === 'a') return done({ type: 'crop' });
  if (primary && !e.altKey && !e.shiftKey && /^[1-9]$/.test(e.key) && !c.device && !c.modalOpen) {
    const presetId = c.effectFor(Number(e.key));
    if (presetId !== null) return done({ type: 'effect', presetId }, true);
  }
  if (primary && k === 'x' && video) return done({ type: 'snapshot' });
  if (primary && (e.key === '+' || e.key === '=')) return done({ type: 'zoom', direction: 1 });
  if (primary && e.key === '-') return done({ type: 'zoom', direction: -1 });
  if (primary && e.key === '0') return done({ type: 'resetZoom' });
  if (primary && !e.altKey && (k === 'l' || k === 'r'))
    return done({ type: 'rotate', direction: k === 'l' ? 'left' : 'right' });
  if ((e.key === 'Delete' || e.key === 'Backspace') && !e.altKey && (!e.ctrlKey || primary))
    return done(primary ? { type: 'askTrash' } : { type: 'remove' });
  if (e.altKey && side && !e.shiftKey && !e.metaKey && !e.ctrlKey && video)
    return done({ type: 'frameStep', direction: side }, true);
  if (primary && vertical && !e.altKey && video)
    return done({ type: 'videoSearch', direction: vertical }, true);
  if (primary && side && !e.altKey) return done({ type: 'seek', direction: side });
  if (!none) return null;
  if (e.key === ' ') return done({ type: 'space' }, true);
  if (e.key === 'Escape' || e.key === 'ArrowDown' || k === 'f') return done({ type: 'close' });
  if (side) return done({ type: 'navigate', direction: side });
  if (e.key === 'ArrowUp') return done({ type: 'swallow' });
  return null;
}
