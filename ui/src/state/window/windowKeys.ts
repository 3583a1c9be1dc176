// What the main window does on the key table's actions, and the part of the table's snapshot that the
// window's stores hold. Where the focus is comes from the page and is added by the listener.
import { typingInField } from '../../platform/page';
import { errorText } from '../../model/errors';
import { readSeekSeconds, storageKeys, writeText } from '../../platform/storage';
import type { KeyAction, KeyFocus, KeySnapshot, SortChoice } from '../../model/keyRules';
import { isAscending, reverseSort, sortLabel, type SortKey } from '../../model/sort';
import { mediaKind } from '../../model/mediaKinds';
import type { MainWindow } from '../mainWindow';

function viewerShowsVideo(w: MainWindow): boolean {
  const shown = w.opening.state.get().viewer?.asset;
  return !!shown && mediaKind(shown.extension) === 'video';
}

function focusedIsAudio(w: MainWindow): boolean {
  const focused = w.list.currentItemAt(w.sel.state.get().focusedIndex ?? 0);
  return !!focused && mediaKind(focused.extension) === 'audio';
}

export function keySnapshot(w: MainWindow, focus: KeyFocus, mac: boolean): KeySnapshot {
  const o = w.overlays.state.get();
  const d = w.dialogs.state.get();
  const f = w.folderActions.state.get();
  const side = w.side.state.get();
  return {
    mac,
    focus,
    relocationPlan: f.plan !== null,
    message: w.status.state.get().message !== null,
    confirm: !!d.confirm,
    prompt: !!d.prompt,
    preferences: o.preferencesOpen,
    modal:
      o.menu !== null ||
      o.uninstallOpen ||
      o.trackLoomPairOpen ||
      f.excluded !== null ||
      w.catalogActions.comparison.get() !== null ||
      w.assetMenu.share.get() !== null,
    viewer: w.opening.state.get().viewer !== null,
    mediaEditing: w.cutEditing.state.get() !== null,
    viewerVideo: viewerShowsVideo(w),
    slideshow: w.slideshow.state.get().data !== null,
    slideshowPlayer: w.slideshow.state.get().player !== null,
    audioTrack: w.party.state.get().currentId !== null,
    audioPlaying: w.party.state.get().playing,
    audioTarget: w.party.state.get().playing || focusedIsAudio(w),
    sourceMode: w.pane.state.get().sourceMode,
    collectionView: side.viewMode === 'collection',
    display: w.view.state.get().displayMode,
  };
}

const sortKeys: Record<SortChoice, [SortKey, SortKey]> = {
  name: ['name_asc', 'name_desc'],
  captured: ['captured_asc', 'captured_desc'],
  manual: ['manual', 'manual_desc'],
};

// The crop request of the key and the menu: the viewer is asked to crop its asset; without one the
// focused item opens in crop mode. One per window, so a request being prepared holds back the next.
const cropRequests = new WeakMap<MainWindow, () => Promise<void>>();

export function cropRequest(w: MainWindow): () => Promise<void> {
  const known = cropRequests.get(w);
  if (known) return known;
  const { sel } = w;
  let preparing = false;
  const crop = async () => {
    const d = w.dialogs.state.get();
    if (preparing || w.overlays.state.get().preferencesOpen || d.confirm || d.prompt) return;
    if (w.status.state.get().message !== null) return;
    if (typingInField()) return;
    if (w.opening.state.get().viewer) {
      w.opening.menuCrop();
      return;
    }
    if (w.pane.state.get().sourceMode === 'iphone') return;
    const index = sel.state.get().focusedIndex ?? 0;
    preparing = true;
    try {
      const asset = await w.list.item(index);
      if (!asset) return;
      sel.remembered.assetId = asset.id;
      w.opening.gridTransform(asset, index);
      // Without the back end's crop the transform does not start crop mode: the frame opens as the
      // viewer's own crop key opens it, and only saving waits for the back end.
      if (!w.startup.state.get().caps.crop && mediaKind(asset.extension) === 'image')
        requestAnimationFrame(() => w.opening.menuCrop());
    } catch (error) {
      w.status.show(errorText(error), 'error');
    } finally {
      preparing = false;
    }
  };
  cropRequests.set(w, crop);
  return crop;
}

export function createKeyDispatch(w: MainWindow) {
  const { nav, view, sel } = w;
  const sortStatus = () => w.status.show(`Sortierung: ${sortLabel(view.state.get().sortOrder)}`);
  const crop = cropRequest(w);

  // Space: a song starts or stops in the window's player, everything else opens.
  const openFocused = async () => {
    const index = sel.state.get().focusedIndex ?? 0;
    if (w.pane.state.get().sourceMode !== 'iphone') {
      const asset = await w.list.item(index).catch(() => null);
      if (asset && mediaKind(asset.extension) === 'audio') {
        w.party.playFromGrid(asset, index);
        return;
      }
    }
    await w.opening.keyboardOpen(index);
  };

  // The playing track (or the focused song) into or out of the active collection.
  const trackCollection = (add: boolean) => {
    const collection = w.side.state.get().activeCollectionId;
    if (collection === null) {
      w.status.show('Bitte zuerst eine Sammlung als Ziel auswählen.');
      return;
    }
    const p = w.party.state.get();
    const focused = w.list.currentItemAt(sel.state.get().focusedIndex ?? 0);
    const asset =
      p.playing && p.currentAsset
        ? p.currentAsset
        : focused && mediaKind(focused.extension) === 'audio'
          ? focused
          : null;
    if (!asset) return;
    if (add) void w.collections.addAssets(collection, [asset.id]);
    else void w.actions.removeFromCollection({ asset, onlyThis: true });
  };

  const run = (a: KeyAction): void => {
    switch (a.do) {
      case 'leave':
      case 'swallow':
        return;
      case 'toggleSearch':
        view.set.searchVisible((v) => !v);
        return;
      case 'crop':
        void crop();
        return;
      case 'open':
        void openFocused();
        return;
      case 'copy':
        void nav.copyCurrentMedium();
        return;
      case 'panoramaMarking':
        void w.panorama.toggle();
        return;
      case 'sort': {
        const [asc, desc] = sortKeys[a.by];
        nav.chooseSort(isAscending(view.state.get().sortOrder) ? asc : desc);
        sortStatus();
        return;
      }
      case 'reverseSort':
        nav.chooseSort(reverseSort(view.state.get().sortOrder));
        sortStatus();
        return;
      case 'showCurrent':
        void w.currentMedium.show();
        return;
      case 'seekAudio':
        w.party.seekAudioBy(a.step * readSeekSeconds());
        return;
      case 'nextTrack':
        void w.party.nextTrack(a.step);
        return;
      case 'slideshowUndo':
        void w.slideshowEditor.undo();
        return;
      case 'rating':
        void w.actions.setRating(a.value);
        return;
      case 'focusStep': {
        const inDevice =
          w.pane.state.get().sourceMode === 'iphone' && w.side.state.get().viewMode === 'source';
        const count = inDevice ? w.device().shown.length : view.state.get().totalCount;
        if (count <= 0) return;
        const from = sel.state.get().focusedIndex ?? 0;
        nav.keyboardSelect(Math.max(0, Math.min(count - 1, from + a.step)));
        return;
      }
      case 'zoom':
        view.zoomBy(a.by);
        return;
      case 'zoomReset':
        view.set.zoom(1);
        return;
      case 'sourceMode':
        // From the slideshow editor the letters lead back to the collections and the chosen source.
        if (w.slideshow.state.get().data) w.targetPane.setMode('collections');
        void nav.chooseMode(a.mode);
        return;
      case 'trackCollection':
        trackCollection(a.add);
        return;
      case 'display':
        if (view.state.get().displayMode !== a.mode) nav.toggleDisplay();
        return;
      case 'collectionsTab':
        w.targetPane.setMode('collections');
        w.side.activate(w.side.state.get().activeCollectionId);
        return;
      case 'infoTab':
        w.targetPane.setMode('info');
        return;
      case 'slideshowEditor': {
        const id = w.side.state.get().activeCollectionId;
        if (id === null) w.status.show('Bitte zuerst eine Sammlung auswählen.');
        // The editor already shows this collection: it is opened again, reading it afresh.
        else if (w.slideshow.collectionId() === id) void w.slideshow.open(id);
        else w.targetPane.setMode('slideshow');
        return;
      }
      case 'audioLabels':
        writeText(storageKeys.audioListLabel, a.by);
        view.refreshGrid();
        return;
      case 'undo':
        void w.history.undo();
        return;
      case 'redo':
        void w.history.redo();
        return;
      case 'rotate':
        void w.actions.rotate(a.direction);
        return;
      case 'trash':
        void w.actions.trash();
        return;
      case 'deleteKey':
        void w.actions.deleteKey();
        return;
      case 'clearSelection':
        nav.clearSelection();
        return;
      case 'invert':
        void nav.invertSelection();
        return;
      case 'selectAll':
        void nav.selectAll();
        return;
    }
  };
  return { run, crop };
}
