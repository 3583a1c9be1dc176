// The defaults a collection's show starts with, as the preferences edit them: each change is stored
// at once under its key, and what the tab shows is read again whenever the tab is shown.
import { readJson, writeJson } from '../../platform/storage';
import {
  builtInSlideshowDefaults,
  defaultFieldValue,
  slideshowDefaults,
  type DefaultNumberKey,
  type SlideshowSettings,
} from '../../model/slideshow';
import { createStore } from '../store';

export const slideshowDefaultsKey = 'lumora-slideshow-defaults-v1';

export const readSlideshowDefaults = () => slideshowDefaults(readJson(slideshowDefaultsKey));

export function createSlideshowDefaults() {
  const state = createStore<SlideshowSettings>(readSlideshowDefaults());
  return {
    state,
    reread: () => state.update(() => readSlideshowDefaults()),
    // A value no show could take is not stored; the field then returns to the stored one.
    setNumber(key: DefaultNumberKey, value: number): boolean {
      const n = defaultFieldValue(key, value);
      if (n === null) return false;
      // The stored record keeps only what was set; the rest stays the built-ins.
      const raw = readJson(slideshowDefaultsKey);
      const kept = raw && typeof raw === 'object' && !Array.isArray(raw) ? raw : {};
      writeJson(slideshowDefaultsKey, { ...kept, [key]: n });
      state.update(() => readSlideshowDefaults());
      return true;
    },
    reset() {
      writeJson(slideshowDefaultsKey, builtInSlideshowDefaults);
      state.update(() => ({ ...builtInSlideshowDefaults }));
    },
  };
}

export type SlideshowDefaults = ReturnType<typeof createSlideshowDefaults>;
