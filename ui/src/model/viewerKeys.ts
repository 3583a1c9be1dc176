// What a key means to the main window's viewer, in the order the keys are tried. The viewer runs the
// command; `pass` leaves a key typed into a field to that field alone, without a command.
import type { MediaKind } from './mediaKinds';

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export interface ViewerKeyContext {
  kind: MediaKind;
  primary: boolean;
  typing: boolean;
  // A question or the sharing dialog is open over the viewer.
  dialogOpen: boolean;
  menuOpen: boolean;
  cropping: boolean;
}

export type ViewerKeyCommand =
  | { type: 'skipVideo'; direction: 1 | -1 }
  | { type: 'closeMenu' }
  | { type: 'snapshot' }
  | { type: 'crop' }
  | { type: 'moveCrop'; dx: number; dy: number }
  | { type: 'zoom'; direction: 1 | -1 }
  | { type: 'resetZoom' }
  | { type: 'seek'; direction: 1 | -1 }
  | { type: 'frameStep'; direction: 1 | -1 }
  | { type: 'rotate'; direction: 'left' | 'right' }
  | { type: 'trash' }
  | { type: 'remove' }
  | { type: 'space' }
  | { type: 'escape' }
  | { type: 'fullscreen' }
  | { type: 'navigate'; direction: 1 | -1 }
  | { type: 'rate'; value: number }
  | { type: 'swallow' };

export type ViewerKeyOutcome = 'ignore' | 'pass' | ViewerKeyCommand;

const horizontal = (key: string): 1 | -1 | null =>
  key === 'ArrowRight' ? 1 : key === 'ArrowLeft' ? -1 : null;

export function viewerKey(e: KeyPress, c: ViewerKeyContext): ViewerKeyOutcome {
  const { primary, kind } = c;
  const plain = !e.metaKey && !e.ctrlKey && !e.altKey;
  const k = e.key.toLowerCase();
  const side = horizontal(e.key);
  if (c.dialogOpen) return 'ignore';
  if (primary && (e.key === 'ArrowUp' || e.key === 'ArrowDown') && kind === 'video' && !c.typing)
    return { type: 'skipVideo', direction: e.key === 'ArrowUp' ? -1 : 1 };
  if (c.typing) return 'pass';
  if (e.key === 'Escape' && c.menuOpen) return { type: 'closeMenu' };
  if (primary && k === 'x' && kind === 'video' && !e.shiftKey) return { type: 'snapshot' };
  if (primary && e.shiftKey && k === 'a') return { type: 'crop' };
  if (c.cropping && plain && e.key.startsWith('Arrow'))
    return {
      type: 'moveCrop',
      dx: side ?? 0,
      dy: e.key === 'ArrowUp' ? -1 : e.key === 'ArrowDown' ? 1 : 0,
    };
  const zoomKey = primary || (c.cropping && e.ctrlKey);
  if (zoomKey && (e.key === '+' || e.key === '=')) return { type: 'zoom', direction: 1 };
  if (zoomKey && e.key === '-') return { type: 'zoom', direction: -1 };
  if (primary && e.key === '0') return { type: 'resetZoom' };
  if (primary && side) return { type: 'seek', direction: side };
  if (e.altKey && !e.metaKey && !e.ctrlKey && side && kind === 'video')
    return { type: 'frameStep', direction: side };
  if (primary && !e.altKey && (k === 'l' || k === 'r'))
    return { type: 'rotate', direction: k === 'l' ? 'left' : 'right' };
  if ((e.key === 'Delete' || e.key === 'Backspace') && !e.ctrlKey === !primary && !e.altKey)
    return primary ? { type: 'trash' } : { type: 'remove' };
  if (!plain) return 'ignore';
  if (e.key === ' ') return { type: 'space' };
  if (e.key === 'Escape' || e.key === 'ArrowDown') return { type: 'escape' };
  if (k === 'f' || e.key === 'ArrowUp') return { type: 'fullscreen' };
  if (side) return { type: 'navigate', direction: side };
  if (/^[0-5]$/.test(e.key)) return { type: 'rate', value: Number(e.key) };
  if (/^[6-9]$/.test(e.key)) return { type: 'swallow' };
  return 'ignore';
}

// Whether a key's target takes text itself.
export const isTypingTarget = (target: EventTarget | null): boolean => {
  const t = target as HTMLElement | null;
  return !!t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable);
};
