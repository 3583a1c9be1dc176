// A back end that keeps slideshow projects as the real one does, for the slideshow's slice and
// window tests: settings are strict about whole numbers, the order is stored as given.
import type { Handlers } from '../platform/memory';
import type { AssetRecord, SlideshowSettings } from '../platform/records';
import { builtInSlideshowDefaults } from '../model/slideshow';
import { asset } from './fixtures';

// The back end's own settings for a project it creates, unlike the front end's defaults.
export const backendSlideshowDefaults: SlideshowSettings = {
  ...builtInSlideshowDefaults,
  standzeit: 6000,
  blendzeit: 0,
};

export const slideshowAssets = (): AssetRecord[] => [
  asset(1),
  asset(2),
  asset(3),
  asset(100, { filename: 'lied.mp3', extension: 'mp3', path: '/musik/lied.mp3' }),
];

export function slideshowBackend(assets: AssetRecord[] = slideshowAssets()) {
  const projects = new Map<number, { order: number[]; settings: SlideshowSettings }>();
  const project = (id: number) => {
    if (!projects.has(id)) projects.set(id, { order: [], settings: { ...backendSlideshowDefaults } });
    return projects.get(id)!;
  };
  const handlers: Handlers = {
    slideshow_project_exists: ({ collectionId }) => projects.has(collectionId!),
    slideshow_active_asset_order: ({ collectionId }) => [...project(collectionId!).order],
    slideshow_settings: ({ collectionId }) => ({ ...project(collectionId!).settings }),
    set_slideshow_settings: ({ collectionId, settings }) => {
      if (!Number.isInteger(settings.standzeit)) throw 'standzeit: expected an integer';
      project(collectionId!).settings = { ...settings };
      return null;
    },
    set_slideshow_active_asset_order: ({ collectionId, assetIds }) => {
      project(collectionId!).order = [...assetIds];
      return null;
    },
    slideshow_audio_summary: () => ({ tracks: 1, duration_seconds: 5, playable_seconds: 4.5 }),
  };
  return { projects, project, handlers, assets };
}
