// The widths of the two side panes: the window's width, what the user set, and the changes of a divider.
import { shownWidths, type Pane, type StoredWidths } from '../../model/layout';
import { readStoredWidths, resetPaneWidth, setPaneWidth } from './preferences';
import { createStore, type Store } from '../store';

export interface PaneLayoutState {
  windowWidth: number;
  stored: StoredWidths;
}

export interface PaneLayout {
  state: Store<PaneLayoutState>;
  resized(windowWidth: number): void;
  // Widths change from the latest stored state, so quick key repeats add up.
  adjust(pane: Pane, next: (current: number) => number): void;
  reset(pane: Pane): void;
}

export const paneWidths = (s: PaneLayoutState) => shownWidths(s.windowWidth, s.stored);

export function createPaneLayout(windowWidth: number): PaneLayout {
  const state = createStore<PaneLayoutState>({ windowWidth, stored: readStoredWidths() });
  return {
    state,
    resized: (width) => state.update((s) => (s.windowWidth === width ? s : { ...s, windowWidth: width })),
    adjust: (pane, next) =>
      state.update((s) => {
        const shown = paneWidths(s);
        const other = pane === 'source' ? shown.target : shown.source;
        const value = setPaneWidth(pane, next(shown[pane]), s.windowWidth, other);
        return { ...s, stored: { ...s.stored, [pane]: value } };
      }),
    reset(pane) {
      resetPaneWidth(pane);
      state.update((s) => ({ ...s, stored: { ...s.stored, [pane]: null } }));
    },
  };
}
