// The window's keys of the browsing state, and the keys held back while files move.
import { useEffect } from 'react';
import { isMac, isPrimaryModifier } from '../../platform/texts';
import type { MainWindow } from '../../state/mainWindow';
import { partyKey } from './partyKeys';

// Whether a dialog or menu of the window has the keys.
function somethingOpen(w: MainWindow, shareOpen: () => boolean): boolean {
  const o = w.overlays.state.get();
  const d = w.dialogs.state.get();
  const f = w.folderActions.state.get();
  return (
    w.status.state.get().message !== null ||
    w.opening.state.get().viewer !== null ||
    o.menu !== null ||
    !!d.confirm ||
    !!d.prompt ||
    w.catalogActions.comparison.get() !== null ||
    o.uninstallOpen ||
    f.excluded !== null ||
    f.plan !== null ||
    o.preferencesOpen ||
    shareOpen()
  );
}

export function useWindowKeys(w: MainWindow, shareOpen: () => boolean, moving: boolean) {
  useEffect(() => {
    const { nav, view } = w;
    const onKey = (e: KeyboardEvent) => {
      if (somethingOpen(w, shareOpen)) return;
      const target = e.target as HTMLElement | null;
      const typing =
        target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable);
      // Device items cannot be inverted, rotated, undone or removed.
      if (w.pane.state.get().sourceMode === 'iphone' && !typing && !e.altKey) {
        const k = e.key.toLowerCase();
        const swallowed = isPrimaryModifier(e)
          ? ['i', 'l', 'r', 'z'].includes(k)
          : !e.ctrlKey && !e.metaKey && (k === 'j' || e.key === 'Delete' || e.key === 'Backspace');
        if (swallowed) {
          e.preventDefault();
          return;
        }
      }
      // The audio player's keys.
      if (!typing && partyKey(w, e)) {
        e.preventDefault();
        return;
      }
      if (isPrimaryModifier(e) && !e.altKey) {
        const k = e.key.toLowerCase();
        if (k === 'f' && !e.shiftKey && !e.repeat) {
          e.preventDefault();
          view.set.searchVisible((v) => !v);
        } else if (typing) {
          return;
        } else if (k === 'c' && !e.shiftKey) {
          // Only from the grid: elsewhere Ctrl+C keeps copying selected text.
          if (!(target instanceof Element && target.closest('.asset-grid'))) return;
          e.preventDefault();
          void nav.copyCurrentMedium();
        } else if (k === 'a' && !e.shiftKey) {
          e.preventDefault();
          void nav.selectAll();
        } else if (k === 'i' && !e.shiftKey) {
          e.preventDefault();
          void nav.invertSelection();
        } else if (k === 'z') {
          e.preventDefault();
          // The slideshow editor keeps an undo of its order of its own (and no redo).
          if (w.slideshow.state.get().data) window.dispatchEvent(new Event('slideshow-undo'));
          else void (e.shiftKey ? w.history.redo() : w.history.undo());
        } else if (k === '+' || k === '=') {
          e.preventDefault();
          view.zoomBy(0.12);
        } else if (k === '-') {
          e.preventDefault();
          view.zoomBy(-0.12);
        } else if (k === '0') {
          e.preventDefault();
          view.set.zoom(1);
        } else if ((e.key === 'Delete' || (isMac() && e.key === 'Backspace')) && !e.shiftKey && !e.repeat) {
          e.preventDefault();
          void w.actions.trash();
        }
      } else if (typing || e.altKey || e.ctrlKey || e.metaKey) {
        return;
      } else if (e.key === 'Escape') {
        nav.clearSelection();
      } else if (/^[0-5]$/.test(e.key) && !e.repeat) {
        e.preventDefault();
        void w.actions.setRating(Number(e.key));
      } else if (e.key === 'Delete' && !e.shiftKey && !e.repeat) {
        e.preventDefault();
        void w.actions.deleteKey();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [w, shareOpen]);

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
