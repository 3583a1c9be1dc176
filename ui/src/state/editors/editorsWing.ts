// The editors wing of the window: the slideshow of the active collection with its editor and
// defaults, the cut editor's edit mode, and the editor preparation.
import type { BackendApi } from '../../platform/backendApi';
import type { CollectionEntry } from '../../platform/commands';
import type { Platform } from '../../platform/platform';
import { errorText } from '../../model/errors';
import type { Opening } from '../media/opening';
import { follow } from '../store';
import type { TargetPane } from '../window/targetPane';
import { createCutEditing } from './cutEditing';
import { createEditorPreparation } from './editorPreparation';
import { createSlideshow } from './slideshow';
import { createSlideshowDefaults, readSlideshowDefaults } from './slideshowDefaults';
import { createSlideshowEditor } from './slideshowEditor';

export interface EditorsWingDeps {
  api: BackendApi;
  platform: Platform;
  showStatus: (text: string, kind?: 'error') => void;
  collections: () => CollectionEntry[];
  targetPane: TargetPane;
  // The viewer, made by the media wing (which takes the preparation's frames).
  opening: () => Opening;
}

export function createEditorsWing(d: EditorsWingDeps) {
  const { api, showStatus, targetPane } = d;
  // The slideshow of the active collection while the target pane is in its slideshow mode.
  const slideshow = createSlideshow({
    api,
    showStatus,
    collections: d.collections,
    readDefaults: readSlideshowDefaults,
    setSlideshowMode: (on) => targetPane.setMode(on ? 'slideshow' : 'collections'),
  });
  // The slideshow editor of the show: its order goes to the slideshow; a removal in the show walks the
  // viewer on when it shows the show's images. Another show starts it afresh.
  const slideshowEditor = createSlideshowEditor({
    activeIds: () => slideshow.state.get().data?.activeIds ?? [],
    assets: () => slideshow.state.get().data?.assets ?? [],
    onChange: (ids) => slideshow.writeOrder(ids),
    onAdvanceAfterRemoval: (next, remaining) => {
      const opening = d.opening();
      const viewer = opening.state.get().viewer;
      if (!viewer?.sequence || remaining.some((a) => a.id === viewer.asset.id)) return;
      if (next) opening.openSequence(next, remaining);
      else opening.close();
    },
  });
  follow(
    [slideshow.state],
    () => [slideshow.state.get().data?.collection.id] as const,
    (_id) => slideshowEditor.reset(),
  );
  const preparation = createEditorPreparation(api, showStatus);

  return {
    slideshow,
    slideshowEditor,
    slideshowDefaults: createSlideshowDefaults(),
    cutEditing: createCutEditing(api, d.platform),
    preparation,

    // The editor preparation told of the window's media activity.
    reportEditorActivity: (busy: boolean) => api.editorPreparationActivity(busy),

    // Editor data for assets picked in the grid; the answer shows in the preparation panel.
    prepareEditorData: (ids: readonly number[]) =>
      preparation.prepare(ids).then(
        () => undefined,
        (error: unknown) => showStatus(errorText(error), 'error'),
      ),
  };
}
