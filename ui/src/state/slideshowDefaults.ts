// The defaults a collection's show starts with, as the preferences edit them: each change is stored
// at once under its key, and what the dialog shows is read again whenever the dialog opens.
import { readJson, writeJson } from '../platform/storage';
import {
  builtInSlideshowDefaults,
  defaultFieldValue,
  slideshowDefaults,
  type DefaultNumberKey,
  type SlideshowSettings,
} from '../model/slideshow';
import { createStore } from './store';

export const slideshowDefaultsKey = 'lumora-slideshow-defaults-v1';

export const readSlideshowDefaults = () => slideshowDefaults(readJson(slideshowDefaultsKey));

export function createSlideshowDefaults() {
  const state = createStore<SlideshowSettings>(readSlideshowDefaults());
  const store = (next: SlideshowSettings) => {
    writeJson(slideshowDefaultsKey, next);
    state.update(() => next);
  };
  return {
    state,
    reread: () => state.update(() => readSlideshowDefaults()),
    // A value no show could take is not stored; the field then returns to the stored one.
    setNumber(key: DefaultNumberKey, value: number): boolean {
      const n = defaultFieldValue(key, value);
      if (n === null) return false;
      store({ ...readSlideshowDefaults(), [key]: n });
      return true;
    },
    reset: () => store({ ...builtInSlideshowDefaults }),
  };
}

export type SlideshowDefaults = ReturnType<typeof createSlideshowDefaults>;
