// "Aktuell": the medium the window is busy with (the playing track, else the viewer's, else the last
// one shown this way, else the focused item) found again in the grid, or the grid moved to it.
import type { BackendApi } from '../../platform/backendApi';
import type { AssetRecord } from '../../platform/commands';
import { errorText } from '../../model/errors';
import { assetPlaceKey } from '../../model/places';
import { dayKey } from '../../model/trees';
import type { AssetList } from '../browse/assetList';
import type { BrowseView } from '../browse/browse';
import type { Navigation } from '../browse/navigation';
import type { Opening } from './opening';
import type { PartyPlayback } from './partyPlayback';
import type { Selection } from '../browse/selection';
import type { SourcePane } from '../browse/sourcePane';

export interface CurrentMediumDeps {
  api: BackendApi;
  party: PartyPlayback;
  list: AssetList;
  sel: Selection;
  view: BrowseView;
  nav: Navigation;
  pane: SourcePane;
  opening: Opening;
  showStatus: (text: string, kind?: 'error') => void;
}

export function createCurrentMedium(d: CurrentMediumDeps) {
  const { api, list, sel, view, nav, pane, opening, showStatus } = d;
  let last: number | null = null;

  const closeViewerShowing = (id: number) => {
    if (opening.state.get().viewer?.asset.id === id) opening.close();
  };

  const mediumId = async (): Promise<number | null> => {
    const chosen = d.party.state.get().currentId ?? opening.state.get().viewer?.asset.id ?? last;
    if (chosen !== null) return chosen;
    const focused = sel.state.get().focusedIndex;
    if (focused === null || !list.query) return null;
    return (await list.item(focused))?.id ?? null;
  };

  const moveGridTo = (asset: AssetRecord) => {
    sel.set(new Set([asset.id]));
    opening.close();
    view.changeSearchText('');
    const mode = pane.state.get().sourceMode;
    if (mode === 'time') {
      const day = dayKey(asset.captured_at, asset.modified_at);
      if (!day) {
        showStatus('Für dieses Medium ist kein Datum verfügbar.');
        return;
      }
      nav.activateTime(day);
      sel.set(new Set([asset.id]));
      sel.remembered.restoreId = asset.id;
      showStatus('Aktuelles Medium im Zeitraster angezeigt.');
    } else if (mode === 'places') {
      const key = assetPlaceKey(asset);
      if (!key) {
        showStatus('Für dieses Medium ist kein Ort verfügbar.');
        return;
      }
      nav.activatePlace(key);
      sel.remembered.restoreId = asset.id;
      showStatus('Aktuelles Medium im Ortsraster angezeigt.');
    } else {
      sel.remembered.restoreId = asset.id;
      nav.showInSourceFolder(asset);
    }
  };

  return {
    async show() {
      try {
        const id = await mediumId();
        if (id === null) {
          showStatus('Kein aktuelles Medium vorhanden.');
          return;
        }
        const ids = list.query ? await list.ids(true) : [];
        const position = ids.indexOf(id);
        if (position >= 0) {
          closeViewerShowing(id);
          last = id;
          sel.remembered.assetId = id;
          sel.setFocus(position);
          sel.setAnchor(position);
          view.reveal();
          showStatus('Aktuelles Medium im Raster markiert.');
          return;
        }
        const asset = await api.assetData(id);
        if (!asset) {
          showStatus('Das aktuelle Medium ist nicht mehr im Katalog.');
          return;
        }
        last = id;
        moveGridTo(asset);
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },
  };
}
