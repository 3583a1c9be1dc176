// What the window model needs of the page itself: its width, leaving it, the element that has the
// keys, the grid's focus, an audio element, and the two menu items the back end runs as a script on
// the page. Only this floor touches `window` and `document`.
export type Unlisten = () => void;

export const pageWidth = () => window.innerWidth;

export function onPageResize(handler: (width: number) => void): Unlisten {
  const resized = () => handler(window.innerWidth);
  window.addEventListener('resize', resized);
  return () => window.removeEventListener('resize', resized);
}

// The page is left or hidden: the last moment to write what must survive it.
export function onPageLeave(handler: () => void): Unlisten {
  window.addEventListener('beforeunload', handler);
  document.addEventListener('visibilitychange', handler);
  return () => {
    window.removeEventListener('beforeunload', handler);
    document.removeEventListener('visibilitychange', handler);
  };
}

// True while a text field (or editable element) has the keys: typing there is not a command.
export function typingInField(): boolean {
  const active = document.activeElement;
  return (
    active instanceof HTMLElement && (active.matches('input, textarea, select') || active.isContentEditable)
  );
}

export const focusGrid = () =>
  document.querySelector<HTMLElement>('.asset-grid')?.focus({ preventScroll: true });

export function makeAudioElement(className: string): HTMLAudioElement {
  const el = document.createElement('audio');
  el.className = className;
  el.preload = 'auto';
  return el;
}

// The menu's "add" and "replace catalogue" arrive as page events (the menu runs them as a script).
export type MenuScript = 'add-catalog' | 'replace-catalog';

export function onMenuScript(name: MenuScript, handler: () => void): Unlisten {
  const type = `lumora:${name}`;
  window.addEventListener(type, handler);
  return () => window.removeEventListener(type, handler);
}
