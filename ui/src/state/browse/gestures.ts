// The grid's gestures on the selection: a click (with the range key), the keyboard's focus, all,
// inverted and none; and the focused file copied to the clipboard. A clicked or focused file is checked
// quietly on the disk, so its missing mark follows what the disk says now.
import type { AssetRecord } from '../../platform/commands';
import { errorText } from '../../model/errors';
import { mediaKind } from '../../model/mediaKinds';
import { isSelectable } from '../../model/scope';
import type { NavigationDeps } from './navigation';
import type { SelectMode } from './selection';

export function createGestures(d: NavigationDeps) {
  const { api, pane, sel, view, list, showStatus } = d;
  const remembered = sel.remembered;
  const paneNow = () => pane.state.get();
  const selectionNow = () => sel.state.get().selection;
  const checkExists = (id: number) => {
    if (d.deviceItems()) return;
    api.findMissingAssets([id]).then(
      (missing) => view.markMissing(id, missing.includes(id)),
      () => undefined,
    );
  };
  return {
    select(id: number, index: number, mode: SelectMode) {
      checkExists(id);
      view.set.similarReference(null);
      const device = d.deviceItems();
      sel.click(id, index, mode, {
        selectable: isSelectable(view.listQuery(paneNow(), selectionNow()).browse),
        rangeIds: (first, count) =>
          device
            ? device.slice(first, first + count).map((a) => a.id)
            : list.items(first, count).then((assets) => assets.map((a) => a.id)),
        showStatus,
      });
    },
    keyboardSelect(index: number) {
      sel.setFocus(index);
      const device = d.deviceItems();
      if (device) {
        remembered.assetId = device[index]?.id ?? null;
        return;
      }
      list.item(index).then(
        (asset) => {
          if (!asset) return;
          checkExists(asset.id);
          remembered.assetId = asset.id;
        },
        () => undefined,
      );
    },
    selectAll() {
      const device = d.deviceItems();
      return sel
        .selectAll(device ? Promise.resolve(device.map((a) => a.id)) : list.ids(false), showStatus)
        .then((done) => done && view.set.similarReference(null));
    },
    invertSelection: () => sel.invert(list.ids(false), showStatus),
    clearSelection() {
      sel.clear();
      view.set.similarReference(null);
    },

    // The file of the focused item, else of the playing track, goes to the clipboard (Ctrl+C in the grid).
    async copyCurrentMedium(track: AssetRecord | null = null) {
      try {
        const focused = sel.state.get().focusedIndex;
        const asset = (focused === null || d.deviceItems() ? null : await list.item(focused)) ?? track;
        if (!asset) {
          showStatus('Kein aktuelles Medium zum Kopieren vorhanden.');
          return;
        }
        await api.copyAssetFile(asset.id);
        showStatus(mediaKind(asset.extension) === 'audio' ? 'Audio kopiert' : 'Medium kopiert');
      } catch (error) {
        showStatus(errorText(error), 'error');
      }
    },
  };
}
