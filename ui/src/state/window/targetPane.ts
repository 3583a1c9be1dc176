// Which tab the target pane shows: the collections, the info panel or the slideshow editor's entry.
import { createStore } from '../store';

export type TargetMode = 'collections' | 'info' | 'slideshow';

export function createTargetPane() {
  const state = createStore<{ mode: TargetMode }>({ mode: 'collections' });
  return {
    state,
    setMode: (mode: TargetMode) => state.update((s) => (s.mode === mode ? s : { mode })),
  };
}

export type TargetPane = ReturnType<typeof createTargetPane>;
