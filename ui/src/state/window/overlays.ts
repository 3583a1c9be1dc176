// What lies over the window's layout: the grid's context menu and the shield that keeps the click which
// closed it from reaching the grid, the preferences, the uninstall dialog, the badge of cards dragged
// onto the tree, the mark of files dragged in from the file manager and the wait while pictures turn.
import type { AssetRecord } from '../../platform/commands';
import { createStore, fieldSetters, type FieldSetters, type Store } from '../store';

export const shieldMs = 10000;
export type PreferencesTab = 'defaults' | 'cleanup';

export interface AssetMenuAt {
  asset: AssetRecord;
  index: number;
  x: number;
  y: number;
}

export interface OverlayState {
  menu: AssetMenuAt | null;
  shield: { x: number; y: number } | null;
  preferencesOpen: boolean;
  preferencesTab: PreferencesTab;
  uninstallOpen: boolean;
  trackLoomPairOpen: boolean;
  assetDrag: {
    count: number;
    x: number;
    y: number;
    target: string | null;
    // The collection row under the pointer, which would take the dragged assets.
    collection?: number | null;
    // The card the dragged ones would go before or after, where the list has an order of its own.
    reorder?: { id: number; after: boolean } | null;
  } | null;
  externalDrop: boolean;
  // The number of pictures being turned, while they are.
  rotating: number | null;
}

export interface Overlays {
  state: Store<OverlayState>;
  set: FieldSetters<OverlayState>;
  // The menu closes after a choice; the shield stays where it was until the next press (10 s at most).
  closeMenuWithShield(): void;
  openPreferences(tab?: PreferencesTab): void;
  dispose(): void;
}

const initial: OverlayState = {
  menu: null,
  shield: null,
  preferencesOpen: false,
  preferencesTab: 'cleanup',
  uninstallOpen: false,
  trackLoomPairOpen: false,
  assetDrag: null,
  externalDrop: false,
  rotating: null,
};

export function createOverlays(): Overlays {
  const state = createStore(initial);
  const set = fieldSetters(state, Object.keys(initial) as (keyof OverlayState)[]);
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    state,
    set,
    closeMenuWithShield() {
      const { menu } = state.get();
      if (menu) {
        set.shield({ x: menu.x, y: menu.y });
        clearTimeout(timer);
        timer = setTimeout(() => set.shield(null), shieldMs);
      }
      set.menu(null);
    },
    openPreferences(tab) {
      if (tab) set.preferencesTab(tab);
      set.preferencesOpen(true);
    },
    dispose: () => clearTimeout(timer),
  };
}
