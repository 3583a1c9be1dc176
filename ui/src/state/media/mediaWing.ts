// The media wing of the window: the viewer of one item of the list, the window's audio player, the
// current medium, the relay to the full-screen window, and what the viewer asks of the window.
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord } from '../../platform/commands';
import { mediaUrl } from '../../platform/media';
import { focusGrid } from '../../platform/page';
import type { Platform } from '../../platform/platform';
import { localKeys, readText, removeKey, writeJson, writeText } from '../../platform/storage';
import { errorText } from '../../model/errors';
import { mediaKind } from '../../model/mediaKinds';
import type { AssetList } from '../browse/assetList';
import type { BrowseView } from '../browse/browse';
import type { Navigation } from '../browse/navigation';
import type { Selection } from '../browse/selection';
import type { SourcePane } from '../browse/sourcePane';
import type { WindowQueryModel } from '../browse/windowQuery';
import type { Catalog } from '../catalogue/catalog';
import type { AssetActions } from '../editing/assetActions';
import type { EditorPreparation } from '../editors/editorPreparation';
import { follow } from '../store';
import type { Status } from '../window/status';
import type { UndoHistory } from '../window/undo';
import { viewerRatingEntry, type UndoHooks } from '../window/undoEntries';
import { createCurrentMedium } from './currentMedium';
import { createFullRelay } from './fullRelay';
import { createOpening, type ViewerState } from './opening';
import { createPartyPlayback } from './partyPlayback';
import { createViewerMedia } from './viewerMedia';

export interface MediaWingDeps {
  api: BackendApi;
  platform: Platform;
  status: Status;
  catalog: Catalog;
  pane: SourcePane;
  view: BrowseView;
  windowQuery: WindowQueryModel;
  list: AssetList;
  sel: Selection;
  nav: Navigation;
  actions: AssetActions;
  history: UndoHistory;
  undoHooks: UndoHooks;
  preparation: EditorPreparation;
  // The device's own list is shown: its files are not the grid's list.
  inDevice: () => boolean;
  deviceItems: () => readonly AssetRecord[];
  dropThumbnails: (ids?: readonly number[]) => void;
  copyText?: (text: string) => Promise<void>;
}

export function createMediaWing(d: MediaWingDeps) {
  const { api, platform, catalog, view, list, sel, actions, inDevice } = d;
  const showStatus = d.status.show;

  // The viewer of one item of the list, and what it asks of the back end.
  const opening = createOpening({
    api,
    platform,
    list,
    sel,
    query: () => d.windowQuery.state.get(),
    total: () => view.state.get().totalCount,
    deviceItems: () => (inDevice() ? d.deviceItems() : null),
    showStatus,
    focusGrid,
    storage: {
      keys: localKeys,
      write: (key, value) => writeJson(key, value),
      remove: (key) => removeKey(key),
    },
  });
  // The window's audio player: it keeps playing while the user browses.
  const party = createPartyPlayback({
    api,
    assetUrl: platform.assetUrl,
    showStatus,
    gridQuery: () => (inDevice() ? null : list.query),
    reveal: (id, position, how) => {
      if (how.select) sel.set(new Set([id]));
      if (position === null) return;
      sel.remembered.assetId = id;
      sel.setFocus(position);
      if (how.scroll) view.reveal();
    },
    bumpRevision: catalog.bumpRevision,
    sendToFull: (payload) =>
      void platform.emitTo('full', 'full-window-audio-state', payload).catch(() => undefined),
    storage: { read: (key) => readText(key), write: (key, value) => writeText(key, value) },
  });
  // A video in the viewer has the sound to itself; an audio file it opens plays in the window's player
  // (a fresh record of the shown asset changes nothing). The device's files are not the grid's list.
  follow(
    [opening.state],
    () => [opening.state.get().viewer?.asset.id] as const,
    (_id) => {
      const asset = opening.state.get().viewer?.asset;
      const kind = asset ? mediaKind(asset.extension) : null;
      if (kind === 'video') party.stopAll();
      else if (asset && kind === 'audio' && !inDevice()) party.viewerOpened(asset);
    },
  );
  const currentMedium = createCurrentMedium({
    api,
    party,
    list,
    sel,
    view,
    nav: d.nav,
    pane: d.pane,
    opening,
    showStatus,
  });
  const fullRelay = createFullRelay({
    api,
    platform,
    status: d.status,
    nav: d.nav,
    actions,
    opening,
    party,
    copyText: d.copyText ?? (() => Promise.reject('Kopieren in die Zwischenablage ist fehlgeschlagen')),
  });
  const viewerMedia = createViewerMedia(api, platform, showStatus, undefined, d.preparation.take);

  return {
    opening,
    party,
    currentMedium,
    fullRelay,
    viewerMedia,

    // The viewer's rating of its item, with its undo step; the lists read the new value again.
    viewerRated: (id: number, old: number, value: number) => {
      d.history.record(viewerRatingEntry(api, d.undoHooks, id, old, value));
      d.undoHooks.reload();
    },

    // What the views need of the platform, as actions: the address of a medium, the full screen, the
    // viewer's preloads.
    mediaSource: (asset: AssetRecord) =>
      `${mediaUrl(asset.path, platform.assetUrl)}?asset=${asset.id}&modified=${asset.modified_at}`,
    setFullscreen: (on: boolean) => void platform.setFullscreen(on).catch(() => undefined),
    followViewerPreloads: () => opening.followPreloads(platform.assetUrl),

    // The viewer's preview made anew; the grid draws the item's thumbnail again.
    refreshPreview: (id: number) => viewerMedia.refreshPreview(id).then(() => d.dropThumbnails([id])),

    // A turn from the viewer: the shown record takes the new size.
    async rotateShown(direction: Parameters<AssetActions['rotate']>[0], shown: ViewerState) {
      const turned = await actions.rotate(direction, { asset: shown.asset });
      if (turned)
        await api.assetData(shown.asset.id).then(
          (a) => a && opening.refreshShown(a),
          () => undefined,
        );
      return turned;
    },

    // A crop saved from the viewer: the catalogue is read again, the new file selected and shown.
    async showCropOutput(id: number, asked: ViewerState) {
      d.dropThumbnails([id]);
      try {
        await catalog.load();
        sel.set(new Set([id]));
        const [record, ids] = await Promise.all([api.assetData(id), list.ids(true)]);
        const index = ids.indexOf(id);
        if (!record || index < 0 || opening.state.get().viewer !== asked) return;
        opening.state.update((s) => ({ ...s, viewer: { asset: record, index } }));
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },
  };
}
