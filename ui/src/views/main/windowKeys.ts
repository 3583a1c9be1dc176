// The window's one key listener: it runs before any element's handler, reads where the focus is, and
// lets the key table decide; and the keys held back while files move.
import { useEffect } from 'react';
import { keyAction, type KeyFocus } from '../../model/keyRules';
import { isMac } from '../../platform/texts';
import type { MainWindow } from '../../state/mainWindow';
import { createKeyDispatch, keySnapshot } from '../../state/window/windowKeys';

export function focusPlace(el: Element | null): KeyFocus {
  if (!el) return 'other';
  if (el.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]'))
    return 'editable';
  if ((el as HTMLElement).isContentEditable) return 'editable';
  if (el.closest('.place-search')) return 'placePicker';
  if (el.closest('.source-pane .time-row')) return 'timeRow';
  if (el.closest('.source-pane .tree-row')) return 'treeRow';
  if (el.closest('.asset-grid .asset-card')) return 'card';
  if (el.closest('.asset-grid')) return 'grid';
  if (el.closest('button')) return 'button';
  return 'other';
}

export function useWindowKeys(w: MainWindow, moving: boolean) {
  useEffect(() => {
    const dispatch = createKeyDispatch(w);
    const onKey = (e: KeyboardEvent) => {
      // A key sent to the window itself stands for the element that has the focus.
      const el = e.target instanceof Element ? e.target : document.activeElement;
      const snapshot = keySnapshot(w, focusPlace(el), isMac());
      // A dialog of a pane (the lyrics, for one) or a menu a view keeps itself (the dividers') holds
      // the keys as the window's own dialogs and menus do.
      if (!snapshot.modal && document.querySelector('[aria-modal="true"], .grid-context-menu'))
        snapshot.modal = true;
      const action = keyAction(e, snapshot);
      if (!action || action.do === 'leave') return;
      e.preventDefault();
      e.stopPropagation();
      dispatch.run(action);
    };
    // On the window in the capture phase: before every element's handler; the dialogs register theirs
    // later on the same place and still see the keys the table leaves to them.
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, [w]);

  // While files move, no key reaches the window.
  useEffect(() => {
    if (!moving) return;
    const swallow = (e: KeyboardEvent) => {
      // The conflict question is answered by keyboard too.
      if (document.querySelector('.confirm-dialog-backdrop')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    };
    window.addEventListener('keydown', swallow, { capture: true });
    return () => window.removeEventListener('keydown', swallow, { capture: true });
  }, [moving]);
}
